#pragma once
// The stand-in's service: accounts, sign-in, balances, workspaces, the
// dictation calls, notes sessions, shares and hosted meetings, all in memory.
// Runs on one thread; nothing here locks.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "http_types.h"
#include "problems.h"

namespace pelimo::standin {

struct Account {
  std::int64_t id = 0;
  std::string email;
  bool owner = false;
  std::int64_t balance = 0;     // millionths of a dollar
  std::int64_t month_spent = 0;  // millionths of a dollar
  json::Value monthly = nullptr;        // {"amount", "renews", "pausedUntil"} or null
  std::string accessibility = "open";   // "open", "pending", "active", "revoked"
  json::Value last_stats = nullptr;     // the last usage report received
  std::string hosting = "none";         // "none", "active", "ended"
  std::map<std::uint64_t, json::Value> meetings;  // id -> {"meeting", "updatedAt", "deleted"}
  std::set<std::string> redeemed;
};

struct Login {
  std::string email;
  std::string code;
  std::string link_token;
  bool confirmed = false;
};

struct Workspace {
  std::uint64_t id = 0;
  std::string name;
  std::int64_t balance = 0;  // millionths
  std::map<std::int64_t, std::string> members;  // account id -> role
  std::map<std::int64_t, json::Value> limits;    // account id -> millionths or null
  std::set<std::string> invites;                 // e-mail addresses
  std::map<std::string, std::string> invite_tokens;  // token -> e-mail
  std::map<std::uint64_t, json::Value> notes;
  std::map<std::uint64_t, json::Value> resources;
  json::Value billing = json::Value::array();
};

struct NotesSession {
  std::int64_t account = 0;
  std::string kind;
  double seconds = 0;  // audio received, per channel 0
  bool finished = false;
  json::Value opened = nullptr;  // the body that opened the session
  json::Value uploads = json::Value::array();  // {chunk, channel, seconds, samples, sound}
};

class Service {
 public:
  // `origin` is the stand-in's own address; sign-in links point at it.
  // Every request refused for its shape goes to `problems` (when given).
  explicit Service(std::string origin, Problems* problems = nullptr);

  Reply handle(const Request& request);
  void reset();

  // Pending sign-ins for the control routes: [{loginId, email, code, link}].
  json::Value logins() const;
  // Makes (or finds) an account and a session for it; answers the token.
  std::string open_session(const std::string& email, std::optional<std::int64_t> balance, bool owner);
  json::Value accounts() const;
  // The utterances that uploads of one chunk and channel answer, in place of
  // the one line per chunk with sound: [{chunk, channel, lines}]. The
  // sentence says what is wrong with the script.
  std::optional<std::string> script_notes(const json::Value& entries);
  // The notes sessions opened since the last reset, oldest first.
  json::Value notes_sessions() const;
  // Whether the token is a session the service handed out.
  bool has_session(const std::string& token) const { return sessions_.contains(token); }

 private:
  Reply auth(const Request& r, const std::vector<std::string>& seg);
  Reply me(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply billing(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply admin(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply workspaces(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply dictation(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply notes(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply shares(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply hosting(const Request& r, Account& a, const std::vector<std::string>& seg);
  Reply meetings(const Request& r, Account& a, const std::vector<std::string>& seg);

  // Refusals of a request's shape, each logged as a problem
  // (service_checks.cpp): what is sent regardless of the route (bodies and
  // their types, the headers "/me" must carry), then the workspace header
  // of "/me" and the "/v1/" routes.
  std::optional<Reply> check_shape(const Request& r);
  std::optional<Reply> check_workspace(const Request& r, const Account& a);
  // A JSON body that must be an object with exactly these members, no more
  // and no fewer, as the route's endpoint table fixes them; `sentence` is
  // the route's answer to a malformed body.
  std::optional<Reply> check_members(const Request& r, const std::optional<json::Value>& body,
                                     std::initializer_list<const char*> keys,
                                     std::string_view sentence = "Invalid request");
  Reply refuse(const Request& r, unsigned status, std::string_view sentence, std::string problem);
  Reply invalid(const Request& r) { return refuse(r, 400, "Invalid request", "a body member is missing or of the wrong type"); }
  Reply not_found(const Request& r) { return refuse(r, 404, "Not found", "no such route"); }
  Reply not_allowed(const Request& r) { return refuse(r, 405, "Method not allowed", "the route takes another method"); }

  Account* session_account(const Request& r);
  Account& account_for(const std::string& email, bool* created);
  // The workspace named by "X-Workspace-Id" when the account belongs to it.
  Workspace* header_workspace(const Request& r, const Account& a);
  // Charges the workspace of the request, else the account; answers the balance after.
  std::int64_t charge(const Request& r, Account& a, std::int64_t cost);
  json::Value account_json(const Request& r, const Account& a);
  json::Value workspace_state(const Workspace& w, const Account& a) const;
  std::string random_hex(std::size_t bytes);
  std::string checkout_url();

  std::string origin_;
  Problems* problems_ = nullptr;
  std::mt19937_64 rng_;
  std::int64_t next_account_ = 1;
  std::uint64_t next_workspace_ = 1;
  std::uint64_t next_item_ = 1;
  std::uint64_t next_turn_ = 1;
  std::map<std::int64_t, Account> accounts_;
  std::map<std::string, std::int64_t> by_email_;
  std::map<std::string, std::int64_t> sessions_;  // token -> account
  std::map<std::string, Login> logins_;           // loginId -> attempt
  std::map<std::uint64_t, Workspace> workspaces_;
  std::map<std::string, NotesSession> notes_sessions_;
  std::vector<std::string> notes_order_;          // session ids as opened
  std::map<std::pair<std::uint64_t, std::uint64_t>, json::Value> notes_script_;  // (chunk, channel) -> lines
  std::set<std::string> permits_;
  std::map<std::string, std::string> shares_;      // id -> blob
  std::map<std::string, json::Value> promos_;      // code -> promo
};

}  // namespace pelimo::standin
