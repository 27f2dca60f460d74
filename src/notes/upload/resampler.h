#pragma once
// Turns a mono stream at any rate into 16 kHz by averaging the input samples
// that fall into each output sample's window. The windows follow the
// fractional input position, so successive pushes join without seams: the
// output does not depend on how the input was split.
#include <cstdint>
#include <span>
#include <vector>

namespace pelimo::upload {

inline constexpr double OUTPUT_RATE = 16'000.0;

class Resampler {
 public:
  // `ratio` is the input rate divided by 16,000.
  explicit Resampler(double ratio) : ratio_(ratio) {}

  // Consumes `samples` (range -1 to 1) and appends every 16 kHz sample whose
  // window is complete to `out`; the unfinished tail waits for the next push.
  void push(std::span<const float> samples, std::vector<std::int16_t>& out);

  double ratio() const { return ratio_; }

 private:
  std::vector<float> pending_;
  double ratio_;
  std::uint64_t produced_ = 0;  // output samples so far: the next window starts at produced_ * ratio_
  std::uint64_t dropped_ = 0;   // input samples consumed and removed from pending_
};

// One sample in -1..1 as 16 bits: scaled by 32,767 and truncated toward zero,
// so -1 gives -32,767.
std::int16_t to_pcm16(float sample);

}  // namespace pelimo::upload
