/*
 * Keeps accounts, sign-ins, sessions, promotions and workspaces in memory and answers the
 * program's requests from them. A request is checked for shape, then matched to an account through
 * its bearer token, then checked for its workspace, and only then passed to a handler by its first
 * path segments; sign-in and the update manifest need no session. Sign-in runs from start, through
 * a code or link that confirms it, to a poll that hands out the token. Money is counted in whole
 * millionths of a dollar and turned into dollars only in answers. Malformed requests go through
 * refuse, which also logs them, while ordinary refusals such as a wrong code are only answered.
 */
#include "service.h"

#include <fmt/format.h>

#include "pelimo/build_config.h"
#include "util/release.h"

namespace pelimo::standin {

namespace {

// New accounts start with this welcome credit, in millionths of a dollar.
constexpr std::int64_t WELCOME_CREDIT = 5'000'000;

// For answers only: 1500000 becomes 1.5. Sums stay in integers so that rounding does not build up.
double dollars(std::int64_t micros) { return static_cast<double>(micros) / 1e6; }

std::string trimmed_lower(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
  s.erase(0, i);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Null means there is no body, it is not an object or it lacks the key; a member that is JSON null
// still gives a pointer. The pointer leads into the body and is valid only as long as the body is.
const json::Value* member(const std::optional<json::Value>& body, const char* key) {
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

// A member of another type counts as absent, so callers test for both with one check.
std::optional<std::string> string_member(const std::optional<json::Value>& body, const char* key) {
  const auto* v = member(body, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Equal size plus every key present leaves no room for an extra member. This holds only while the
// listed keys are distinct.
bool has_exactly(const json::Value& v, std::initializer_list<const char*> keys) {
  if (!v.is_object() || v.size() != keys.size()) return false;
  for (const char* k : keys)
    if (!v.contains(k)) return false;
  return true;
}

// What is wrong inside a usage report whose four members are there: "totals"
// holds exactly its three counts and every day of "days" its nine statistics.
std::optional<std::string> stats_shape(const json::Value& report) {
  // The members are indexed without a test for their presence, so the caller has to run
  // check_members first. Only the names inside are compared; the types of the counts are not
  // looked at.
  if (!has_exactly(report["totals"], {"dictations", "seconds", "words"}))
    return "\"totals\" is not an object of \"dictations\", \"seconds\" and \"words\"";
  if (!report["days"].is_object()) return "\"days\" is not an object";
  for (const auto& [day, stats] : report["days"].items()) {
    if (!has_exactly(stats, {"commands", "dictations", "early", "kinds", "meeting_seconds", "night", "seconds",
                             "thinking_seconds", "words"}))
      return fmt::format("the day {} does not hold exactly the nine statistics of a day", day);
  }
  return std::nullopt;
}

}  // namespace

// The problem list is borrowed, may be null and must outlive the service.
Service::Service(std::string origin, Problems* problems)
    : origin_(std::move(origin)), problems_(problems), rng_(std::random_device{}()) {}

// Replacing the whole object leaves no member behind: accounts, tokens, open sign-ins and
// promotions go together, so a token from before the reset finds no session. Origin and problem
// list carry over.
void Service::reset() {
  Service fresh(origin_, problems_);
  *this = std::move(fresh);
}

// The client sees only the sentence, while the problem list gets the exact cause under the method
// and full target. Use error_reply instead for refusals that a well-formed request can meet,
// because tests expect that list to stay empty.
Reply Service::refuse(const Request& r, unsigned status, std::string_view sentence, std::string problem) {
  if (problems_) problems_->add(r.method + " " + r.target, std::move(problem));
  return error_reply(status, sentence);
}

// Each byte gives two digits, so 24 bytes make a token of 48 characters.
std::string Service::random_hex(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(rng_() & 0xff));
  return out;
}

std::string Service::checkout_url() {
  return fmt::format("https://{}/c/pay/standin_{}", build::CHECKOUT_HOST, random_hex(8));
}

// Finds the account by its address or makes one with the next id and the welcome credit; an
// address beginning with "owner@" makes an owner. The pointer may be null when the caller does not
// care whether the account is new.
Account& Service::account_for(const std::string& email, bool* created) {
  auto it = by_email_.find(email);
  if (it != by_email_.end()) {
    if (created) *created = false;
    return accounts_.at(it->second);
  }
  Account a;
  a.id = next_account_++;
  a.email = email;
  a.owner = email.starts_with("owner@");
  a.balance = WELCOME_CREDIT;
  by_email_[email] = a.id;
  if (created) *created = true;
  return accounts_[a.id] = std::move(a);
}

// Opens a session without the sign-in steps. A given balance replaces the old one, in millionths,
// while the owner flag can only grant ownership: false leaves an existing owner as is.
std::string Service::open_session(const std::string& email, std::optional<std::int64_t> balance, bool owner) {
  Account& a = account_for(email, nullptr);
  if (balance) a.balance = *balance;
  if (owner) a.owner = true;
  std::string token = random_hex(24);
  sessions_[token] = a.id;
  return token;
}

// The scheme and its space are seven characters, hence the cut at 7, and the match is
// case-sensitive. The lookup by id throws if a session outlives its account, so code that removes
// an account must remove its sessions too.
Account* Service::session_account(const Request& r) {
  auto auth = r.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return nullptr;
  auto it = sessions_.find(auth->substr(7));
  if (it == sessions_.end()) return nullptr;
  return &accounts_.at(it->second);
}

// Null covers a missing header, an id that is not a number, an unknown workspace and one the
// account does not belong to. Callers cannot tell these apart here.
Workspace* Service::header_workspace(const Request& r, const Account& a) {
  auto h = r.header("X-Workspace-Id");
  if (!h) return nullptr;
  const auto id = parse_decimal(*h);
  if (!id) return nullptr;
  auto it = workspaces_.find(*id);
  if (it == workspaces_.end() || !it->second.members.contains(a.id)) return nullptr;
  return &it->second;
}

// A valid workspace header moves the cost to the workspace, and the account's monthly spending
// then stays unchanged. The result is the balance of whichever one paid. The balance is not
// compared with the cost, so it can drop below zero.
std::int64_t Service::charge(const Request& r, Account& a, std::int64_t cost) {
  if (Workspace* w = header_workspace(r, a)) {
    w->balance -= cost;
    return w->balance;
  }
  a.balance -= cost;
  a.month_spent += cost;
  return a.balance;
}

// Shows the state the handlers left behind, such as the last usage report, which no answer to the
// program itself repeats.
json::Value Service::accounts() const {
  json::Value out = json::Value::array();
  for (const auto& [id, a] : accounts_) {
    out.push_back({{"id", id}, {"email", a.email}, {"owner", a.owner}, {"balance", dollars(a.balance)},
                   {"monthly", a.monthly}, {"accessibility", a.accessibility}, {"stats", a.last_stats},
                   {"hosting", a.hosting}});
  }
  return out;
}

// Gives out the code and link of each open sign-in, so a test can confirm one without reading
// standard error. A sign-in disappears from here once its token has been handed out.
json::Value Service::logins() const {
  json::Value out = json::Value::array();
  for (const auto& [id, l] : logins_) {
    out.push_back({{"loginId", id}, {"email", l.email}, {"code", l.code},
                   {"link", origin_ + "/auth/link/" + l.link_token}, {"confirmed", l.confirmed}});
  }
  return out;
}

json::Value Service::account_json(const Request& r, const Account& a) {
  json::Value workspace = nullptr;
  if (const Workspace* w = header_workspace(r, a)) workspace = {{"id", w->id}, {"name", w->name}};
  json::Value accessibility = nullptr;
  // The programme's state is translated for the program: "unavailable" is sent as null, "open" as
  // "not_yet", and other states go out under their own name.
  if (a.accessibility != "unavailable")
    accessibility = {{"status", a.accessibility == "open" ? "not_yet" : a.accessibility},
                     {"dictations", 0}, {"needDictations", 20}, {"days", 0}, {"needDays", 5}};
  json::Value out = {{"id", a.id},
                     {"email", a.email},
                     {"balance", dollars(a.balance)},
                     {"owner", a.owner},
                     {"workspace", workspace},
                     {"monthSpent", dollars(a.month_spent)},
                     {"free", nullptr},
                     {"monthly", a.monthly},
                     {"referral", nullptr},
                     {"accessibility", accessibility},
                     {"usage", json::Value::object()}};
  return out;
}

Reply Service::handle(const Request& r) {
  const auto seg = r.segments();
  // Both branches give a temporary string, and binding it to the reference keeps it alive to the
  // end of the function.
  const std::string& head = seg.empty() ? std::string() : seg[0];
  // These are answered before any check, so a plain reachability probe needs neither headers nor a
  // session.
  if (r.method == "HEAD" || (r.path == "/" && r.method == "GET")) return json_reply(200, json::Value::object());
  if (auto refused = check_shape(r)) return *refused;
  // Has to come before the session check, since a client that is signing in has no token yet.
  if (head == "auth") return auth(r, seg);
  // The release manifest of a development build's update origin: always the
  // running version, so the program finds nothing to install.
  if (r.method == "GET" && r.path == "/updates/stable/latest.json") {
    json::Value package = {{"url", "http://127.0.0.1/updates/none"}, {"signature", ""}};
    return json_reply(200, {{"version", std::string(build::version())}, {"platforms", {{"linux-x86_64", package}}}});
  }

  Account* a = session_account(r);
  if (!a) return refuse(r, 401, "Your session has ended. Sign in again.", "no session for the bearer token");
  // Runs before the dispatch, so the handlers below start only after the workspace header has
  // passed.
  if (auto refused = check_workspace(r, *a)) return *refused;
  if (head == "me") return me(r, *a, seg);
  if (head == "billing") return billing(r, *a, seg);
  if (head == "admin") return admin(r, *a, seg);
  if (head == "workspaces") return workspaces(r, *a, seg);
  // The size test comes first because the branches read the second segment. An unknown second
  // segment falls through to the common not-found answer.
  if (head == "v1" && seg.size() >= 2) {
    if (seg[1] == "command" || seg[1] == "local") return dictation(r, *a, seg);
    if (seg[1] == "notes") return notes(r, *a, seg);
    if (seg[1] == "shares") return shares(r, *a, seg);
    if (seg[1] == "hosting") return hosting(r, *a, seg);
    if (seg[1] == "meetings") return meetings(r, *a, seg);
  }
  return not_found(r);
}

// A sign-in has two states, open and confirmed. The link and the code both only confirm it; the
// token comes solely from "poll", so the program polls whichever way the user took.
Reply Service::auth(const Request& r, const std::vector<std::string>& seg) {
  const std::string what = seg.size() >= 2 ? seg[1] : "";
  const auto body = r.json();
  if (r.method == "GET" && what == "link" && seg.size() == 3) {
    for (auto& [id, l] : logins_) {
      if (l.link_token == seg[2]) {
        l.confirmed = true;
        Reply page;
        page.content_type = "text/html; charset=utf-8";
        page.body = "<!doctype html><p>You're signed in. You can close this tab.</p>";
        return page;
      }
    }
    return error_reply(404, "That sign-in link has expired.");
  }
  if (r.method != "POST") return not_allowed(r);
  if (what == "start") {
    if (auto refused = check_members(r, body, {"deviceId", "email"})) return *refused;
    auto email = string_member(body, "email");
    auto device = string_member(body, "deviceId");
    if (!email || !device) return invalid(r);
    const std::string address = trimmed_lower(*email);
    if (address.find('@') == std::string::npos) return error_reply(400, "Enter a valid email address.");
    Login l;
    l.email = address;
    // The padding keeps six digits: 42 becomes "000042". It is stored as text and compared as
    // text, so leading zeros count.
    l.code = fmt::format("{:06}", rng_() % 1'000'000);
    l.link_token = random_hex(16);
    const std::string id = random_hex(12);
    fmt::print(stderr, "standin: sign-in for {}: code {}, link {}/auth/link/{}\n", address, l.code, origin_,
               l.link_token);
    std::fflush(stderr);
    logins_[id] = std::move(l);
    return json_reply(200, {{"loginId", id}});
  }
  if (what == "code" || what == "poll") {
    auto refused = what == "code" ? check_members(r, body, {"code", "loginId"}) : check_members(r, body, {"loginId"});
    if (refused) return *refused;
    auto login_id = string_member(body, "loginId");
    if (!login_id) return invalid(r);
    auto it = logins_.find(*login_id);
    if (it == logins_.end()) return error_reply(400, "That sign-in has expired. Start again.");
    if (what == "code") {
      auto code = string_member(body, "code");
      if (!code) return invalid(r);
      // A wrong code leaves the sign-in open, so another try with the same id can still succeed.
      if (*code != it->second.code) return error_reply(400, "That code isn't right.");
      it->second.confirmed = true;
      return json_reply(200, {{"ok", true}});
    }
    // Not an error: 202 tells the program to ask again later.
    if (!it->second.confirmed) return json_reply(202, {{"pending", true}});
    // Becomes true when this sign-in makes the account, and goes out as "trial". The account is
    // made only now, so an abandoned sign-in leaves none behind.
    bool created = false;
    Account& a = account_for(it->second.email, &created);
    const std::string token = random_hex(24);
    sessions_[token] = a.id;
    // Each sign-in yields one token: a second poll with this id gets the expired answer. The erase
    // comes after the last use of the entry's address, because it invalidates the iterator.
    logins_.erase(it);
    return json_reply(200, {{"token", token}, {"trial", created}});
  }
  if (what == "logout") {
    // A missing header or unknown token gets the same success, so signing out twice does no harm.
    if (auto h = r.header("Authorization"); h && h->starts_with("Bearer ")) sessions_.erase(h->substr(7));
    return json_reply(200, json::Value::object());
  }
  return not_found(r);
}

Reply Service::me(const Request& r, Account& a, const std::vector<std::string>& seg) {
  const auto body = r.json();
  if (seg.size() == 1 && r.method == "GET") return json_reply(200, account_json(r, a));
  if (seg.size() != 2 || r.method != "POST") return not_found(r);
  if (seg[1] == "stats") {
    if (auto refused = check_members(r, body, {"days", "device", "full", "totals"}, "Invalid usage report"))
      return *refused;
    // The body can be dereferenced because check_members has already turned away a request without
    // one.
    if (auto wrong = stats_shape(*body)) return refuse(r, 400, "Invalid usage report", *wrong);
    a.last_stats = *body;
    return json_reply(200, json::Value::object());
  }
  if (seg[1] == "code") {
    if (auto refused = check_members(r, body, {"code"})) return *refused;
    auto code = string_member(body, "code");
    if (!code) return invalid(r);
    auto it = promos_.find(*code);
    // An unknown code and one this account has already used get the same answer. Redemption is
    // kept per account, so another account can still use the code.
    if (it == promos_.end() || a.redeemed.contains(*code)) return error_reply(400, "That code isn't valid.");
    const json::Value& promo = it->second;
    // A promotion without a numeric amount counts as 0 but is still marked as redeemed. An amount
    // of 2.5 adds 2500000 to the balance.
    const double amount = promo.contains("amount") && promo["amount"].is_number() ? promo["amount"].get<double>() : 0;
    a.redeemed.insert(*code);
    a.balance += static_cast<std::int64_t>(amount * 1e6);
    return json_reply(200, {{"kind", "credit"}, {"amount", amount}});
  }
  if (seg[1] == "accessibility") {
    if (auto refused = check_members(r, body, {"note", "reason"})) return *refused;
    if (!string_member(body, "reason") || !string_member(body, "note")) return invalid(r);
    // Revocation by the admin route is lasting: the account cannot apply again, whereas every
    // other state moves to "pending".
    if (a.accessibility == "revoked") return error_reply(403, "Your place in the programme was withdrawn.");
    a.accessibility = "pending";
    return json_reply(200, json::Value::object());
  }
  return not_found(r);
}

Reply Service::billing(const Request& r, Account& a, const std::vector<std::string>& seg) {
  const auto body = r.json();
  if (r.method != "POST") return not_allowed(r);
  if (seg.size() == 2 && seg[1] == "checkout") {
    if (auto refused = check_members(r, body, {"amount", "monthly"})) return *refused;
    const auto* amount = member(body, "amount");
    const auto* monthly = member(body, "monthly");
    // Only whole, non-negative JSON numbers pass: 20 does, while 20.0, -20 and "20" are refused as
    // malformed. A whole amount below 5 is well formed and gets the friendlier answer.
    if (!amount || !amount->is_number_unsigned() || !monthly || !monthly->is_boolean())
      return invalid(r);
    const auto dollars_asked = amount->get<std::uint64_t>();
    if (dollars_asked < 5) return error_reply(400, "The smallest top-up is $5.");
    // The stand-in takes the payment as made at once.
    a.balance += static_cast<std::int64_t>(dollars_asked) * 1'000'000;
    // A one-time payment leaves an existing monthly top-up as it was; a monthly one replaces it
    // and clears any pause.
    if (monthly->get<bool>())
      a.monthly = {{"amount", static_cast<double>(dollars_asked)}, {"renews", "2030-01-01T00:00:00Z"},
                   {"pausedUntil", nullptr}};
    return json_reply(200, {{"url", checkout_url()}});
  }
  if (seg.size() == 3 && seg[1] == "monthly") {
    if (auto refused = check_members(r, body, {"details", "reason"})) return *refused;
    if (!string_member(body, "reason") || !string_member(body, "details")) return invalid(r);
    // Null means no monthly top-up. The check must come before the actions, which write into the
    // object, and after a cancel it makes further actions fail.
    if (a.monthly.is_null()) return error_reply(400, "You have no monthly top-up.");
    if (seg[2] == "skip") {
      a.monthly["pausedUntil"] = "2030-02-01T00:00:00Z";
    } else if (seg[2] == "cancel") {
      a.monthly = nullptr;
    } else if (seg[2] == "resume") {
      a.monthly["pausedUntil"] = nullptr;
    } else {
      return not_found(r);
    }
    return json_reply(200, json::Value::object());
  }
  return not_found(r);
}

Reply Service::admin(const Request& r, Account& a, const std::vector<std::string>& seg) {
  // Guards the whole group before the path is looked at, so other accounts get 403 even for a path
  // that does not exist.
  if (!a.owner) return error_reply(403, "Only the owner can do that.");
  const auto body = r.json();
  if (seg.size() == 2 && seg[1] == "overview" && r.method == "GET") {
    json::Value promos = json::Value::array();
    for (const auto& [code, p] : promos_) promos.push_back(p);
    json::Value members = json::Value::array();
    std::int64_t total = 0;
    for (const auto& [id, acc] : accounts_) {
      // Sums what accounts paid themselves; costs charged to a workspace are not in it, because
      // charge adds those to no account's month.
      total += acc.month_spent;
      if (acc.accessibility == "active" || acc.accessibility == "pending")
        members.push_back({{"id", id}, {"email", acc.email}, {"status", acc.accessibility}});
    }
    return json_reply(200, {{"costs", {{"month", dollars(total)}}},
                            {"business", {{"accounts", accounts_.size()}, {"workspaces", workspaces_.size()}}},
                            {"promos", promos},
                            {"cancellations", json::Value::array()},
                            {"accessMembers", members}});
  }
  if (r.method != "POST") return not_found(r);
  if (seg.size() == 2 && seg[1] == "promos") {
    if (!body || !body->is_object()) return refuse(r, 400, "Invalid promotion", "the promotion is not an object");
    auto code = string_member(body, "code");
    if (!code || code->empty()) return error_reply(400, "A promotion needs a code.");
    // The body is kept whole: the overview lists it as sent, and redemption reads its "amount".
    // Posting a code again replaces the promotion, but accounts that already redeemed the code
    // stay barred from it.
    promos_[*code] = *body;
    return json_reply(200, json::Value::object());
  }
  if (seg.size() == 3 && seg[1] == "accessibility" && seg[2] == "revoke") {
    if (auto refused = check_members(r, body, {"userId"})) return *refused;
    const auto* user = member(body, "userId");
    if (!user || !user->is_number_integer()) return invalid(r);
    auto it = accounts_.find(user->get<std::int64_t>());
    if (it == accounts_.end()) return error_reply(404, "No such member.");
    // Applies from whatever state the account is in, and is what makes a later application through
    // /me/accessibility answer 403.
    it->second.accessibility = "revoked";
    return json_reply(200, json::Value::object());
  }
  return not_found(r);
}

}  // namespace pelimo::standin
