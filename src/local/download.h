#pragma once
// Brings a model's files from the model hub into its folder: files already
// there with their table size are kept; each other file streams into
// "<name>.part" while its SHA-256 is computed, and is renamed into place only
// when the digest matches the table's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "local/models.h"
#include "util/error.h"

namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::local {

// progress(done, total) in bytes, with done never above total.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// `hub` is the model hub's origin (the build's, as a rule); files are fetched
// from <hub>/<repository>/resolve/<revision>/<file name>, following redirects.
// Files completed before a failure stay in place.
boost::asio::awaitable<Result<void>> download(cloud::HttpClient& client, std::filesystem::path config_dir,
                                              const Model& model, Progress progress, std::string hub);

// The digest of a body is compared with the table's, and a mismatch ends the
// download with this sentence.
inline constexpr const char* kMismatch = "The downloaded speech model didn't match. Try again.";

}  // namespace pelimo::local
