#pragma once
// The audio of a notes recording: the microphone and, for a meeting, the sound
// the system plays (the other participants), as one stream of interleaved
// 16 kHz frames, channel 0 the microphone and channel 1 the system sound. The
// frames are paced by the clock, not by the devices, so the channels stay
// aligned whatever rates and buffer sizes the devices use. Samples that are
// late hold the frames back, for at most kLateAllowance, so that a busy
// machine delays the audio but loses none; a source without audio
// contributes zeros. The capture thread follows device changes and
// stream errors and tells the user when the microphone changes, falls silent
// or stops delivering.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "input/audio/capture_clock.h"
#include "input/audio/chunks.h"
#include "input/audio/notes_source.h"
#include "input/audio/stop.h"
#include "platform/audio_host.h"
#include "util/error.h"

namespace pelimo::audio {

// The handle of a running notes capture. Sending on its stop signal ends the
// capture at the thread's next tick; so does dropping the handle and every
// copy of its signal.
class Recording {
 public:
  explicit Recording(StopSender stop) : stop_(std::move(stop)) {}

  // A further sender of the capture's stop channel.
  StopSender stop_signal() const { return stop_; }
  std::uint32_t sample_rate() const { return kNotesRate; }

 private:
  StopSender stop_;
};

// Interleaved frames: one sample per channel each, channel 0 first.
using Frames = Chunk;
using FramesReceiver = ChunkReceiver;

struct NotesCapture {
  Recording recording;
  std::uint32_t sample_rate = kNotesRate;
  // Ends after the last frames once the capture has ended.
  FramesReceiver frames;
  std::uint16_t channels = 1;  // 2 with the system sound
};

// The pacing of the capture thread.
inline constexpr std::chrono::milliseconds kTick{20};
inline constexpr std::chrono::milliseconds kLag{150};  // lets the device buffers fill first
inline constexpr std::size_t kLagSamples = 16 * kLag.count();  // the same lag as a ring's lead-in
inline constexpr std::chrono::seconds kRefreshEvery{2};
inline constexpr std::chrono::seconds kNoAudioAfter{6};   // "isn't coming through"
inline constexpr std::chrono::seconds kSilenceAfter{60};  // "is it muted?"

// Starts the capture on a thread named "pelimo-notes-audio" and waits until
// its first look at the devices is done. `mic` is the chosen microphone's
// display name, empty for the system's default; `system_audio` adds the
// default output device's sound as channel 1. `notice` hears the sentences
// for the user, on the capture thread. Fails with "No microphone found. Check
// that one is connected." when no microphone could be opened.
Result<NotesCapture> start_notes(std::string mic, bool system_audio, Notice notice,
                                 std::shared_ptr<Host> host = nullptr, CaptureClock* clock = nullptr);

}  // namespace pelimo::audio
