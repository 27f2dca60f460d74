/*
 * Walks the model's file table in order, skips the files that are already in place and fetches the
 * others one after another through the caller's HTTP client. Within a fetch each piece goes to the
 * hash, to the part file and into a byte counter shared by the whole download. The first failure
 * ends everything, and a later call goes on from the first file that is not in place, starting
 * that file from its beginning.
 */
#include "local/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "cloud/rest/http_client.h"

namespace pelimo::local {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

Error system_error(int err) { return Error(std::generic_category().message(err)); }

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const std::string& piece) { EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()); }
  // 64 lowercase hexadecimal characters.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// A file descriptor closed when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  // A destructor can't report a failed close, so fetch() calls close() itself on its success path;
  // this one serves the early returns.
  ~OpenFile() { (void)close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  Result<void> write_all(const std::string& piece) {
    std::size_t written = 0;
    while (written < piece.size()) {
      const auto n = ::write(fd_, piece.data() + written, piece.size() - written);
      if (n < 0) {
        // A signal arrived before anything was written, so the same range is tried again.
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      // write() may take only part of the piece; the next round continues behind what it took.
      written += static_cast<std::size_t>(n);
    }
    return ok();
  }
  Result<void> close() {
    if (fd_ < 0) return ok();
    // The descriptor is forgotten before the result is known. Even after a failed close the
    // destructor then won't close the number again, when it might already belong to another file.
    if (::close(std::exchange(fd_, -1)) != 0) return system_error(errno);
    return ok();
  }

 private:
  int fd_;
};

// Compares the size alone, without hashing the file again. A file that is missing or can't be
// examined sets ec and counts as absent.
bool present(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  const auto on_disk = fs::file_size(path, ec);
  return !ec && on_disk == size;
}

// Fetches one file into `dir` through "<name>.part", adding each piece's
// length to `done` and reporting it.
asio::awaitable<Result<void>> fetch(cloud::HttpClient& client, const fs::path& dir, const Model& model,
                                    const ModelFile& file, const std::string& hub, std::uint64_t& done,
                                    std::uint64_t total, const Progress& progress) {
  cloud::HttpRequest request;
  request.url = fmt::format("{}/{}/resolve/{}/{}", hub, model.repository, model.revision, file.name);
  request.follow_redirects = true;
  auto stream = client.stream(std::move(request));
  auto status = co_await stream->status();
  if (!status) co_return status.error();
  if (*status >= 400) co_return Error("Couldn't download the speech model");

  const fs::path part = dir / (file.name + ".part");
  // O_TRUNC drops what an interrupted attempt left, so the file and the hash both start at byte 0.
  OpenFile out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.is_open()) co_return system_error(errno);
  Sha256 sha;
  for (;;) {
    auto piece = co_await stream->next();
    if (!piece) co_return piece.error();
    // An empty piece marks the end of the body.
    if (piece->empty()) break;
    sha.update(*piece);
    if (auto written = out.write_all(*piece); !written) co_return written.error();
    done += piece->size();
    // A body longer than expected could push done past total, so the reported value is capped
    // while the counter itself runs on.
    progress(std::min(done, total), total);
  }
  // Closing can bring up a write error that write() didn't return, so it must succeed before the
  // file gets its final name.
  if (auto closed = out.close(); !closed) co_return closed.error();
  if (sha.hex() != file.sha256) {
    std::error_code ignored;
    // The mismatch is the error worth reporting, so a failed removal is ignored.
    fs::remove(part, ignored);
    co_return Error(kMismatch);
  }
  std::error_code ec;
  // Both names are in the same folder, so this replaces any file of the wrong size in one step.
  fs::rename(part, dir / file.name, ec);
  if (ec) co_return Error(ec.message());
  co_return ok();
}

}  // namespace

asio::awaitable<Result<void>> download(cloud::HttpClient& client, fs::path config_dir, const Model& model,
                                       Progress progress, std::string hub) {
  const fs::path dir = model_dir(config_dir, model);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return Error(ec.message());
  const std::uint64_t total = total_bytes(model);
  std::uint64_t done = 0;
  for (const auto& file : model.files) {
    if (present(dir / file.name, file.size)) {
      // Kept files count as done. With a total of 100 bytes and a 10-byte file in place, the first
      // report is 10 of 100 and the next fetch counts up from 10.
      done += file.size;
      progress(std::min(done, total), total);
      continue;
    }
    auto fetched = co_await fetch(client, dir, model, file, hub, done, total, progress);
    if (!fetched) co_return fetched.error();
  }
  co_return ok();
}

}  // namespace pelimo::local
