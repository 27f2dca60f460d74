// The company workspaces: list, create, accept an invitation, and per
// workspace its state, shared notes, entries, people and credit.
#include <fmt/format.h>

#include "service.h"

namespace pelimo::standin {

// Builds the full view of one workspace as seen by account a, who must already be a member:
// members.at(a.id) throws otherwise, so workspaces() checks membership before calling this. Every
// member id must also exist in accounts_. Money is stored in millionths, and only the balance is
// scaled back here, so a stored 12500000 goes out as 12.5, while member limits and billing amounts
// go out as stored.
json::Value Service::workspace_state(const Workspace& w, const Account& a) const {
  json::Value members = json::Value::array();
  for (const auto& [id, role] : w.members) {
    auto limit = w.limits.find(id);
    members.push_back({{"id", id}, {"email", accounts_.at(id).email}, {"role", role},
                       {"monthly_limit", limit == w.limits.end() ? json::Value(nullptr) : limit->second}});
  }
  json::Value invites = json::Value::array();
  for (const auto& e : w.invites) invites.push_back({{"email", e}});
  json::Value resources = json::Value::array();
  for (const auto& [id, res] : w.resources) resources.push_back(res);
  return {{"workspace", {{"name", w.name}, {"balance", static_cast<double>(w.balance) / 1e6},
                         {"monthSpent", 0.0}, {"role", w.members.at(a.id)}}},
          {"userId", a.id},
          {"members", members},
          {"invites", invites},
          {"resources", resources},
          {"billing", w.billing}};
}

// Routes by the number of segments: one is the collection, two with "accept" is an invitation, and
// otherwise seg[1] is a workspace id and seg[2] the area inside it. seg must not be empty, since
// seg[1] is read once the one-segment case has returned.
Reply Service::workspaces(const Request& r, Account& a, const std::vector<std::string>& seg) {
  const auto body = r.json();
  // Gives nullopt alike for a missing body, a body that isn't an object, an absent key and a value
  // that isn't a string, so callers need one check.
  auto str = [&](const char* key) -> std::optional<std::string> {
    if (!body || !body->is_object() || !body->contains(key) || !(*body)[key].is_string()) return std::nullopt;
    return (*body)[key].get<std::string>();
  };
  if (seg.size() == 1) {
    if (r.method == "GET") {
      json::Value list = json::Value::array();
      for (const auto& [id, w] : workspaces_)
        if (w.members.contains(a.id)) list.push_back({{"id", id}, {"name", w.name}});
      return json_reply(200, {{"workspaces", list}});
    }
    if (r.method == "POST") {
      auto name = str("name");
      if (!name || name->empty()) return error_reply(400, "Give the workspace a name.");
      Workspace w;
      w.id = next_workspace_++;
      w.name = *name;
      w.members[a.id] = "owner";
      // The id is copied out first because w is moved from on the next line.
      const auto id = w.id;
      workspaces_[id] = std::move(w);
      return json_reply(200, {{"id", id}, {"name", *name}});
    }
    return not_allowed(r);
  }
  // Has to come before the id lookup below: "accept" isn't an id, and the caller usually isn't a
  // member yet.
  if (seg.size() == 2 && seg[1] == "accept" && r.method == "POST") {
    auto token = str("token");
    if (!token) return invalid(r);
    for (auto& [id, w] : workspaces_) {
      auto it = w.invite_tokens.find(*token);
      if (it == w.invite_tokens.end()) continue;
      // The address is read through the iterator, so this erase must come before the token's own.
      // The emplace after them leaves an existing member's role alone: an owner who accepts stays
      // owner.
      w.invites.erase(it->second);
      w.invite_tokens.erase(it);
      w.members.emplace(a.id, "member");
      return json_reply(200, {{"id", id}, {"name", w.name}});
    }
    return error_reply(400, "That invitation isn't valid any more.");
  }
  // A bad id, an unknown workspace and one the caller doesn't belong to all end in the same 404,
  // so the reply doesn't tell them apart.
  auto wid = parse_decimal(seg[1]);
  auto wit = wid ? workspaces_.find(*wid) : workspaces_.end();
  if (wit == workspaces_.end() || !wit->second.members.contains(a.id))
    return error_reply(404, "You're not a member of that workspace.");
  Workspace& w = wit->second;
  // A reference into the member map, not a copy: it changes when the caller's role does and
  // dangles once the caller removes themselves, so nothing may read it after such a change.
  const std::string& role = w.members.at(a.id);
  const bool manager = role == "owner" || role == "admin";
  const std::string what = seg.size() >= 3 ? seg[2] : "";

  if (what == "state" && seg.size() == 3 && r.method == "GET") return json_reply(200, workspace_state(w, a));
  if (what == "notes") {
    if (seg.size() == 3 && r.method == "GET") {
      const std::string q = r.param("q").value_or("");
      const std::size_t offset = parse_decimal(r.param("offset").value_or("0")).value_or(0);
      json::Value list = json::Value::array();
      std::size_t seen = 0;
      // Walks the map from its end, so the highest ids come first, and stops at 50 entries. An
      // edited note keeps its id and therefore its place.
      for (auto it = w.notes.rbegin(); it != w.notes.rend() && list.size() < 50; ++it) {
        const auto& n = it->second;
        if (!q.empty() && n.value("title", "").find(q) == std::string::npos &&
            n.value("body", "").find(q) == std::string::npos)
          continue;
        // Counts only notes that passed the search, so the offset pages through matches: with
        // offset 2, the matches seen as 0 and 1 are skipped and the third is listed.
        if (seen++ < offset) continue;
        list.push_back({{"id", n["id"]}, {"title", n["title"]}, {"author", n["author"]},
                        {"created_at", n["created_at"]}});
      }
      return json_reply(200, {{"notes", list}});
    }
    if (seg.size() == 3 && r.method == "POST") {
      if (!body || !body->is_object()) return invalid(r);
      json::Value note = *body;
      // A client's id is honoured only when it names an existing note, which makes the request an
      // edit. Anything else gets a fresh id from the counter shared with resources.
      std::uint64_t id = note.contains("id") && note["id"].is_number_unsigned() ? note["id"].get<std::uint64_t>() : 0;
      if (id == 0 || !w.notes.contains(id)) id = next_item_++;
      // Read before the stored note is replaced: version 3 becomes 4, a new note starts at 1. The
      // body replaces the note whole, so fields it omits are lost, while those set below override
      // whatever the client sent.
      const std::int64_t version = w.notes.contains(id) ? w.notes[id].value("version", 0) + 1 : 1;
      note["id"] = id;
      note["version"] = version;
      note["author"] = a.email;
      note["author_id"] = a.id;
      note["created_at"] = "2026-01-01T00:00:00Z";
      w.notes[id] = note;
      return json_reply(200, note);
    }
    if (seg.size() == 4) {
      auto nid = parse_decimal(seg[3]);
      auto it = nid ? w.notes.find(*nid) : w.notes.end();
      if (it == w.notes.end()) return error_reply(404, "That note is gone.");
      if (r.method == "GET") return json_reply(200, it->second);
      if (r.method == "DELETE") {
        w.notes.erase(it);
        return json_reply(200, json::Value::object());
      }
    }
    return not_found(r);
  }
  if (what == "resources") {
    // Checked before method and path, so a plain member gets 403 for anything under resources.
    if (!manager) return error_reply(403, "Only the workspace's owner or an admin can do that.");
    if (seg.size() == 3 && r.method == "POST") {
      if (!body || !body->is_object()) return invalid(r);
      json::Value res = *body;
      std::uint64_t id = res.contains("id") && res["id"].is_number_unsigned() ? res["id"].get<std::uint64_t>() : 0;
      if (id == 0 || !w.resources.contains(id)) id = next_item_++;
      res["id"] = id;
      res["version"] = w.resources.contains(id) ? w.resources[id].value("version", 0) + 1 : 1;
      // The request's accountId is stored and returned as account_id, null when absent.
      res["account_id"] = res.contains("accountId") ? res["accountId"] : json::Value(nullptr);
      res.erase("accountId");
      w.resources[id] = res;
      return json_reply(200, res);
    }
    if (seg.size() == 4 && r.method == "DELETE") {
      auto id = parse_decimal(seg[3]);
      if (!id || !w.resources.erase(*id)) return error_reply(404, "That entry is gone.");
      return json_reply(200, json::Value::object());
    }
    return not_found(r);
  }
  // From here on every action is a three-segment POST for managers.
  if (seg.size() != 3 || r.method != "POST") return not_found(r);
  if (!manager) return error_reply(403, "Only the workspace's owner or an admin can do that.");
  if (what == "invites") {
    auto email = str("email");
    if (!email || email->find('@') == std::string::npos) return error_reply(400, "Enter a valid email address.");
    const std::string token = random_hex(12);
    w.invites.insert(*email);
    w.invite_tokens[token] = *email;
    return json_reply(200, {{"url", origin_ + "/join#invite=" + token}});
  }
  if (what == "revoke-invite") {
    auto email = str("email");
    if (!email || !w.invites.erase(*email)) return error_reply(404, "No such invitation.");
    // Several tokens can point at one address, since each invitation adds its own, so the whole
    // map is walked. erase returns the next iterator; the erased one can't be advanced.
    for (auto it = w.invite_tokens.begin(); it != w.invite_tokens.end();)
      it = it->second == *email ? w.invite_tokens.erase(it) : std::next(it);
    return json_reply(200, json::Value::object());
  }
  if (what == "checkout") {
    const json::Value* amount = body && body->is_object() && body->contains("amount") ? &(*body)["amount"] : nullptr;
    if (!amount || !amount->is_number() || amount->get<double>() <= 0) return error_reply(400, "Invalid amount");
    // Converts to millionths, dropping any smaller fraction: 12.5 becomes 12500000. The balance is
    // credited at once, before the URL is returned.
    const auto micros = static_cast<std::int64_t>(amount->get<double>() * 1e6);
    w.balance += micros;
    w.billing.push_back({{"created_at", "2026-01-01T00:00:00Z"}, {"email", a.email}, {"kind", "credit"},
                         {"amount", micros}});
    return json_reply(200, {{"url", checkout_url()}});
  }
  if (what == "members") {
    auto action = str("action");
    const json::Value* user = body && body->is_object() && body->contains("userId") ? &(*body)["userId"] : nullptr;
    if (!action || !user || !user->is_number_integer()) return invalid(r);
    const auto uid = user->get<std::int64_t>();
    // Also keeps the members[uid] lookups below from inserting an entry for a stranger.
    if (!w.members.contains(uid)) return error_reply(404, "No such member.");
    if (*action == "role") {
      auto new_role = str("role");
      if (!new_role || (*new_role != "admin" && *new_role != "member")) return error_reply(400, "Invalid role");
      if (w.members[uid] == "owner") return error_reply(400, "The owner's role can't change.");
      w.members[uid] = *new_role;
    } else if (*action == "transfer") {
      if (role != "owner") return error_reply(403, "Only the owner can hand the workspace over.");
      // Demoting first matters when owners name themselves: the second write wins and the
      // workspace keeps an owner.
      w.members[a.id] = "admin";
      w.members[uid] = "owner";
    } else if (*action == "limit") {
      // An amount that is missing or not a number stores null, which clears the limit. body can't
      // be empty here, as action was read from it.
      const json::Value amount = body->value("amount", json::Value(nullptr));
      w.limits[uid] = amount.is_number() ? json::Value(static_cast<std::int64_t>(amount.get<double>() * 1e6))
                                         : json::Value(nullptr);
    } else if (*action == "remove") {
      if (w.members[uid] == "owner") return error_reply(400, "The owner can't leave; hand the workspace over first.");
      w.members.erase(uid);
      // Otherwise someone who rejoined would get the old limit back.
      w.limits.erase(uid);
    } else {
      return error_reply(400, "Unknown action");
    }
    return json_reply(200, json::Value::object());
  }
  return not_found(r);
}

}  // namespace pelimo::standin
