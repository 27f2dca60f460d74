/*
 * Carries a notes session over HTTP: one call opens it and returns its id, uploads send 16-bit
 * samples in numbered chunks, and a last call finishes it. Each call takes a POST from
 * `notes_request`, adds a body and content type, and passes it to `notes_send`, which sorts the
 * answer into a value or a failure with a retry flag. No session state is kept here, so the caller
 * must hand the id from `notes_start` to the later calls.
 */
#include "cloud/rest/notes_session.h"

#include <fmt/format.h>

#include "app/core/keychain.h"
#include "cloud/rest/request.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

RetryableError failure(std::string_view sentence, bool retry) { return {Error(std::string(sentence)), retry}; }

}  // namespace

// Chunk 3 on channel 1 lasting 2.5 seconds ends in "chunk=3&channel=1&seconds=2.50".
std::string upload_path(const std::string& session_id, std::uint32_t chunk, std::uint8_t channel, double seconds) {
  // fmt formats numbers the same under every locale.
  return fmt::format("/v1/notes/sessions/{}/audio?chunk={}&channel={}&seconds={:.2f}", path_segment(session_id), chunk,
                     static_cast<unsigned>(channel), seconds);
}

std::string sample_bytes(std::span<const std::int16_t> samples) {
  std::string out;
  out.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each sample is written low byte first, whatever the machine's own byte order. The unsigned
    // cast keeps the bits and stops the shift from copying the sign: -2 becomes 0xFFFE and is
    // stored as FE, then FF.
    const auto u = static_cast<std::uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(u & 0xff);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

Notes<HttpRequest> notes_request(const HttpClient& client, std::uint64_t workspace, std::string path) {
  auto session = settings::get_key("session");
  // Fails before anything is sent, and without retry, because repeating the call cannot help until
  // a session is stored.
  if (!session) return failure(SIGN_IN_FOR_NOTES, false);
  HttpRequest req;
  req.method = "POST";
  req.url = client.options().api_origin + path;
  req.timeout = client.options().notes_timeout;
  req.headers.emplace_back("Authorization", "Bearer " + *session);
  // Workspace 0 stands for none, and the header is then left out.
  if (workspace != 0) req.headers.emplace_back("X-Workspace-Id", std::to_string(workspace));
  return req;
}

asio::awaitable<Notes<json::Value>> notes_send(HttpClient& client, HttpRequest request) {
  auto outcome = co_await client.send(std::move(request));
  if (!outcome) co_return failure(UNREACHABLE, true);
  const std::uint16_t status = outcome->status;
  json::Value value = body_value(*outcome);
  if (status < 400) co_return value;
  // Too many requests and server errors may pass, so 429 and 503 give true, while 404 gives false.
  // A 401 is therefore not retried, and it gets its own sentence even when the body carries an
  // error text.
  const bool retry = status == 429 || status >= 500;
  if (status == 401) co_return failure(SIGN_IN_AGAIN, retry);
  if (value.is_object() && value.contains("error") && value["error"].is_string())
    co_return failure(value["error"].get<std::string>(), retry);
  co_return failure(SOMETHING_WRONG, retry);
}

asio::awaitable<Notes<std::string>> notes_start(HttpClient& client, std::uint64_t workspace, std::string kind,
                                                std::string language, std::vector<std::string> key_terms,
                                                std::optional<double> seconds) {
  auto req = notes_request(client, workspace, "/v1/notes/sessions");
  if (!req) co_return req.failure();
  json::Value body = {{"keyterms", std::move(key_terms)},
                      {"kind", std::move(kind)},
                      {"language", std::move(language)},
                      {"seconds", seconds ? json::Value(*seconds) : json::Value(nullptr)}};
  req.value().body = json::compact(body);
  req.value().headers.emplace_back("Content-Type", "application/json");
  auto answer = co_await notes_send(client, std::move(req.value()));
  if (!answer) co_return answer.failure();
  const json::Value& v = answer.value();
  // Without an id no chunk could be addressed, so an accepted start that lacks one is still a
  // failure, and one that may be retried.
  if (!v.is_object() || !v.contains("id") || !v["id"].is_string()) co_return failure(UNEXPECTED, true);
  co_return v["id"].get<std::string>();
}

// `session_id` and `samples` are not copied when this is called, and the coroutine runs only once
// awaited, so the caller must keep both alive until then. The samples are copied into the request
// body before the send.
asio::awaitable<Notes<std::vector<NotesUtterance>>> notes_upload(HttpClient& client, std::uint64_t workspace,
                                                                 const std::string& session_id,
                                                                 std::span<const std::int16_t> samples,
                                                                 std::uint32_t chunk, std::uint8_t channel,
                                                                 double seconds) {
  auto req = notes_request(client, workspace, upload_path(session_id, chunk, channel, seconds));
  if (!req) co_return req.failure();
  req.value().body = sample_bytes(samples);
  req.value().headers.emplace_back("Content-Type", "application/octet-stream");
  auto answer = co_await notes_send(client, std::move(req.value()));
  if (!answer) co_return answer.failure();
  const json::Value& v = answer.value();
  // The service has accepted the chunk by now, so missing or unreadable lines give an empty list;
  // a failure would make delivered audio look unsent.
  if (!v.is_object() || !v.contains("lines")) co_return std::vector<NotesUtterance>{};
  auto lines = json::as<std::vector<NotesUtterance>>(v["lines"]);
  if (!lines) co_return std::vector<NotesUtterance>{};
  co_return std::move(lines).value();
}

asio::awaitable<Notes<NotesFinish>> notes_finish(HttpClient& client, std::uint64_t workspace,
                                                 const std::string& session_id) {
  auto req = notes_request(client, workspace, "/v1/notes/sessions/" + path_segment(session_id) + "/finish");
  if (!req) co_return req.failure();
  req.value().body = "{}";
  req.value().headers.emplace_back("Content-Type", "application/json");
  auto answer = co_await notes_send(client, std::move(req.value()));
  if (!answer) co_return answer.failure();
  const json::Value& v = answer.value();
  NotesFinish out;
  // The permit and the cost are read independently. One that is missing or of the wrong type keeps
  // its default from NotesFinish, and the finish still succeeds.
  if (v.is_object()) {
    if (auto p = v.find("permit"); p != v.end() && p->is_string()) out.permit = p->get<std::string>();
    if (auto c = v.find("cost"); c != v.end() && c->is_number()) out.cost = c->get<double>();
  }
  co_return out;
}

}  // namespace pelimo::cloud

namespace pelimo::json {

Result<cloud::NotesUtterance> Read<cloud::NotesUtterance>::read(const Value& v) {
  auto record = Record::open(v, "NotesUtterance", {"start", "text", "speaker"}, Record::Forms::ObjectOrArray);
  if (!record) return record.error();
  cloud::NotesUtterance u;
  auto start = record->required<double>("start");
  if (!start) return start.error();
  u.start = *start;
  auto text = record->required<std::string>("text");
  if (!text) return text.error();
  u.text = std::move(*text);
  // A missing speaker falls back to none, but one that is present and unreadable fails the whole
  // utterance, just as a bad "start" or "text" does.
  auto speaker = record->optional<std::optional<std::uint32_t>>("speaker", std::nullopt);
  if (!speaker) return speaker.error();
  u.speaker = *speaker;
  return u;
}

}  // namespace pelimo::json
