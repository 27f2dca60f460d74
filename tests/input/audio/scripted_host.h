#pragma once
// An audio host whose devices, configurations and failures are set by the
// test, and whose open streams the test feeds by hand. Set the fields before
// a capture starts; while one runs, change them through change(), which the
// host's answers respect, since a capture thread reads them meanwhile.
#include <chrono>
#include <functional>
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
  // Runs at the start of every answer about the default devices, outside the
  // host's lock: a test makes the sound server slow with it. Set it before a
  // capture starts.
  std::function<void()> answering;

  // Runs `edit` on the host's settings while no answer is being given.
  void change(const std::function<void(ScriptedHost&)>& edit) {
    std::lock_guard lock(mu_);
    edit(*this);
  }

  Result<std::vector<pa::Device>> devices() override {
    std::lock_guard lock(mu_);
    if (enumeration_fails) return Error("enumeration failed");
    return device_list;
  }
  std::optional<pa::Device> default_input() override {
    if (answering) answering();
    std::lock_guard lock(mu_);
    return input_default;
  }
  std::optional<pa::Device> default_output() override {
    if (answering) answering();
    std::lock_guard lock(mu_);
    return output_default;
  }
  Result<pa::StreamConfig> default_input_config(const pa::Device& d) override { return config(d); }
  Result<pa::StreamConfig> default_output_config(const pa::Device& d) override { return config(d); }

  Result<std::unique_ptr<pa::InputStream>> build_input(const pa::Device& device, const pa::StreamConfig& config,
                                                       pa::DataCallback on_data, pa::ErrorCallback on_error) override {
    std::this_thread::sleep_for(build_delay);
    std::lock_guard lock(mu_);
    if (build_error) return *build_error;
    opened_device_ = device.id;
    opened_config_ = config;
    ++opens_[device.id];
    auto stream = std::make_unique<Stream>(this, device.id, std::move(on_data), std::move(on_error));
    open_[device.id] = stream.get();
    return std::unique_ptr<pa::InputStream>(std::move(stream));
  }

  // Hands one delivery to the data callback of the stream opened last (or of
  // the stream open on `device_id`); false when that stream is not open.
  bool deliver(std::span<const std::byte> bytes) { return deliver_to(opened_device(), bytes); }
  template <class T>
  bool deliver(const std::vector<T>& samples) {
    return deliver(std::as_bytes(std::span<const T>(samples)));
  }
  bool deliver_to(const std::string& device_id, std::span<const std::byte> bytes) {
    std::lock_guard lock(mu_);
    auto it = open_.find(device_id);
    if (it == open_.end()) return false;
    it->second->on_data(bytes);
    return true;
  }
  template <class T>
  bool deliver_to(const std::string& device_id, const std::vector<T>& samples) {
    return deliver_to(device_id, std::as_bytes(std::span<const T>(samples)));
  }
  bool report_error(std::string text) { return report_error_to(opened_device(), std::move(text)); }
  bool report_error_to(const std::string& device_id, std::string text) {
    std::lock_guard lock(mu_);
    auto it = open_.find(device_id);
    if (it == open_.end()) return false;
    it->second->on_error(std::move(text));
    return true;
  }
  bool stream_open() {
    std::lock_guard lock(mu_);
    return !open_.empty();
  }
  bool stream_open(const std::string& device_id) {
    std::lock_guard lock(mu_);
    return open_.count(device_id) > 0;
  }
  bool stream_playing() {
    std::lock_guard lock(mu_);
    auto it = open_.find(opened_device_);
    return it != open_.end() && it->second->playing;
  }
  // The device of the stream built last.
  std::string opened_device() {
    std::lock_guard lock(mu_);
    return opened_device_;
  }
  // How many streams were built on the device.
  int opens(const std::string& device_id) {
    std::lock_guard lock(mu_);
    auto it = opens_.find(device_id);
    return it == opens_.end() ? 0 : it->second;
  }

 private:
  struct Stream : pa::InputStream {
    Stream(ScriptedHost* h, std::string id, pa::DataCallback d, pa::ErrorCallback e)
        : host(h), device_id(std::move(id)), on_data(std::move(d)), on_error(std::move(e)) {}
    ~Stream() override {
      std::lock_guard lock(host->mu_);
      auto it = host->open_.find(device_id);
      if (it != host->open_.end() && it->second == this) host->open_.erase(it);
    }
    Result<void> play() override {
      std::lock_guard lock(host->mu_);
      if (host->play_error) return *host->play_error;
      playing = true;
      return ok();
    }
    ScriptedHost* host;
    std::string device_id;
    pa::DataCallback on_data;
    pa::ErrorCallback on_error;
    bool playing = false;
  };

  Result<pa::StreamConfig> config(const pa::Device& d) {
    std::lock_guard lock(mu_);
    auto it = configs.find(d.id);
    if (it == configs.end()) return Error("no configuration");
    return it->second;
  }

  std::mutex mu_;
  std::map<std::string, Stream*> open_;  // by device id
  std::map<std::string, int> opens_;
  std::string opened_device_;
  std::optional<pa::StreamConfig> opened_config_;
};

}  // namespace pelimo::testing
