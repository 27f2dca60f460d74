#pragma once
// The self-updater: finds a newer release, downloads and verifies its package,
// puts it in place of the running executable and restarts the program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/minisign.h"
#include "util/error.h"

namespace pelimo::update {

struct Update {
  std::string version;          // the version on offer
  std::string current_version;  // the version that runs
  std::string url;
  std::string signature;
};

using Bytes = std::vector<std::uint8_t>;

class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // nullopt when nothing newer than the running version is on offer.
  virtual Result<std::optional<Update>> check() = 0;
  // The package, only once its signature has been verified.
  virtual Result<Bytes> download(const Update& update) = 0;
  // Replaces the installed program with the package.
  virtual Result<void> install(const Bytes& package) = 0;
  // Starts the installed program in place of this process; returns only on failure.
  virtual Result<void> restart() = 0;
};

// One HTTP GET: the body of a 200 answer, else an error. Blocking.
using Fetch = std::function<Result<std::string>(const std::string& url)>;
Result<std::string> curl_fetch(const std::string& url);

struct HttpSelfUpdaterConfig {
  std::string manifest_url;        // "<update origin>/stable/latest.json"
  std::string public_key;          // the build's minisign public key
  std::string current_version;
  std::filesystem::path executable;  // the installed program
  std::vector<std::string> restart_args;  // arguments for the restarted program (without argv[0])
  Fetch fetch = curl_fetch;
};

// The self-updater over HTTP and the file system. Fails to build when the
// public key is missing or malformed, so nothing is ever installed unverified.
Result<std::unique_ptr<SelfUpdater>> make_http_self_updater(HttpSelfUpdaterConfig config);

}  // namespace pelimo::update
