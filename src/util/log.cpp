/*
 * Appends time-stamped lines to one process-wide log file. `init` opens the file and publishes its
 * pointer in `file`; `write` formats a line, loads that pointer and hands the line to
 * `write_line`, where the file's own mutex keeps lines from mixing. The pointer is released from
 * its owner and not deleted here, so a thread that has loaded it may keep using it.
 */
#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

namespace pelimo::log {

namespace {

constexpr off_t kMaxSizeAtOpen = 1'000'000;

// The process-wide log: set at most once, never cleared.
std::mutex slot_mu;
std::atomic<LogFile*> file{nullptr};

}  // namespace

struct LogFile::Impl {
  int fd;
  std::mutex mu;
};

LogFile::LogFile(int fd) : impl_(std::make_unique<Impl>()) { impl_->fd = fd; }

LogFile::~LogFile() { ::close(impl_->fd); }

std::unique_ptr<LogFile> LogFile::open(const std::filesystem::path& folder) {
  const auto path = folder / "pelimo.log";
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  struct stat st {};
  // A failed stat, as for a file not there yet, takes the append branch. The size is checked only
  // at opening, so an open file can grow past the limit.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kMaxSizeAtOpen) {
    flags |= O_TRUNC;
  } else {
    flags |= O_APPEND;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<LogFile>(new LogFile(fd));
}

void LogFile::write_line(std::string_view line) {
  std::lock_guard lock(impl_->mu);
  const char* data = line.data();
  std::size_t left = line.size();
  // write() may take only part of the bytes, or be interrupted by a signal.
  while (left > 0) {
    ssize_t n = ::write(impl_->fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string format_line(std::chrono::system_clock::time_point at, std::string_view message) {
  using namespace std::chrono;
  auto since = at.time_since_epoch();
  if (since < nanoseconds::zero()) since = nanoseconds::zero();
  const auto ns = duration_cast<nanoseconds>(since).count();
  // 3,723,004,000,000 ns gives secs 3723 and ms 4, printed as 01:02:03.004.
  const long long secs = ns / 1'000'000'000;
  const long long ms = (ns % 1'000'000'000) / 1'000'000;
  return fmt::format("{:02}:{:02}:{:02}.{:03} UTC  {}\n", (secs / 3600) % 24, (secs / 60) % 60, secs % 60, ms,
                     message);
}

void init(const std::filesystem::path& folder) {
  auto opened = LogFile::open(folder);
  if (!opened) return;
  std::lock_guard lock(slot_mu);
  if (file.load(std::memory_order_acquire)) return;  // the new file closes as `opened` goes
  // Pairs with the acquire load in `write`: whoever sees the pointer sees a fully built LogFile.
  file.store(opened.release(), std::memory_order_release);
}

void write(std::string_view message) {
  const std::string line = format_line(std::chrono::system_clock::now(), message);
  LogFile* f = file.load(std::memory_order_acquire);
  if (!f) return;
  f->write_line(line);
}

}  // namespace pelimo::log
