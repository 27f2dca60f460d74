// Any bytes as a safetensors file: never a crash, and every tensor it accepts
// lies inside the bytes with as many floats as its shape holds.
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "local/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // Mapped files start on a page; copy into storage aligned for floats.
  std::vector<float> storage((size + 3) / 4);
  if (size > 0) std::memcpy(storage.data(), data, size);
  const auto* begin = reinterpret_cast<const std::byte*>(storage.data());
  auto parsed = pelimo::local::SafeTensors::parse({begin, size});
  if (!parsed) return 0;
  for (const auto& [name, t] : parsed->tensors()) {
    std::size_t count = 1;
    for (auto d : t.shape) count *= d;
    FUZZ_CHECK(t.data.size() == count);
    const auto* first = reinterpret_cast<const std::byte*>(t.data.data());
    FUZZ_CHECK(count == 0 || (first >= begin && first + count * 4 <= begin + size));
  }
  return 0;
}
