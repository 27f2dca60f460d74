#pragma once
// One source of a notes recording, the microphone or the sound the system
// plays: the device it follows, its open stream, and a ring of samples
// already at 16 kHz from which the capture thread takes one sample per frame.
// A source belongs to its capture thread; only the stream's callbacks, through
// the chunk channel and the failed flag, reach it from elsewhere.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "input/audio/capture.h"
#include "input/audio/capture_clock.h"
#include "input/audio/chunks.h"
#include "input/audio/downsampler.h"

namespace pelimo::audio {

// The rate of every notes frame.
inline constexpr std::uint32_t kNotesRate = 16000;
// How long the frames wait for an open source's samples before zeros stand
// in for them: on a busy machine the sound server or its client thread can
// be held up for seconds, and samples that are merely late must not be lost.
// It is also as far as the frames ever fall behind the clock.
inline constexpr std::chrono::milliseconds kLateAllowance{5000};
// What a source's ring keeps at most once the frames have taken theirs: the
// newest six seconds, room for its samples while the frames wait for
// another source, for the lag and for a device's own buffering. A source
// with more delivers faster than the clock.
inline constexpr std::size_t kRingSamples = 96000;

// The device a source follows: a microphone chosen by its display name, or
// whatever the system's default input (microphone) or output (system sound)
// is at each refresh.
struct ChosenDevice {
  std::string name;
};
struct DefaultDevice {};
using DeviceSelector = std::variant<ChosenDevice, DefaultDevice>;

// Takes one sentence for the user.
using Notice = std::function<void(const std::string&)>;

struct Source {
  using Instant = CaptureClock::Instant;

  // A closed source; both health instants start at `created`.
  Source(bool is_mic, DeviceSelector selector, Instant created);

  std::deque<std::int16_t> sample_ring;
  std::optional<std::string> open_device_id;
  DeviceSelector device_selector;
  Instant last_audio;  // the last drain that received a chunk
  Instant last_sound;  // the last chunk with a sample beyond ±4
  // Set by the stream's error callback, taken back by each refresh.
  std::shared_ptr<std::atomic<bool>> stream_failed = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<InputStream> input_stream;
  std::optional<ChunkReceiver> chunk_receiver;
  std::uint32_t stream_rate = kNotesRate;
  bool is_mic;
  // The open stream's conversion to 16 kHz. It carries the samples left over
  // at the end of one delivery into the next, so that deliveries whose length
  // is no multiple of the rate ratio lose nothing and leave no gaps.
  std::optional<Downsampler> converter;

  // Moves every chunk already delivered into the ring, converted to 16 kHz.
  void drain(Instant now);
  // Whether the frames wait for this source's samples: its stream is open and
  // delivered within kLateAllowance, so samples it lacks are late, not gone.
  bool awaited(Instant now) const;
  // The oldest sample of the ring, or 0 when it is empty.
  std::int16_t take();
  // Drops the oldest samples beyond kRingSamples.
  void trim();
  // Drops the stream and its receiver, empties the ring, forgets the device.
  void close();

  // "mic" or "PC audio", and "(chosen)" or "(default)", for log lines.
  const char* label() const;
  const char* selector_label() const;
};

// Re-resolves each source's device and reopens its stream when the device
// changed, its stream failed or none is open; closes it when no device is
// found. Writes a log line for every opening and every failure to open;
// `notice` hears of a reopened stream ("Your microphone changed. Still
// recording." or "Your speakers changed. Still recording."). A stream opened
// starts its ring with `lead_in` zeros: while frames are being taken they run
// that far behind the clock, so its first samples line up with the other
// source's samples of the same moment, and deliveries a little late do not
// run its ring dry and hold the frames back.
void refresh(Host& host, std::span<Source> sources, const Notice& notice, CaptureClock& clock, std::size_t lead_in = 0);

}  // namespace pelimo::audio
