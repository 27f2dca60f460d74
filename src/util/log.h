#pragma once
// The program's log file "pelimo.log" in the configuration folder.
// `write` may be called from any thread at any time; before `init` (or when
// the file could not be opened) it does nothing. Logging never reports its
// own failures.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pelimo::log {

// A log that holds its file from opening to destruction; whole lines are
// written with one uninterrupted write each.
class LogFile {
 public:
  // Opens "pelimo.log" in `folder`: emptied when it holds more than
  // 1,000,000 bytes, otherwise appended to; nullptr when it cannot be opened.
  static std::unique_ptr<LogFile> open(const std::filesystem::path& folder);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes one finished line (line feed included); a write error is ignored.
  void write_line(std::string_view line);

 private:
  explicit LogFile(int fd);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "HH:MM:SS.mmm UTC  message\n", the time of day in UTC; a time before the
// Unix epoch counts as 00:00:00.000.
std::string format_line(std::chrono::system_clock::time_point at, std::string_view message);

// Opens the process-wide log in `folder`. The first successful call wins; a
// later one leaves the open file in place.
void init(const std::filesystem::path& folder);

// Appends one line stamped with the current time.
void write(std::string_view message);

}  // namespace pelimo::log
