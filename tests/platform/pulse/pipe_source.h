#pragma once
// A PulseAudio pipe source for integration tests: whatever the test writes to
// its FIFO comes out of the sound server as a microphone's recording. The
// description must hold no blank (the module's arguments split there).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/files.h"

namespace pelimo::testing {

// `text` with each single quote closed, escaped and reopened, for use inside '…'.
inline std::string quoted_for_single(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// The output of a shell command, or nothing when it failed or took more
// than 20 s (a sound server that stopped answering fails the test, never hangs it).
inline std::optional<std::string> shell_output(const std::string& command) {
  std::array<char, 512> buf{};
  std::string out;
  FILE* p = ::popen(("timeout 20 sh -c '" + quoted_for_single(command) + "'").c_str(), "r");
  if (!p) return std::nullopt;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

inline bool sound_server_running() { return shell_output("pactl info >/dev/null 2>&1").has_value(); }

// A recording as interleaved bytes at `rate` and `channels`, s16le unless sox's
// `encoding` options say otherwise ("-e unsigned-integer -b 8"), converted
// repeatably by sox (no dither); empty when the conversion failed.
inline std::string recording_samples(const std::string& wav, unsigned rate, unsigned channels,
                                     const std::string& encoding = "-e signed-integer -b 16") {
  const auto raw = std::filesystem::temp_directory_path() / ("pelimo-recording-" + std::to_string(::getpid()) + ".raw");
  std::string bytes;
  if (shell_output("sox -D '" + wav + "' -t raw " + encoding + " -L -r " + std::to_string(rate) + " -c " +
                   std::to_string(channels) + " '" + raw.string() + "'"))
    bytes = read_text(raw);
  std::error_code ec;
  std::filesystem::remove(raw, ec);
  return bytes;
}

class PipeSource {
 public:
  // `format` is the module's sample format ("s16le", "u8"...). With
  // `device_format`, the microphone that programs see is a remapping of the
  // pipe in that format (the pipe module itself brings the server down with
  // three-byte samples such as s24le), fed through the pipe in `format`.
  PipeSource(const std::string& name, const std::string& description, unsigned rate, unsigned channels,
             const std::string& format = "s16le", const std::string& device_format = "") {
    dir_ = std::filesystem::temp_directory_path() / ("pelimo-pipe-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir_);
    fifo_ = dir_ / "mic.fifo";
    const std::string spec = " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels);
    const std::string described = " source_properties=device.description=" + description;
    const std::string pipe_name = device_format.empty() ? name : name + "_pipe";
    auto out = shell_output("pactl load-module module-pipe-source source_name=" + pipe_name + " file=" + fifo_.string() +
                            " format=" + format + spec + (device_format.empty() ? described : ""));
    if (out) module_ = std::stoi(*out);
    if (module_ >= 0 && !device_format.empty()) {
      auto remap = shell_output("pactl load-module module-remap-source source_name=" + name + " master=" + pipe_name +
                                " format=" + device_format + spec + described);
      if (remap) remap_ = std::stoi(*remap);
      else shell_output("pactl unload-module " + std::to_string(std::exchange(module_, -1)));
    }
  }
  ~PipeSource() {
    if (remap_ >= 0) shell_output("pactl unload-module " + std::to_string(remap_));
    if (module_ >= 0) shell_output("pactl unload-module " + std::to_string(module_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool loaded() const { return module_ >= 0; }

  // Writes interleaved bytes in the source's format; the server reads them as
  // fast as they come. False when it took none of them for `limit`, so a
  // server that stopped reading fails the test instead of hanging it.
  bool write(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      if (n < 0 && errno == EAGAIN && ::poll(&p, 1, static_cast<int>(limit.count())) > 0) continue;
      break;
    }
    ::close(fd);
    return done == bytes.size();
  }

  // What a paced write does when the server takes nothing for a while and
  // the FIFO is full: wait for it, or lose the sound as a device does when
  // nobody records it.
  enum class WhenFull { Wait, Drop };

  // Writes interleaved s16le bytes as a device delivers them: `head_start`
  // worth at once, then the rest in real time at `bytes_per_second`, in whole
  // frames of `frame_bytes`, with the FIFO open throughout, until done or
  // `stop` is set. True when every byte was written.
  bool write_paced(const std::string& bytes, std::size_t frame_bytes, std::size_t bytes_per_second,
                   std::chrono::milliseconds head_start, WhenFull when_full,
                   const std::atomic<bool>* stop = nullptr) {
    int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd < 0) return false;
    if (when_full == WhenFull::Drop) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t done = 0;
    bool whole = true;
    while (done < bytes.size() && !(stop && *stop)) {
      auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) +
                     std::chrono::microseconds(head_start);
      auto due = static_cast<std::size_t>(elapsed.count()) * bytes_per_second / 1'000'000 / frame_bytes * frame_bytes;
      due = std::min(due, bytes.size());
      while (done < due) {
        auto n = ::write(fd, bytes.data() + done, due - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          whole = false;
          done = due;
        } else {
          ::close(fd);
          return false;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a device's pace, not a wait for a result
    }
    ::close(fd);
    return whole;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path fifo_;
  int module_ = -1;
  int remap_ = -1;
};

}  // namespace pelimo::testing
