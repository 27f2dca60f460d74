/*
 * Averages the input samples of each output window into one 16-bit value and holds the incomplete
 * tail in pending_ between pushes. Window positions count from the start of the stream, and
 * subtracting dropped_ turns them into indexes into pending_. One instance therefore serves one
 * stream, pushed in order.
 */
#include "notes/upload/resampler.h"

#include <algorithm>
#include <cmath>

namespace pelimo::upload {

std::int16_t to_pcm16(float sample) {
  // Clamping would leave a NaN as it is, and converting one to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const double scaled = std::clamp(static_cast<double>(sample), -1.0, 1.0) * 32'767.0;
  return static_cast<std::int16_t>(std::clamp(scaled, -32'768.0, 32'767.0));
}

void Resampler::push(std::span<const float> samples, std::vector<std::int16_t>& out) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  // Each window's bounds are computed afresh from whole counts, never from a
  // running sum, so rounding cannot depend on where the input was split.
  auto window = [this](std::size_t& start, std::size_t& end) {
    const double position = static_cast<double>(produced_) * ratio_;
    const auto first = static_cast<std::uint64_t>(std::floor(position));
    // At 44,100 Hz the ratio is 2.75625, so the first windows are [0,2), [2,5) and [5,8). With a
    // ratio below 1 both floors can be equal; first + 1 then keeps one sample in the window and
    // the divisor above zero.
    const auto last = std::max(static_cast<std::uint64_t>(std::floor(position + ratio_)), first + 1);
    start = static_cast<std::size_t>(first - dropped_);
    end = static_cast<std::size_t>(last - dropped_);
  };
  std::size_t start = 0;
  std::size_t end = 0;
  window(start, end);
  while (pending_.size() >= end) {
    float sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += pending_[i];
    out.push_back(to_pcm16(sum / static_cast<float>(end - start)));
    ++produced_;
    window(start, end);
  }
  // Samples from the next window's start onward stay, and the minimum keeps the erase inside the
  // buffer.
  const std::size_t consumed = std::min(start, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
  dropped_ += consumed;
}

}  // namespace pelimo::upload
