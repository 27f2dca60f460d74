/*
 * Maps a weights file into memory and builds an index from tensor names to views of its floats,
 * without copying them. The layout is an 8-byte header length, a JSON header, then the data; each
 * length and offset is checked against the real size before a view is made from it. open()
 * attaches the mapping to the result, because the views point into it.
 */
#include "local/safetensors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "util/json.h"

namespace pelimo::local {

namespace {

// The published format caps its header; a larger length is a damaged file.
constexpr std::uint64_t kMaxHeader = 100u * 1000 * 1000;

Error damaged(std::string_view what) { return Error(fmt::format("the weights file is damaged: {}", what)); }

}  // namespace

// Owns the mapped region and unmaps it on destruction. `addr` stays null until mmap has succeeded,
// so the early returns of open() unmap nothing.
struct SafeTensors::Mapping {
  void* addr = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (addr) ::munmap(addr, size);
  }
};

Result<SafeTensors> SafeTensors::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return Error(fmt::format("cannot read {}: {}", path.string(), std::strerror(e)));
  }
  auto mapping = std::make_shared<Mapping>();
  mapping->size = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file gets its own message here.
  if (mapping->size == 0) {
    ::close(fd);
    return damaged("it is empty");
  }
  // The mapping outlives the descriptor, which can therefore be closed at once on success and
  // failure alike.
  void* addr = ::mmap(nullptr, mapping->size, PROT_READ, MAP_SHARED, fd, 0);
  int e = errno;
  ::close(fd);
  if (addr == MAP_FAILED) return Error(fmt::format("cannot map {}: {}", path.string(), std::strerror(e)));
  mapping->addr = addr;
  auto parsed = parse({static_cast<const std::byte*>(addr), mapping->size});
  if (!parsed) return parsed.error();
  // Moving the pointer leaves the mapped address unchanged, so the views made by parse() stay
  // valid. If parsing fails, the local pointer releases the mapping instead.
  parsed->mapping_ = std::move(mapping);
  return parsed;
}

// The views refer to `bytes` directly, so the caller must keep that memory alive as long as the
// result is used.
Result<SafeTensors> SafeTensors::parse(std::span<const std::byte> bytes) {
  if (bytes.size() < 8) return damaged("it is shorter than its header length");
  std::uint64_t header_len = 0;
  // The length is little-endian, so the loop starts at the highest byte: 10 01 followed by six
  // zero bytes, in hexadecimal, gives 272.
  for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | std::to_integer<std::uint64_t>(bytes[i]);
  if (header_len > kMaxHeader) return damaged("its header is too long");
  // The 8 is subtracted from the size, already known to be at least 8, because adding it to an
  // unchecked length could wrap.
  if (header_len > bytes.size() - 8) return damaged("it ends inside its header");
  std::string_view header(reinterpret_cast<const char*>(bytes.data() + 8), header_len);
  auto doc = json::parse(header);
  if (!doc) return damaged(fmt::format("its header is not JSON ({})", doc.error().sentence()));
  if (!doc->is_object()) return damaged("its header is not an object");

  // Offsets in the header count from here. A header of 270 bytes puts the data at byte 278 of a
  // page-aligned mapping, so a tensor at offset 0 would fail the alignment test below.
  const std::size_t data_start = 8 + header_len;
  const std::uint64_t data_size = bytes.size() - data_start;
  const std::byte* data = bytes.data() + data_start;
  SafeTensors out;
  for (const auto& item : doc->items()) {
    const std::string& name = item.key();
    const json::Value& entry = item.value();
    // This reserved key holds free-form text about the file, not a tensor.
    if (name == "__metadata__") continue;
    auto fail = [&](std::string_view what) { return damaged(fmt::format("tensor {} {}", name, what)); };
    if (!entry.is_object()) return fail("is not described by an object");
    auto dtype = entry.find("dtype");
    auto shape = entry.find("shape");
    auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || shape == entry.end() || offsets == entry.end())
      return fail("lacks its type, shape or offsets");
    if (!dtype->is_string()) return fail("has no type name");
    if (*dtype != "F32") return fail(fmt::format("has the type {} instead of F32", dtype->get<std::string>()));
    auto dims = json::as<std::vector<std::uint64_t>>(*shape);
    if (!dims) return fail("has an invalid shape");
    auto range = json::as<std::vector<std::uint64_t>>(*offsets);
    if (!range || range->size() != 2) return fail("has invalid offsets");
    // Starting from 1 gives an empty shape, a scalar, one value. A shape of 80 × 3 gives 240
    // values and must span 960 bytes.
    std::uint64_t count = 1;
    for (auto d : *dims) {
      // Dividing the limit by 4 as well keeps the later count * 4 from wrapping; a zero dimension
      // skips the division and makes the count 0.
      if (d != 0 && count > std::numeric_limits<std::uint64_t>::max() / 4 / d) return fail("is too large");
      count *= d;
    }
    const auto begin = (*range)[0], end = (*range)[1];
    if (begin > end || end > data_size) return fail("lies past the end of the file");
    if (end - begin != count * 4) return fail("has a byte length that does not match its shape");
    // Floats are read in place; the header's length decides their alignment.
    if (reinterpret_cast<std::uintptr_t>(data + begin) % alignof(float) != 0) return fail("is not aligned");
    TensorView view;
    view.shape = std::move(dims).value();
    view.data = {reinterpret_cast<const float*>(data + begin), static_cast<std::size_t>(count)};
    out.tensors_.emplace(name, std::move(view));
  }
  return out;
}

// The pointer refers to an entry of this object's map, so it is valid only while that entry
// exists; an unknown name gives nullptr.
const TensorView* SafeTensors::find(std::string_view name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

}  // namespace pelimo::local
