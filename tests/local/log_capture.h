#pragma once
// The process's log opened once in a folder of its own, so tests can read
// which lines a call wrote.
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "files.h"
#include "util/log.h"

namespace pelimo::testing {

class LogCapture {
 public:
  LogCapture() : mark_(read_text(file()).size()) {}
  // The messages written since this capture began, without their time stamps.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    const std::string text = read_text(file()).substr(mark_);
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      out.push_back(line.size() >= 18 ? line.substr(18) : line);  // after "HH:MM:SS.mmm UTC  "
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

 private:
  static std::filesystem::path file() {
    static const std::filesystem::path folder = [] {
      auto dir = std::filesystem::temp_directory_path() / ("pelimo-log-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      log::init(dir);
      return dir;
    }();
    return folder / "pelimo.log";
  }
  std::size_t mark_;
};

}  // namespace pelimo::testing
