// What the service refuses about a request's shape before any route looks at
// it, and the exact member sets the routes hold their bodies to, as the
// service's endpoint tables fix them.
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "service.h"

namespace pelimo::standin {

namespace {

// "/v1/notes/sessions/<id>/audio": the one route whose body is not JSON.
bool is_audio_upload(const std::vector<std::string>& seg) {
  // Five segments exactly, so an address with anything after "audio" is no upload. The fourth
  // segment, the session id, goes untested here; notes() looks it up.
  return seg.size() == 5 && seg[0] == "v1" && seg[1] == "notes" && seg[2] == "sessions" && seg[4] == "audio";
}

bool lower_hex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::optional<Reply> Service::check_shape(const Request& r) {
  const auto seg = r.segments();
  // Raw samples would fail the JSON test below, so the upload branches off first. Its type is
  // demanded even of an empty body, while elsewhere an empty body passes here and a route that
  // needs an object refuses it in check_members.
  if (is_audio_upload(seg)) {
    if (!r.sent_as("application/octet-stream"))
      return refuse(r, 415, "Send the audio as application/octet-stream.",
                    "the audio upload's Content-Type is not application/octet-stream");
  } else if (!r.body.empty()) {
    if (!r.sent_as("application/json"))
      return refuse(r, 415, "Send JSON.", "a body sent without Content-Type: application/json");
    if (!r.json()) return refuse(r, 400, "Invalid JSON", "the body is not one JSON value");
  }
  if (r.path == "/me") {
    auto device = r.header("X-Device-Id");
    if (!device) return refuse(r, 400, "Invalid request", "\"/me\" without X-Device-Id");
    if (!lower_hex(*device, 32))
      return refuse(r, 400, "Invalid request", "X-Device-Id is not 32 lowercase hexadecimal digits");
  }
  return std::nullopt;
}

std::optional<Reply> Service::check_members(const Request& r, const std::optional<json::Value>& body,
                                            std::initializer_list<const char*> keys, std::string_view sentence) {
  if (!body || !body->is_object()) return refuse(r, 400, sentence, "the body is not a JSON object");
  // Missing members are looked for first, then extra ones, so passing both loops means the two
  // sets are equal. With the keys {"blob"}, {} fails here and {"blob", "x"} fails below on "x";
  // with no keys only {} passes.
  for (const char* key : keys)
    if (!body->contains(key)) return refuse(r, 400, sentence, fmt::format("the body lacks \"{}\"", key));
  for (const auto& [key, value] : body->items()) {
    // The string_view makes std::find compare characters; two plain char pointers would compare by
    // address.
    if (std::find(keys.begin(), keys.end(), std::string_view(key)) == keys.end())
      return refuse(r, 400, sentence, fmt::format("the body has a member its route does not take: \"{}\"", key));
  }
  return std::nullopt;
}

std::optional<Reply> Service::check_workspace(const Request& r, const Account& a) {
  auto header = r.header("X-Workspace-Id");
  // No header is no error: the request is then about the account itself. On other paths the header
  // is ignored.
  if (!header || !(r.path == "/me" || r.path.starts_with("/v1/"))) return std::nullopt;
  const auto id = parse_decimal(*header);
  // One number has one spelling: "7" passes, while "0" and "07" are refused.
  if (!id || *id == 0 || header->front() == '0')
    return refuse(r, 400, "Invalid workspace", "X-Workspace-Id is not a workspace number");
  auto it = workspaces_.find(*id);
  // An unknown workspace and one the account is not in get the same answer.
  if (it == workspaces_.end() || !it->second.members.contains(a.id))
    return refuse(r, 403, "You're not a member of that workspace.",
                  fmt::format("X-Workspace-Id {} names a workspace the account is not a member of", *id));
  return std::nullopt;
}

}  // namespace pelimo::standin
