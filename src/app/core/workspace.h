#pragma once
// The current workspace number, read from the keychain item "workspace" once
// at start-up and sent with every service request; 0 for none.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelimo::cloud {

inline std::atomic<std::uint64_t> WORKSPACE{0};

// The item's text as an unsigned 64-bit decimal number: one leading "+" is
// allowed, no other sign and no blanks; anything else, or a number beyond 64
// bits, gives 0. No item gives 0.
std::uint64_t parse_workspace(std::optional<std::string_view> item);

// Reads the keychain item "workspace" and stores its number in WORKSPACE.
void load_workspace();

}  // namespace pelimo::cloud
