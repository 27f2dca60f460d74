/*
 * Turns the keychain text into the workspace number that the rest of the program reads from one
 * atomic.
 */
#include "app/core/workspace.h"

#include <limits>

#include "app/core/keychain.h"

namespace pelimo::cloud {

std::uint64_t parse_workspace(std::optional<std::string_view> item) {
  if (!item) return 0;
  std::string_view s = *item;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap: after 1844674407370955161 a digit 5 still fits,
    // while 6 gives 0.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

void load_workspace() {
  auto item = settings::get_key("workspace");
  WORKSPACE.store(parse_workspace(item ? std::optional<std::string_view>(*item) : std::nullopt),
                  std::memory_order_seq_cst);
}

}  // namespace pelimo::cloud
