#include "notes/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/durable.h"
#include "util/parallel.h"

namespace pelimo::notes {

namespace fs = std::filesystem;

namespace {

fs::path json_path(const fs::path& folder, std::uint64_t id) {
  return folder / (std::to_string(id) + ".json");
}

Error os_error(int err) { return Error(std::generic_category().message(err)); }

// read_all's threads: at most this many, one for each so many files.
constexpr std::size_t MAX_READ_THREADS = 4;
constexpr std::size_t FILES_PER_READ_THREAD = 64;

}  // namespace

Result<void> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return os_error(errno);
  // On the disk before the file is renamed or trusted: after a power loss
  // the name must never stand for an empty or partly written file.
  const int err = durable::write_all_synced(fd, bytes);
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (err != 0 || closed != 0) return os_error(err != 0 ? err : closed);
  return ok();
}

Result<void> replace_file(const fs::path& target, const fs::path& tmp, std::string_view bytes, unsigned mode) {
  if (auto w = write_file(tmp, bytes, mode); !w) return w;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return os_error(errno);
  durable::sync_folder(target.parent_path());
  return ok();
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Notes are mostly ASCII: eight bytes at a time while no high bit is set.
    for (std::uint64_t w; end - p >= 8 && (std::memcpy(&w, p, 8), (w & 0x8080808080808080ull) == 0);) p += 8;
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

std::optional<std::string> read_utf8_file(const fs::path& path, int* error) {
  const auto fail = [error](int err) -> std::optional<std::string> {
    if (error) *error = err;
    return std::nullopt;
  };
  // Only a regular file is opened: opening a FIFO waits for a writer, and a
  // device (a link to /dev/zero) never ends.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) return fail(EFBIG);
  // O_NONBLOCK: should the name be swapped for a FIFO meanwhile, opening it
  // still returns at once, and the check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(EINVAL);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > MAX_FILE_BYTES) {  // grew while being read
      ::close(fd);
      return fail(EFBIG);
    }
  }
  ::close(fd);
  if (!valid_utf8(text)) return fail(EILSEQ);
  return text;
}

std::optional<std::vector<std::string>> list_folder(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  // A failed read of the listing passes over what it could not read; the
  // next read goes on after it. Failures in a row mean the folder itself has
  // gone bad, and the listing ends with what it has.
  int failures_in_a_row = 0;
  while (failures_in_a_row < MAX_LISTING_FAILURES) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      if (errno == 0) break;
      ++failures_in_a_row;
      continue;
    }
    failures_in_a_row = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

Result<Note> load_from(const fs::path& folder, std::uint64_t id) {
  auto text = read_utf8_file(json_path(folder, id));
  if (!text) return Error(std::string(NOTE_GONE));
  return read_note_text(*text);
}

Result<void> save_to(const fs::path& folder, const Note& note) {
  return replace_file(json_path(folder, note.id), folder / (std::to_string(note.id) + ".tmp"), file_text(note));
}

std::vector<Note> read_all(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& name : list_folder(folder).value_or(std::vector<std::string>{})) {
    fs::path path = folder / name;
    if (path.extension() == ".json") paths.push_back(std::move(path));
  }
  // Reading is bound by parsing, so a large folder is read by a few threads
  // at once; every note keeps its place.
  std::vector<std::optional<Note>> read(paths.size());
  parallel::for_each_index(paths.size(), FILES_PER_READ_THREAD, MAX_READ_THREADS, [&](std::size_t i) {
    auto text = read_utf8_file(paths[i]);
    if (!text) return;
    if (auto note = read_note_text(*text)) read[i] = std::move(note).value();
  });

  std::vector<Note> out;
  for (auto& note : read)
    if (note) out.push_back(std::move(*note));
  std::stable_sort(out.begin(), out.end(), [](const Note& a, const Note& b) { return a.id > b.id; });
  return out;
}

std::optional<std::uint64_t> parse_id(std::string_view stem) {
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void prune_folder(const fs::path& folder, std::uint32_t days, std::uint64_t now_ms,
                  const std::function<void()>& removed) {
  const std::uint64_t span = static_cast<std::uint64_t>(std::max<std::uint32_t>(days, 1)) * DAY_MS;
  const std::uint64_t cutoff = now_ms > span ? now_ms - span : 0;

  for (const auto& name : list_folder(folder).value_or(std::vector<std::string>{})) {
    const fs::path path = folder / name;
    // The age comes from the file name alone, never from what the file holds.
    if (path.extension() != ".json") continue;
    const auto id = parse_id(path.stem().native());
    if (!id || *id >= cutoff) continue;
    if (auto text = read_utf8_file(path)) {
      auto note = read_note_text(*text);
      if (note && note->keep) continue;
    }
    if (::unlink(path.c_str()) == 0 && removed) removed();
  }
}

}  // namespace pelimo::notes
