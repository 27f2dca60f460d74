/*
 * Captures a microphone on a thread of its own and delivers mono chunks through a channel. The
 * thread picks a device, checks its format, builds and plays the stream, and reports the sample
 * rate to the waiting caller through a promise. After that the host's data callback feeds the
 * channel while the thread waits for the stop signal and then destroys the stream. The host is
 * shared by the whole process and can be replaced.
 */
#include "input/audio/capture.h"

#include <future>
#include <mutex>

#include "input/audio/audio_thread.h"
#include "input/audio/convert.h"
#include "util/log.h"

namespace pelimo::audio {
namespace {

// A system without sound devices: what capture sees before a host is installed.
class NoDevices final : public Host {
 public:
  Result<std::vector<Device>> devices() override { return std::vector<Device>{}; }
  std::optional<Device> default_input() override { return std::nullopt; }
  std::optional<Device> default_output() override { return std::nullopt; }
  Result<StreamConfig> default_input_config(const Device&) override { return Error("no such device"); }
  Result<StreamConfig> default_output_config(const Device&) override { return Error("no such device"); }
  Result<std::unique_ptr<InputStream>> build_input(const Device&, const StreamConfig&, platform::audio::DataCallback,
                                                   platform::audio::ErrorCallback) override {
    return Error("no such device");
  }
};

// Guards the installed host. Callers get their own shared pointer, so a host in use outlives its
// replacement.
std::mutex host_mu;
std::shared_ptr<Host> installed;

// The sample type is chosen once, when the stream is built, so the callback itself does not branch
// on the format. No value means the format is unsupported.
std::optional<platform::audio::DataCallback> data_callback(SampleFormat format, std::uint16_t channels,
                                                           ChunkSender sender) {
  auto make = [&]<class T>() -> platform::audio::DataCallback {
    return [channels, sender](std::span<const std::byte> bytes) {
      sender.send(fold_bytes_to_mono<T>(bytes, channels));
    };
  };
  switch (format) {
    case SampleFormat::I16: return make.operator()<std::int16_t>();
    case SampleFormat::I32: return make.operator()<std::int32_t>();
    case SampleFormat::U16: return make.operator()<std::uint16_t>();
    case SampleFormat::F32: return make.operator()<float>();
    default: return std::nullopt;
  }
}

Error unsupported(std::string_view prefix, SampleFormat format) {
  return Error(std::string(prefix) + std::string(platform::audio::format_name(format)));
}

Result<OpenStream> build_and_play(Host& host, const Device& device, const StreamConfig& config, ChunkSender sender,
                                  std::shared_ptr<std::atomic<bool>> failed) {
  auto stream = build(host, device, config, std::move(sender), std::move(failed));
  if (!stream) return stream.error();
  // When playing fails, the stream is destroyed on return.
  if (auto played = (*stream)->play(); !played) return played.error();
  return OpenStream{std::move(stream).value(), config.sample_rate};
}

}  // namespace

std::shared_ptr<Host> host() {
  std::lock_guard lock(host_mu);
  // Installing a null host therefore brings back the one without devices at the next call.
  if (!installed) installed = std::make_shared<NoDevices>();
  return installed;
}

void install_host(std::shared_ptr<Host> h) {
  std::lock_guard lock(host_mu);
  installed = std::move(h);
}

// A name that no input device has, or a failed listing, falls back to the default input instead of
// failing. Of several inputs with the same name the first is taken.
std::optional<Device> pick_device(Host& host, std::string_view name) {
  if (!name.empty()) {
    if (auto devices = host.devices(); devices.ok())
      for (const auto& d : *devices)
        if (d.input && d.name == name) return d;
  }
  return host.default_input();
}

std::vector<std::string> list_mics(Host& host) {
  std::vector<std::string> names;
  auto devices = host.devices();
  // A failed listing looks the same to the caller as a system without microphones.
  if (!devices) return names;
  for (const auto& d : *devices)
    if (d.input) names.push_back(d.name);
  return names;
}

// Keep this list in step with the switch in data_callback: a format accepted here but missing
// there still fails, only later, when the stream is built.
bool is_supported(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::I32 || format == SampleFormat::U16 ||
         format == SampleFormat::F32;
}

Result<std::unique_ptr<InputStream>> build(Host& host, const Device& device, const StreamConfig& config,
                                           ChunkSender sender, std::shared_ptr<std::atomic<bool>> failed) {
  auto on_data = data_callback(config.format, config.channels, std::move(sender));
  if (!on_data) return unsupported("unsupported sample format: ", config.format);
  auto on_error = [failed = std::move(failed)](std::string text) {
    // These reports are neither logged nor counted as a failure. Other errors set the flag if
    // there is one; open_stream passes none.
    if (text.find("underrun or overrun") != std::string::npos) return;
    log::write("audio error: " + text);
    if (failed) failed->store(true);
  };
  return host.build_input(device, config, std::move(*on_data), std::move(on_error));
}

Result<OpenStream> open_stream(Host& host, std::string_view mic, ChunkSender sender) {
  auto device = pick_device(host, mic);
  if (!device) return Error("no microphone found");
  auto config = host.default_input_config(*device);
  if (!config) return config.error().context("microphone unavailable");
  if (!is_supported(config->format)) return unsupported("unsupported mic sample format: ", config->format);
  return build_and_play(host, *device, *config, std::move(sender), nullptr);
}

Result<OpenStream> open_with(Host& host, const Device& device, const StreamConfig& config, ChunkSender sender,
                             std::shared_ptr<std::atomic<bool>> failed) {
  // The caller has already chosen the device and configuration, so nothing is looked up and there
  // is no fallback.
  if (!is_supported(config.format)) return unsupported("unsupported sample format: ", config.format);
  return build_and_play(host, device, config, std::move(sender), std::move(failed));
}

// Returns once the thread has reported or the wait is over. On success the Capture holds the stop
// sender, the chunk receiver and the rate the device runs at.
Result<Capture> start(std::string mic, std::shared_ptr<Host> chosen, std::chrono::milliseconds ready_wait) {
  std::shared_ptr<Host> h = chosen ? std::move(chosen) : host();
  auto [chunk_sender, chunk_receiver] = make_chunk_channel();
  auto [stop_sender, stop_receiver] = StopReceiver::channel();
  // Shared with the detached thread, which may outlive this call.
  auto ready = std::make_shared<std::promise<Result<std::uint32_t>>>();
  auto answer = ready->get_future();
  // The thread holds its own reference to the host, so replacing the installed one does not affect
  // a running capture.
  auto spawned = spawn_detached("pelimo-audio", [h, mic = std::move(mic), sender = std::move(chunk_sender),
                                                 stop = std::move(stop_receiver), ready]() mutable {
    auto opened = open_stream(*h, mic, std::move(sender));
    if (!opened) {
      ready->set_value(opened.error());
      return;
    }
    ready->set_value(opened->sample_rate);
    ready.reset();
    stop.wait();
    // The stream is destroyed on the thread that opened it.
    opened->stream.reset();
  });
  if (!spawned) return spawned.error();
  // The thread's own reference to the promise is the one that reports.
  ready.reset();
  // Running out of time does not end the thread, which may still be opening the device; its late
  // answer reaches nobody.
  if (answer.wait_for(ready_wait) != std::future_status::ready) return Error("microphone unavailable");
  try {
    auto rate = answer.get();
    if (!rate) return rate.error();
    return Capture{std::move(stop_sender), std::move(chunk_receiver), *rate};
  } catch (const std::future_error&) {
    return Error("audio thread died");
  }
}

}  // namespace pelimo::audio
