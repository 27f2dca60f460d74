#pragma once
// Share links: a small document of the note, sealed with AES-256-GCM under a
// fresh key, uploaded as ciphertext; the key travels only in the link's
// fragment, which browsers never send to the service.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "notes/note.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::notes {

inline constexpr std::size_t SHARE_KEY_BYTES = 32;
inline constexpr std::size_t SHARE_NONCE_BYTES = 12;
inline constexpr std::size_t SHARE_TAG_BYTES = 16;

// {"date","kind","minutes","notes","title","transcript"?,"v"}.
json::Value share_payload(const Note& note, bool include_transcript);

struct Sealed {
  std::vector<std::uint8_t> blob;  // nonce, ciphertext, tag
  std::array<std::uint8_t, SHARE_KEY_BYTES> key{};
};
// Seals under a fresh random key and nonce.
Result<Sealed> seal_share(std::string_view plaintext);

// `web_origin`: scheme and host of the service's web site, no trailing slash.
boost::asio::awaitable<app::Answer> notes_share(app::App& app, std::uint64_t id, bool transcript,
                                                std::string web_origin);
boost::asio::awaitable<app::Answer> notes_unshare(app::App& app, std::uint64_t id);

void register_share_commands(app::CommandRegistry& registry, std::string web_origin);

}  // namespace pelimo::notes
