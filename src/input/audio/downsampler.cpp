#include "input/audio/downsampler.h"

#include <algorithm>
#include <cstddef>

namespace pelimo::audio {
namespace {
// Truncating float-to-index conversion that saturates at 0.
std::size_t floor_index(double x) { return x <= 0.0 ? 0 : static_cast<std::size_t>(x); }
}  // namespace

std::vector<std::int16_t> Downsampler::push(const std::vector<std::int16_t>& samples) {
  if (rate_ratio_ == 1.0) return samples;
  pending_samples_.insert(pending_samples_.end(), samples.begin(), samples.end());
  const std::size_t n = pending_samples_.size();
  std::vector<std::int16_t> out;
  out.reserve(floor_index(static_cast<double>(n) / rate_ratio_) + 1);
  // The second condition matters only below a ratio of 1 (a device slower
  // than the output rate), where a box may start at the end of the input.
  while (floor_index(read_pos_ + rate_ratio_) <= n && floor_index(read_pos_) < n) {
    std::size_t start = floor_index(read_pos_);
    std::size_t end = std::max(floor_index(read_pos_ + rate_ratio_), start + 1);
    std::int64_t sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += pending_samples_[i];
    out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int64_t>(end - start)));
    read_pos_ += rate_ratio_;
  }
  std::size_t k = std::min(floor_index(read_pos_), n);
  pending_samples_.erase(pending_samples_.begin(), pending_samples_.begin() + static_cast<std::ptrdiff_t>(k));
  read_pos_ -= static_cast<double>(k);
  return out;
}

}  // namespace pelimo::audio
