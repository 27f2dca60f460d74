#pragma once
// A safetensors weights file, memory-mapped and checked: every tensor is a
// 32-bit float array whose bytes lie inside the file and match its shape.
// The mapping is read-only and shared, so the pages cost nothing until used
// and are shared with any other process mapping the same file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pelimo::local {

struct TensorView {
  std::vector<std::uint64_t> shape;
  std::span<const float> data;  // row-major, last axis fastest
};

class SafeTensors {
 public:
  // Maps and checks the file; a damaged file gives a sentence naming the fault.
  static Result<SafeTensors> open(const std::filesystem::path& path);
  // The same checks over bytes already in memory (`bytes` must outlive the result
  // and be aligned for floats); used by the file reader and the fuzz target.
  static Result<SafeTensors> parse(std::span<const std::byte> bytes);

  // The tensor of that name, or nullptr.
  const TensorView* find(std::string_view name) const;
  const std::map<std::string, TensorView, std::less<>>& tensors() const { return tensors_; }

 private:
  struct Mapping;
  std::shared_ptr<Mapping> mapping_;
  std::map<std::string, TensorView, std::less<>> tensors_;
};

}  // namespace pelimo::local
