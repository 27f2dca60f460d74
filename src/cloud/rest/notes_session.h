#pragma once
// The notes session's calls: open a session, upload each chunk's audio per
// channel, finish. They carry the workspace the recording started with, allow
// the notes time-out, and say with every failure whether trying again can help.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::cloud {

inline constexpr std::string_view SIGN_IN_FOR_NOTES = "Sign in to Pelimo to take notes";

struct RetryableError {
  Error error;
  bool retry = false;
};

// A value or a failure with its retry flag.
template <class T>
class [[nodiscard]] Notes {
 public:
  Notes() : v_(RetryableError{Error(""), false}) {}
  Notes(T value) : v_(std::move(value)) {}
  Notes(RetryableError e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const RetryableError& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, RetryableError> v_;
};

struct NotesUtterance {
  double start = 0;  // seconds from the beginning of the uploaded audio
  std::string text;
  std::optional<std::uint32_t> speaker;

  bool operator==(const NotesUtterance&) const = default;
};

struct NotesFinish {
  std::optional<std::string> permit;
  double cost = 0;  // dollars
};

// A POST to the API origin and `path` with the session token, the notes
// time-out and the workspace header when `workspace` is not 0. Fails (no
// retry) when no session is stored.
Notes<HttpRequest> notes_request(const HttpClient& client, std::uint64_t workspace, std::string path);
// Sends it; the answer's JSON (null when unreadable) for a status below 400.
boost::asio::awaitable<Notes<json::Value>> notes_send(HttpClient& client, HttpRequest request);

boost::asio::awaitable<Notes<std::string>> notes_start(HttpClient& client, std::uint64_t workspace, std::string kind,
                                                       std::string language, std::vector<std::string> key_terms,
                                                       std::optional<double> seconds);
boost::asio::awaitable<Notes<std::vector<NotesUtterance>>> notes_upload(HttpClient& client, std::uint64_t workspace,
                                                                        const std::string& session_id,
                                                                        std::span<const std::int16_t> samples,
                                                                        std::uint32_t chunk, std::uint8_t channel,
                                                                        double seconds);
boost::asio::awaitable<Notes<NotesFinish>> notes_finish(HttpClient& client, std::uint64_t workspace,
                                                        const std::string& session_id);

// The upload's path: ".../audio?chunk=3&channel=1&seconds=12.50", the same under every locale.
std::string upload_path(const std::string& session_id, std::uint32_t chunk, std::uint8_t channel, double seconds);
// Samples as 16-bit little-endian bytes.
std::string sample_bytes(std::span<const std::int16_t> samples);

}  // namespace pelimo::cloud

namespace pelimo::json {
template <>
struct Read<cloud::NotesUtterance> {
  static Result<cloud::NotesUtterance> read(const Value& v);
};
}  // namespace pelimo::json
