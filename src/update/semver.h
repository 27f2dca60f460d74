#pragma once
// Semantic versions ("1.2.3", "1.2.3-beta.1+build"), compared by precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release

  // Precedence: build metadata is ignored; a pre-release sorts before its release.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// nullopt when `text` is not a semantic version (a leading "v" is allowed).
std::optional<Version> parse_version(std::string_view text);

}  // namespace pelimo::update
