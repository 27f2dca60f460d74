/*
 * Carries out a self-update over HTTP in separate steps: check, download, install and restart. The
 * check reads the manifest and offers a release only when it is newer than the running version;
 * its URL and signature then drive the download, which releases the bytes only after the signature
 * matches. Installing replaces the executable on disk, and restarting turns the current process
 * into that file, so the new program runs only after both. Failures come back as `Result` errors
 * with a message for the user.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>

#include "update/manifest.h"
#include "update/self_updater.h"
#include "update/semver.h"

namespace pelimo::update {

namespace {

// libcurl aborts the transfer when the returned count differs from the bytes it passed in.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Reads `errno`, so call it right after the failing call, before any cleanup that could overwrite
// it.
Error system_error(const std::string& what) { return Error(fmt::format("{}: {}", what, std::strerror(errno))); }

class HttpSelfUpdater final : public SelfUpdater {
 public:
  HttpSelfUpdater(HttpSelfUpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}

  Result<std::optional<Update>> check() override {
    auto body = config_.fetch(config_.manifest_url);
    if (!body) return body.error().context("Couldn't check for updates.");
    auto release = read_manifest(*body);
    if (!release) return release.error();
    auto offered = parse_version(release->version);
    auto running = parse_version(config_.current_version);
    if (!offered) return Error(fmt::format("The update's version \"{}\" is not valid.", release->version));
    // An equal or older release is no update: 0.2.25 offered to a running 0.2.25 gives none. A
    // running version that can't be parsed also gives none rather than an error.
    if (!running || *offered <= *running) return std::optional<Update>{};
    return std::optional<Update>{
        Update{release->version, config_.current_version, release->url, release->signature}};
  }

  Result<Bytes> download(const Update& update) override {
    auto body = config_.fetch(update.url);
    if (!body) return body.error().context("Couldn't download the update.");
    Bytes bytes(body->begin(), body->end());
    // `install` does not repeat this check, so the package passed to it should be the one returned
    // here.
    if (auto ok = verify(key_, update.signature, bytes); !ok) return ok.error();
    return bytes;
  }

  Result<void> install(const Bytes& package) override {
    // Write beside the old program, then rename over it: the installed file is
    // always either the old program or the whole new one.
    const auto target = config_.executable;
    // The temporary file sits in the same directory because `rename` replaces a file atomically
    // only within one file system.
    const auto temp = std::filesystem::path(target.string() + ".new");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return system_error("Couldn't install the update").context("Couldn't install the update.");
    std::size_t written = 0;
    while (written < package.size()) {
      // `write` may accept only part of the data, so the loop continues from `written`.
      const auto n = ::write(fd, package.data() + written, package.size() - written);
      if (n < 0) {
        // A signal interrupted the call before anything was written; the same range is tried
        // again.
        if (errno == EINTR) continue;
        auto e = system_error("write");
        ::close(fd);
        ::unlink(temp.c_str());
        return e.context("Couldn't install the update.");
      }
      written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash can't leave the new name on
    // incomplete contents. The mode is set again because the umask trims the one given to `open`,
    // and a leftover file keeps its old one.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) {
      auto e = system_error("fsync");
      ::close(fd);
      ::unlink(temp.c_str());
      return e.context("Couldn't install the update.");
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      auto e = system_error("rename");
      ::unlink(temp.c_str());
      return e.context("Couldn't install the update.");
    }
    return {};
  }

  Result<void> restart() override {
    std::vector<std::string> args{config_.executable.string()};
    args.insert(args.end(), config_.restart_args.begin(), config_.restart_args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in `args`, which must not change or go away before
    // `execv`. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(config_.executable.c_str(), argv.data());
    // `execv` returns only when it fails.
    return system_error("exec").context("Couldn't restart Pelimo.");
  }

 private:
  HttpSelfUpdaterConfig config_;
  PublicKey key_;
};

}  // namespace

Result<std::string> curl_fetch(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return Error("Couldn't start a download.");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled download gives up after 60 s below 1 byte/s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return Error(curl_easy_strerror(rc));
  // Redirects are not followed by default, so a 301 or 302 ends here as an error too.
  if (status != 200) return Error(fmt::format("the server answered {}", status));
  return body;
}

Result<std::unique_ptr<SelfUpdater>> make_http_self_updater(HttpSelfUpdaterConfig config) {
  // The key is parsed before the updater exists, so a malformed one fails here and not during a
  // download.
  auto key = parse_public_key(config.public_key);
  if (!key) return key.error();
  return std::unique_ptr<SelfUpdater>(new HttpSelfUpdater(std::move(config), *key));
}

}  // namespace pelimo::update
