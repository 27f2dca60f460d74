/*
 * Keeps a recording source attached to the device it should follow and turns that device's chunks
 * into 16 kHz samples. A refresh resolves the device and, when needed, closes and reopens the
 * stream; between refreshes the capture thread drains the chunk channel into the ring, takes
 * samples from its front and trims the rest. Draining also moves the timestamps by which lateness
 * and silence are judged.
 */
#include "input/audio/notes_source.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "util/log.h"

namespace pelimo::audio {
namespace {

// Samples from -4 to 4 still count as silence.
bool holds_sound(const Chunk& chunk) {
  return std::any_of(chunk.begin(), chunk.end(), [](std::int16_t s) { return std::abs(static_cast<int>(s)) > 4; });
}

// The device the source follows as things stand now, if there is one.
std::optional<Device> resolve(Host& host, const Source& source) {
  // A chosen microphone that is absent resolves to the default input, and to itself again once it
  // reappears.
  if (const auto* chosen = std::get_if<ChosenDevice>(&source.device_selector)) return pick_device(host, chosen->name);
  return source.is_mic ? host.default_input() : host.default_output();
}

// The device's default configuration: its input side for a microphone, the
// side it plays on for the system sound, which is then captured as input.
Result<StreamConfig> configuration(Host& host, const Source& source, const Device& device) {
  if (source.is_mic) {
    auto config = host.default_input_config(device);
    if (!config) return config.error().context("microphone unavailable");
    return config;
  }
  auto config = host.default_output_config(device);
  if (!config) return config.error().context("audio output unavailable");
  return config;
}

void reopen(Host& host, Source& source, const Device& device, bool after_change, const Notice& notice,
            CaptureClock& clock, std::size_t lead_in) {
  // Each opening gets its own channel, so chunks of an earlier stream cannot land in the new ring.
  auto [sender, receiver] = make_chunk_channel();
  auto opened = [&]() -> Result<OpenStream> {
    auto config = configuration(host, source, device);
    if (!config) return config.error();
    return open_with(host, device, *config, std::move(sender), source.stream_failed);
  }();
  // The source stays closed, as refresh() left it, so the next refresh tries again.
  if (!opened) {
    log::write(std::string("notes: couldn't open ") + (source.is_mic ? "a mic" : "PC audio") + ": " +
               opened.error().sentence());
    return;
  }
  log::write(std::string("notes: ") + source.label() + " " + source.selector_label() + " opened at " +
             std::to_string(opened->sample_rate) + " Hz" + (after_change ? " after a device change" : ""));
  if (after_change)
    notice(source.is_mic ? "Your microphone changed. Still recording." : "Your speakers changed. Still recording.");
  source.input_stream = std::move(opened->stream);
  // A lead-in of 2400 zeros is 150 ms at 16 kHz.
  source.sample_ring.assign(lead_in, 0);
  source.chunk_receiver.emplace(std::move(receiver));
  source.stream_rate = opened->sample_rate;
  source.converter.emplace(opened->sample_rate, kNotesRate);
  source.open_device_id = device.id;
  // Restarting both instants gives the new stream the full allowance before it counts as late or
  // silent.
  source.last_audio = source.last_sound = clock.now();
}

}  // namespace

Source::Source(bool mic, DeviceSelector selector, Instant created)
    : device_selector(std::move(selector)), last_audio(created), last_sound(created), is_mic(mic) {}

void Source::drain(Instant now) {
  if (!chunk_receiver) return;
  bool received = false;
  Chunk chunk;
  while (chunk_receiver->try_receive(chunk) == ChunkReceiver::Poll::Chunk) {
    received = true;
    // Tested before conversion, because averaging could flatten a short peak.
    if (holds_sound(chunk)) last_sound = now;
    // At 48000 Hz the ratio is 3, so 480 samples become 160.
    if (!chunk.empty() && stream_rate != kNotesRate && converter) chunk = converter->push(chunk);
    sample_ring.insert(sample_ring.end(), chunk.begin(), chunk.end());
  }
  if (received) last_audio = now;
}

bool Source::awaited(Instant now) const { return chunk_receiver.has_value() && now - last_audio <= kLateAllowance; }

std::int16_t Source::take() {
  if (sample_ring.empty()) return 0;
  std::int16_t s = sample_ring.front();
  sample_ring.pop_front();
  return s;
}

void Source::trim() {
  // With 100000 samples waiting, the oldest 4000 go.
  if (sample_ring.size() > kRingSamples)
    sample_ring.erase(sample_ring.begin(), sample_ring.end() - static_cast<std::ptrdiff_t>(kRingSamples));
}

void Source::close() {
  input_stream.reset();  // the device stops and its callbacks are released first
  chunk_receiver.reset();
  converter.reset();
  sample_ring.clear();
  open_device_id.reset();
}

const char* Source::label() const { return is_mic ? "mic" : "PC audio"; }

const char* Source::selector_label() const {
  return std::holds_alternative<ChosenDevice>(device_selector) ? "(chosen)" : "(default)";
}

void refresh(Host& host, std::span<Source> sources, const Notice& notice, CaptureClock& clock, std::size_t lead_in) {
  for (auto& source : sources) {
    // Read and cleared in one step before reopening, so an error of the new stream is kept for the
    // next refresh.
    bool failed = source.stream_failed->exchange(false);
    auto device = resolve(host, source);
    if (!device || device->id.empty()) {
      source.close();
      continue;
    }
    bool was_open = source.input_stream != nullptr;
    if (was_open && !failed && source.open_device_id == device->id) continue;
    source.close();
    // A source that was closed without a failure, as at the first opening, reopens without the
    // change notice.
    reopen(host, source, *device, failed || was_open, notice, clock, lead_in);
  }
}

}  // namespace pelimo::audio
