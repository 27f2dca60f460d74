/*
 * Turns a note into a link anyone holding it can read, and takes that link back. Sharing runs in a
 * fixed order: load the note, build the JSON document, seal it, upload the ciphertext, delete the
 * earlier share, then store the new id and link in the note. The id kept in `note.share` ties the
 * two commands together, since a later share or unshare reads it to know which upload to delete.
 */
#include "notes/share.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/app.h"
#include "app/core/state.h"
#include "cloud/rest/request.h"
#include "notes/args.h"
#include "notes/store.h"
#include "notes/when.h"
#include "util/base64.h"
#include "util/unicode.h"

namespace pelimo::notes {

namespace asio = boost::asio;

namespace {

// "me" wins even when the line also has a speaker number; "Them" is left for other lines without
// one.
std::string who_label(const Line& line) {
  if (line.who == "me") return "Me";
  if (line.speaker) return fmt::format("Speaker {}", *line.speaker);
  return "Them";
}

// "2025-03-03T02:30:00.250+00:00"; no fraction for a whole second.
std::string utc_text(std::uint64_t ms) {
  auto c = civil(ms, 0);
  // A time that can't be turned into a calendar date becomes an empty string, so the share still
  // goes through.
  if (!c) return "";
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute, c->second);
  if (c->millis != 0) out += fmt::format(".{:03}", c->millis);
  return out + "+00:00";
}

// The earlier share's id, when the note holds one.
std::optional<std::string> share_id(const Note& note) {
  // An unshared note holds null here, so both commands take this exit and skip the deletion.
  if (!note.share.is_object()) return std::nullopt;
  auto it = note.share.find("id");
  if (it == note.share.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::shared_ptr<cloud::HttpClient> shared_client(app::App& app) {
  auto* state = app.state_or_null();
  return state ? state->client : nullptr;
}

}  // namespace

json::Value share_payload(const Note& note, bool include_transcript) {
  // The note's id doubles as its time in milliseconds. Minutes round to the nearest whole, halves
  // up: 89 seconds give 1, 90 give 2.
  json::Value doc = {{"date", utc_text(note.id)},
                     {"kind", note.kind},
                     {"minutes", std::round(static_cast<double>(note.seconds) / 60.0)},
                     {"notes", note.notes},
                     {"title", note.title},
                     {"v", 1}};
  if (include_transcript) {
    // Starting from an explicit array makes a note without lines give an empty list; with the
    // transcript left out, the key is absent altogether.
    json::Value lines = json::Value::array();
    for (const Line& line : note.lines)
      lines.push_back({{"at", line.at}, {"text", line.text}, {"who", who_label(line)}});
    doc["transcript"] = std::move(lines);
  }
  return doc;
}

Result<Sealed> seal_share(std::string_view plaintext) {
  Sealed out;
  std::array<std::uint8_t, SHARE_NONCE_BYTES> nonce{};
  if (RAND_bytes(out.key.data(), static_cast<int>(out.key.size())) != 1 ||
      RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return Error("Couldn't make a sharing key.");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, because the length decides how many nonce bytes are read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, out.key.data(), nonce.data()) != 1)
    return Error("Couldn't make a sharing key.");

  out.blob.assign(nonce.begin(), nonce.end());
  // Sized once, so the pointer taken below stays valid. A 100-byte text gives 128 bytes: nonce at
  // 0, ciphertext at 12, tag at 112.
  out.blob.resize(SHARE_NONCE_BYTES + plaintext.size() + SHARE_TAG_BYTES);
  std::uint8_t* cipher = out.blob.data() + SHARE_NONCE_BYTES;
  int written = 0;
  int final_written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), cipher, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return Error("Couldn't encrypt the note.");
  // The tag exists only after the final call. GCM adds no padding, so the ciphertext must be
  // exactly as long as the text.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(SHARE_TAG_BYTES),
                          cipher + plaintext.size()) != 1)
    return Error("Couldn't encrypt the note.");
  return out;
}

asio::awaitable<app::Answer> notes_share(app::App& app, std::uint64_t id, bool transcript, std::string web_origin) {
  auto note = load(app, id);
  if (!note) co_return note.error();
  if (text::trim(note->notes).empty()) co_return Error("Write the notes first, then share them.");
  const std::string plaintext = json::compact(share_payload(*note, transcript));
  auto sealed = seal_share(plaintext);
  if (!sealed) co_return sealed.error();
  auto client = shared_client(app);
  if (!client) co_return Error(std::string(cloud::UNREACHABLE));

  json::Value body = {{"blob", base64::encode(sealed->blob.data(), sealed->blob.size())}};
  auto answer = co_await cloud::api(*client, "POST", "/v1/shares", std::move(body));
  if (!answer) co_return answer.error();
  if (!answer->is_object() || !answer->contains("id") || !(*answer)["id"].is_string())
    co_return Error("Couldn't share the note.");
  const std::string new_id = (*answer)["id"].get<std::string>();

  // Deleted only after the new upload has succeeded, so a failed upload leaves the earlier link
  // working.
  if (auto earlier = share_id(*note)) {
    // The earlier link stops working; a failure leaves an orphan on the service only.
    (void)co_await cloud::api(*client, "DELETE", "/v1/shares/" + cloud::path_segment(*earlier));
  }
  const std::string link =
      web_origin + "/s/#" + new_id + "." + base64::encode_url(sealed->key.data(), sealed->key.size());
  note->share = {{"id", new_id}, {"link", link}, {"transcript", transcript}};
  if (auto committed = commit(app, *note); !committed) co_return committed.error();
  co_return json::Ordered(link);
}

asio::awaitable<app::Answer> notes_unshare(app::App& app, std::uint64_t id) {
  auto note = load(app, id);
  if (!note) co_return note.error();
  if (auto earlier = share_id(*note)) {
    auto client = shared_client(app);
    if (!client) co_return Error(std::string(cloud::UNREACHABLE));
    // On failure the note is left untouched and keeps its id, so the user can try again.
    auto deleted = co_await cloud::api(*client, "DELETE", "/v1/shares/" + cloud::path_segment(*earlier));
    if (!deleted) co_return deleted.error();
  }
  note->share = nullptr;
  if (auto committed = commit(app, *note); !committed) co_return committed.error();
  co_return json::Ordered();
}

void register_share_commands(app::CommandRegistry& registry, std::string web_origin) {
  // A plain function, not a coroutine: it copies `web_origin` into the coroutine it returns, which
  // therefore doesn't depend on the lambda's captures.
  registry.on_runtime("notes_share", [web_origin](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return failed(id.error());
    auto transcript = arg<bool>(args, "transcript");
    if (!transcript) return failed(transcript.error());
    return notes_share(app, *id, *transcript, web_origin);
  });
  registry.on_runtime("notes_unshare", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return failed(id.error());
    return notes_unshare(app, *id);
  });
}

}  // namespace pelimo::notes
