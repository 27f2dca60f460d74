#include "cloud/rest/device.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "app/core/keychain.h"

namespace pelimo::cloud {

std::string device_id() {
  if (auto stored = settings::get_key("device")) return *stored;
  std::array<std::uint8_t, 16> bytes{};
  // A failing random source leaves zero bytes; that is not reported.
  (void)RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::string id;
  id.reserve(32);
  for (auto b : bytes) id += fmt::format("{:02x}", b);
  (void)settings::set_key("device", id);
  return id;
}

}  // namespace pelimo::cloud
