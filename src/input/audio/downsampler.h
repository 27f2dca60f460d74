#pragma once
// Stateful box-average rate conversion of a mono stream, for the streaming
// transcription and the notes capture: each output sample is the truncated
// mean of the input samples its box covers, and the remainder waits for the
// next push, so that chunk boundaries lose nothing. Below a ratio of 1 each
// box is one input sample, repeated as often as the output rate needs.
#include <cstdint>
#include <vector>

namespace pelimo::audio {

class Downsampler {
 public:
  Downsampler(std::uint32_t input_rate, std::uint32_t output_rate)
      : rate_ratio_(static_cast<double>(input_rate) / static_cast<double>(output_rate)) {}

  // The output samples completed by `samples`.
  std::vector<std::int16_t> push(const std::vector<std::int16_t>& samples);

  double rate_ratio() const { return rate_ratio_; }
  double read_pos() const { return read_pos_; }
  const std::vector<std::int16_t>& pending_samples() const { return pending_samples_; }

 private:
  std::vector<std::int16_t> pending_samples_;
  double rate_ratio_;
  double read_pos_ = 0.0;
};

}  // namespace pelimo::audio
