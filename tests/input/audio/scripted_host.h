#pragma once
// An audio host whose devices, configurations and failures are set by the
// test, and whose open stream the test feeds by hand.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/audio_host.h"

namespace pelimo::testing {

namespace pa = platform::audio;

class ScriptedHost : public pa::Host {
 public:
  std::vector<pa::Device> device_list;
  bool enumeration_fails = false;
  std::optional<pa::Device> input_default;
  std::optional<pa::Device> output_default;
  std::map<std::string, Result<pa::StreamConfig>> configs;  // by device id
  std::optional<Error> build_error;
  std::optional<Error> play_error;
  std::chrono::milliseconds build_delay{0};

  Result<std::vector<pa::Device>> devices() override {
    if (enumeration_fails) return Error("enumeration failed");
    return device_list;
  }
  std::optional<pa::Device> default_input() override { return input_default; }
  std::optional<pa::Device> default_output() override { return output_default; }
  Result<pa::StreamConfig> default_input_config(const pa::Device& d) override { return config(d); }
  Result<pa::StreamConfig> default_output_config(const pa::Device& d) override { return config(d); }

  Result<std::unique_ptr<pa::InputStream>> build_input(const pa::Device& device, const pa::StreamConfig& config,
                                                       pa::DataCallback on_data, pa::ErrorCallback on_error) override {
    std::this_thread::sleep_for(build_delay);
    if (build_error) return *build_error;
    std::lock_guard lock(mu_);
    opened_device_ = device.id;
    opened_config_ = config;
    return std::unique_ptr<pa::InputStream>(new Stream(this, std::move(on_data), std::move(on_error)));
  }

  // Hands one delivery to the open stream's data callback; false when none is open.
  bool deliver(std::span<const std::byte> bytes) {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    open_->on_data(bytes);
    return true;
  }
  template <class T>
  bool deliver(const std::vector<T>& samples) {
    return deliver(std::as_bytes(std::span<const T>(samples)));
  }
  bool report_error(std::string text) {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    open_->on_error(std::move(text));
    return true;
  }
  bool stream_open() {
    std::lock_guard lock(mu_);
    return open_ != nullptr;
  }
  bool stream_playing() {
    std::lock_guard lock(mu_);
    return open_ && open_->playing;
  }
  std::string opened_device() {
    std::lock_guard lock(mu_);
    return opened_device_;
  }

 private:
  struct Stream : pa::InputStream {
    Stream(ScriptedHost* h, pa::DataCallback d, pa::ErrorCallback e) : host(h), on_data(std::move(d)), on_error(std::move(e)) {
      host->open_ = this;
    }
    ~Stream() override {
      std::lock_guard lock(host->mu_);
      host->open_ = nullptr;
    }
    Result<void> play() override {
      if (host->play_error) return *host->play_error;
      playing = true;
      return ok();
    }
    ScriptedHost* host;
    pa::DataCallback on_data;
    pa::ErrorCallback on_error;
    bool playing = false;
  };

  Result<pa::StreamConfig> config(const pa::Device& d) {
    auto it = configs.find(d.id);
    if (it == configs.end()) return Error("no configuration");
    return it->second;
  }

  std::mutex mu_;
  Stream* open_ = nullptr;
  std::string opened_device_;
  std::optional<pa::StreamConfig> opened_config_;
};

}  // namespace pelimo::testing
