#pragma once
// The audio host as the capture code sees it: devices with display names, their
// default configurations, and input streams that hand over raw interleaved
// buffers in the device's own sample format. The PulseAudio implementation is
// in pulse/pulse_host.h; tests use a scripted host.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pelimo::platform::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "I16", "F32", "DsdU8"...
std::string_view format_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  SampleFormat format = SampleFormat::I16;
};

struct Device {
  std::string id;    // stable text form, different between devices
  std::string name;  // display name, what the settings page shows
  bool input = false;   // can be opened as an input
  bool output = false;  // plays sound (its monitor can be captured)
};

// Called on the host's real-time thread with one delivery of interleaved
// samples in the stream's format.
using DataCallback = std::function<void(std::span<const std::byte> interleaved)>;
// Called on the host's thread with the text of a stream error.
using ErrorCallback = std::function<void(std::string text)>;

// A built input stream. Destroying it stops the device and releases both
// callbacks before the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Every device in the system's order; inputs and outputs alike.
  virtual Result<std::vector<Device>> devices() = 0;
  virtual std::optional<Device> default_input() = 0;
  virtual std::optional<Device> default_output() = 0;
  virtual Result<StreamConfig> default_input_config(const Device& device) = 0;
  // The configuration under which an output device's sound can be captured.
  virtual Result<StreamConfig> default_output_config(const Device& device) = 0;
  // An input stream on `device` (for an output device: its sound).
  virtual Result<std::unique_ptr<InputStream>> build_input(const Device& device, const StreamConfig& config,
                                                           DataCallback on_data, ErrorCallback on_error) = 0;
};

}  // namespace pelimo::platform::audio
