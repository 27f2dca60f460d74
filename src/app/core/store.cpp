#include "app/core/store.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "util/durable.h"

namespace pelimo::settings {

namespace {

// One lock for every store in the process, so that no two saves ever overlap.
std::mutex& write_lock() {
  static std::mutex mu;
  return mu;
}

Error os_error(int err) { return Error(std::strerror(err)); }

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome read_file(const std::filesystem::path& path, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ec ? ReadOutcome::Failed : ReadOutcome::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadOutcome::Failed;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return ReadOutcome::Failed;
  out = std::move(text).str();
  return ReadOutcome::Read;
}

// A name beside the target that no other save in this process or another uses.
std::filesystem::path temp_name(const std::filesystem::path& path) {
  static std::atomic<unsigned long> counter{0};
  auto name = path.filename().string();
  return path.parent_path() / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter.fetch_add(1));
}

// The process id in a temporary name of ours (".history.json.<pid>.<n>.tmp"),
// or none when the name is not one.
std::optional<pid_t> debris_pid(const std::string& name) {
  for (const char* record : {"settings.json", "history.json", "usage.json"}) {
    const std::string head = fmt::format(".{}.", record);
    if (!name.starts_with(head) || !name.ends_with(".tmp")) continue;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - 4);
    const auto dot = middle.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size() || dot > 9) return std::nullopt;
    const std::string pid = middle.substr(0, dot);
    const std::string counter = middle.substr(dot + 1);
    const auto digits = [](const std::string& t) { return t.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(pid) || !digits(counter)) return std::nullopt;
    return static_cast<pid_t>(std::stol(pid));
  }
  return std::nullopt;
}

// Whether the process that named a temporary file may still be writing it.
bool still_running(pid_t pid) {
  if (pid == ::getpid()) return false;  // this process has saved nothing yet
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The record in the file, or the empty record when the file is missing or
// does not read; the file stays as it is until the next save.
template <class T>
T read_or_empty(const std::filesystem::path& path, Result<T> (*reader)(const json::Value&)) {
  std::string text;
  if (read_file(path, text) != ReadOutcome::Read) return T{};
  auto v = json::parse(text);
  if (!v) return T{};
  auto record = reader(*v);
  return record ? std::move(*record) : T{};
}

// The name of the n-th rescued settings file, the newest (n = 0) first.
std::filesystem::path rescue_name(const std::filesystem::path& folder, int n) {
  return folder / (n == 0 ? std::string("settings.json.unreadable") : fmt::format("settings.json.unreadable.{}", n));
}

bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Renames without ever replacing a file that stands at `to`.
bool move_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves the unreadable file to "settings.json.unreadable" and the earlier
// rescues one number up (".unreadable.1", ".unreadable.2", ...) as far as the
// first free name, so no rescue is overwritten; with MAX_RESCUES already kept,
// the oldest goes.
void rescue(const std::filesystem::path& folder, const std::filesystem::path& unreadable) {
  int free = 0;
  while (free < MAX_RESCUES && taken(rescue_name(folder, free))) ++free;
  if (free == MAX_RESCUES) {
    free = MAX_RESCUES - 1;
    if (::unlink(rescue_name(folder, free).c_str()) != 0) return;
  }
  for (int n = free; n > 0; --n) {
    if (!move_aside(rescue_name(folder, n - 1), rescue_name(folder, n))) return;
  }
  move_aside(unreadable, rescue_name(folder, 0));
  durable::sync_folder(folder);
}

}  // namespace

Store::Store(std::filesystem::path folder) : folder_(std::move(folder)) {}

void Store::remove_debris() const {
  std::lock_guard lock(write_lock());
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = debris_pid(it->path().filename().string());
    if (!pid || still_running(*pid)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

Result<void> Store::write_whole(const std::filesystem::path& path, const std::string& text) const {
  std::lock_guard lock(write_lock());
  const auto temp = temp_name(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  int err = durable::write_all_synced(fd, text);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return os_error(err);
  }
  // The rename is on the disk too before the save counts as done.
  durable::sync_folder(folder_);
  return ok();
}

Settings Store::settings() const {
  Settings s;
  std::string text;
  const auto path = settings_path();
  switch (read_file(path, text)) {
    case ReadOutcome::Missing:
      break;
    case ReadOutcome::Read:
      if (auto read = read_settings_text(text)) {
        s = std::move(*read);
        break;
      }
      [[fallthrough]];
    case ReadOutcome::Failed: {
      // Keep the unreadable file out of the way of the next save.
      std::lock_guard lock(write_lock());
      rescue(folder_, path);
      break;
    }
  }
  s.keep_brand_word();
  apply_migrations(s);
  return s;
}

Result<void> Store::save_settings(const Settings& s) const {
  Settings copy = s.clone();
  copy.keep_brand_word();
  return write_whole(settings_path(), to_file_text(copy));
}

Usage Store::usage() const { return read_or_empty<Usage>(usage_path(), read_usage); }

Result<void> Store::save_usage(const Usage& u) const { return write_whole(usage_path(), json::pretty(to_json(u))); }

History Store::history() const { return read_or_empty<History>(history_path(), read_history); }

Result<void> Store::save_history(const History& items) const {
  return write_whole(history_path(), json::pretty(to_json(items)));
}

}  // namespace pelimo::settings
