#include "input/audio/notes_capture.h"

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

#include "input/audio/audio_thread.h"
#include "util/log.h"

namespace pelimo::audio {
namespace {

using Instant = CaptureClock::Instant;

// Each notice fires once when its condition begins, and again only after the
// condition has ended and begun anew.
struct Health {
  bool no_audio_noticed = false;
  bool silence_noticed = false;

  // Only the microphone is watched: the system sound may well be silent.
  void check(const Source& mic, Instant now, const Notice& notice) {
    if (now - mic.last_audio > kNoAudioAfter) {
      if (!no_audio_noticed) {
        log::write("notes: no audio from any microphone");
        notice("Your microphone isn't coming through. Check that it's connected.");
      }
      no_audio_noticed = true;
      silence_noticed = false;
      return;
    }
    if (no_audio_noticed) notice("Your microphone is back.");
    no_audio_noticed = false;
    if (now - mic.last_sound > kSilenceAfter) {
      if (!silence_noticed) {
        log::write("notes: microphone sends only silence");
        notice("We haven't heard your microphone for a minute. Is it muted?");
      }
      silence_noticed = true;
    } else {
      silence_noticed = false;
    }
  }
};

// How many of the `due` frames go now: those every awaited source has samples
// for, but never so few that the frames fall more than kLateAllowance behind
// the clock; a source short of samples then contributes zeros.
std::uint64_t frames_ready(const std::vector<Source>& sources, Instant now, std::uint64_t due) {
  std::uint64_t ready = due;
  for (const auto& source : sources)
    if (source.awaited(now)) ready = std::min<std::uint64_t>(ready, source.sample_ring.size());
  constexpr auto kMostBehind = static_cast<std::uint64_t>(16 * kLateAllowance.count());
  return std::max(ready, due > kMostBehind ? due - kMostBehind : 0);
}

// `n` frames, each taking the oldest sample of every source in order.
Frames take_frames(std::vector<Source>& sources, std::size_t n) {
  Frames frames;
  frames.reserve(n * sources.size());
  for (std::size_t i = 0; i < n; ++i)
    for (auto& source : sources) frames.push_back(source.take());
  return frames;
}

// The sources are refreshed one at a time, the microphone first.
void refresh_each(Host& host, std::vector<Source>& sources, const Notice& notice, CaptureClock& clock,
                  std::size_t lead_in) {
  for (auto& source : sources) refresh(host, std::span<Source>(&source, 1), notice, clock, lead_in);
}

struct CaptureThread {
  std::shared_ptr<Host> host;
  CaptureClock* clock;
  std::string mic;
  bool system_audio;
  ChunkSender frames;
  Notice notice;
  StopReceiver stop;
  std::shared_ptr<std::promise<Result<void>>> ready;

  void run() {
    std::vector<Source> sources;
    sources.reserve(2);
    DeviceSelector mic_selector = DefaultDevice{};
    if (!mic.empty()) mic_selector = ChosenDevice{mic};
    sources.emplace_back(true, std::move(mic_selector), clock->now());
    if (system_audio) sources.emplace_back(false, DefaultDevice{}, clock->now());

    // Nobody hears of the first opening: the recording has not begun yet. Nor
    // does it need a lead-in: the first frames are taken kLag after the start.
    const Notice nobody = [](const std::string&) {};
    refresh_each(*host, sources, nobody, *clock, 0);
    if (!sources.front().input_stream) {
      for (auto& source : sources) source.close();
      ready->set_value(Error("No microphone found. Check that one is connected."));
      return;
    }
    ready->set_value(ok());
    ready.reset();

    const Instant start = clock->now();
    Instant last_refresh = start;
    std::uint64_t sent = 0;
    Health health;
    while (!stop.stopped()) {
      Instant now = clock->now();
      for (auto& source : sources) source.drain(now);
      // 16 frames a millisecond, counted from kLag after the start, as far as
      // the sources' samples have come.
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      auto target = static_cast<std::uint64_t>(std::max<std::int64_t>(0, (elapsed - kLag).count())) * 16;
      if (auto n = frames_ready(sources, now, target - sent); n > 0) {
        sent += n;
        if (!frames.send(take_frames(sources, static_cast<std::size_t>(n)))) break;  // nobody reads the frames any more
      }
      // Only now, once the frames have taken theirs: a thread that ran late
      // finds the samples of its whole delay waiting, and loses none of them.
      for (auto& source : sources) source.trim();
      if (now - last_refresh >= kRefreshEvery) {
        last_refresh = now;
        // A stream opened now gets the same lag behind the clock that the
        // start gave the first ones, so it lines up with them and does not run
        // dry between deliveries.
        refresh_each(*host, sources, notice, *clock, kLagSamples);
        // Judged as of this pass's look at the sources: a refresh that waits
        // long for the sound server holds up this thread, not the microphone.
        health.check(sources.front(), now, notice);
      }
      clock->sleep(kTick);
    }
    for (auto& source : sources) source.close();
  }
};

}  // namespace

Result<NotesCapture> start_notes(std::string mic, bool system_audio, Notice notice, std::shared_ptr<Host> chosen,
                                 CaptureClock* clock) {
  auto [frames_sender, frames_receiver] = make_chunk_channel();
  auto [stop_sender, stop_receiver] = StopReceiver::channel();
  // Shared with the detached thread, whose own reference is the one that reports.
  auto ready = std::make_shared<std::promise<Result<void>>>();
  auto answer = ready->get_future();
  auto thread = std::make_shared<CaptureThread>(CaptureThread{
      chosen ? std::move(chosen) : host(), clock ? clock : &SteadyCaptureClock::instance(), std::move(mic),
      system_audio, std::move(frames_sender), std::move(notice), std::move(stop_receiver), ready});
  ready.reset();
  auto spawned = spawn_detached("pelimo-notes-audio", [thread = std::move(thread)] { thread->run(); });
  if (!spawned) return spawned.error();
  try {
    if (auto started = answer.get(); !started) return started.error();
  } catch (const std::future_error&) {
    return Error("audio thread died");
  }
  const std::uint16_t channels = system_audio ? 2 : 1;
  return NotesCapture{Recording(std::move(stop_sender)), kNotesRate, std::move(frames_receiver), channels};
}

}  // namespace pelimo::audio
