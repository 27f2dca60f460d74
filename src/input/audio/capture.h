#pragma once
// Microphone capture for one dictation: the device choice, the stream that
// turns every delivery into one mono 16-bit chunk, and the audio thread that
// keeps the stream open until the dictation stops it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/audio/chunks.h"
#include "input/audio/stop.h"
#include "platform/audio_host.h"
#include "util/error.h"

namespace pelimo::audio {

using platform::audio::Device;
using platform::audio::Host;
using platform::audio::InputStream;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

// The host that `start` and the "list_mics" command use: the one installed
// last (the program installs the system's host at start, tests scripted
// ones). Until one is, and after install_host(nullptr), a host without any
// device: no microphones are listed and a start finds none.
std::shared_ptr<Host> host();
void install_host(std::shared_ptr<Host> host);

// The input device that `name` designates: an exact display-name match among
// the input devices, else the default input device, else none. The empty name
// is the default input device.
std::optional<Device> pick_device(Host& host, std::string_view name);

// Display names of the input devices in the system's order; empty on failure.
std::vector<std::string> list_mics(Host& host);

// I16, I32, U16 and F32 are the formats a stream can be built in.
bool is_supported(SampleFormat format);

// An input stream whose deliveries are folded to mono chunks and sent on
// `sender`. Stream errors other than under- and overruns are logged and, when
// `failed` is given, set it. Fails on an unsupported format.
Result<std::unique_ptr<InputStream>> build(Host& host, const Device& device, const StreamConfig& config,
                                           ChunkSender sender, std::shared_ptr<std::atomic<bool>> failed);

struct OpenStream {
  std::unique_ptr<InputStream> stream;  // dropping it stops the device and ends the chunks
  std::uint32_t sample_rate = 0;
};

// Opens and starts the dictation stream on the calling thread.
Result<OpenStream> open_stream(Host& host, std::string_view mic, ChunkSender sender);

// Opens an already chosen device with an already read configuration.
Result<OpenStream> open_with(Host& host, const Device& device, const StreamConfig& config, ChunkSender sender,
                             std::shared_ptr<std::atomic<bool>> failed);

// One running capture. Sending on (or dropping) `stop` ends it; `chunks` then
// yields what is buffered and ends.
struct Capture {
  StopSender stop;
  ChunkReceiver chunks;
  std::uint32_t sample_rate = 0;
};

// How long `start` waits for the audio thread's first report.
inline constexpr std::chrono::seconds kReadyWait{5};

// Starts the capture of one dictation on a thread named "pelimo-audio" and
// waits for the device to open. `mic` is a display name, empty for the
// default. A thread that has not reported within `ready_wait` fails the start
// with "microphone unavailable"; it then closes its stream by itself.
Result<Capture> start(std::string mic, std::shared_ptr<Host> host = nullptr,
                      std::chrono::milliseconds ready_wait = kReadyWait);

}  // namespace pelimo::audio
