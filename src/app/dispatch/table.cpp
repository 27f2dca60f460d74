/*
 * Holds the fixed list of commands and answers lookups and the JSON export from it. The rows refer
 * to the argument lists above them and to string literals, all of which last as long as the
 * program, so callers may keep the pointers and names they get; the dispatcher uses the names as
 * its handler keys. The same rows decide how a call is checked, on which thread it runs and which
 * registrations are accepted, so a change here must be matched by the handler's registration and
 * by the pages that send the keys.
 */
#include "app/dispatch/table.h"

#include <array>

namespace pelimo::app {
namespace {

using enum ArgType;
// A Main handler runs inside the dispatch call and holds the caller up until it returns; a Runtime
// handler is spawned as a coroutine. Changing a row from one to the other makes its old
// registration throw.
constexpr Thread M = Thread::Main;
constexpr Thread R = Thread::Runtime;

// Argument lists shared by several commands.
constexpr ArgSpec ID_U64[] = {{"id", U64}};
// A shared list ties its commands together: a change to this one alters both local_download and
// local_remove.
constexpr ArgSpec ID_TEXT[] = {{"id", Text}};
constexpr ArgSpec CODE[] = {{"code", Text}};
constexpr ArgSpec ACTION[] = {{"action", Text}};
constexpr ArgSpec URL[] = {{"url", Text}};
constexpr ArgSpec PROVIDER[] = {{"provider", Text}};
constexpr ArgSpec TEMPLATE[] = {{"template", Json}};
constexpr ArgSpec LOGIN_ID[] = {{"loginId", Text}};

constexpr ArgSpec SAVE_SETTINGS[] = {{"settings", Json}};
// The third value marks the argument optional. Left out or sent as null, "at" reaches the handler
// as null; without the mark, a call lacking it would be refused.
constexpr ArgSpec DELETE_HISTORY[] = {{"at", U64, true}};
constexpr ArgSpec UNDO_LEARNED[] = {{"word", Text}};
constexpr ArgSpec REMOVE_STYLE_RULE[] = {{"key", Text}};
constexpr ArgSpec SET_LAUNCH_AT_LOGIN[] = {{"enabled", Bool}};
// The order here decides which failure is reported: a call with neither key is told that "vk" is
// missing, and "down" is not reached.
constexpr ArgSpec WINDOW_KEY[] = {{"vk", U32}, {"down", Bool}};
constexpr ArgSpec CAPTURE_SHORTCUT[] = {{"start", Bool}};
constexpr ArgSpec SET_SHORTCUT[] = {{"action", Text}, {"keys", ListU32}};
constexpr ArgSpec START_LOGIN[] = {{"email", Text}};
constexpr ArgSpec SUBMIT_CODE[] = {{"loginId", Text}, {"code", Text}};
constexpr ArgSpec ADD_CREDIT[] = {{"amount", U32}, {"monthly", Bool}};
constexpr ArgSpec CHANGE_MONTHLY[] = {{"action", Text}, {"reason", Text}, {"details", Text}};
constexpr ArgSpec JOIN_ACCESSIBILITY[] = {{"reason", Text}, {"note", Text}};
constexpr ArgSpec REVOKE_ACCESSIBILITY[] = {{"userId", I64}};
// Json lets any value through, null included, so the handler has to check the record's form
// itself; invalid_arg words its refusal like the dispatcher's.
constexpr ArgSpec CREATE_PROMO[] = {{"promo", Json}};
constexpr ArgSpec WORKSPACE_REQUEST[] = {{"path", Text}, {"method", Text}, {"body", Json, true}};
constexpr ArgSpec NOTES_START[] = {{"kind", Text}};
constexpr ArgSpec NOTES_STOP[] = {{"template", Json}, {"context", Json, true}};
constexpr ArgSpec NOTES_KEEP[] = {{"id", U64}, {"keep", Bool}};
constexpr ArgSpec NOTES_ASK[] = {{"id", U64}, {"question", Text}};
constexpr ArgSpec NOTES_REWRITE[] = {{"id", U64}, {"template", Json}};
constexpr ArgSpec NOTES_SHARE[] = {{"id", U64}, {"transcript", Bool}};
constexpr ArgSpec CALENDAR_UPCOMING[] = {{"hours", U32, true}};
constexpr ArgSpec CONNECT_ICLOUD[] = {{"email", Text}, {"password", Text}};

// With an empty list take_args returns an empty object, whatever the page sent.
constexpr std::span<const ArgSpec> NO_ARGS{};

// Commands that never touch the shared state may run before it exists.
constexpr bool STATELESS = false;

// The size must follow the rows. One row too many does not compile, but one too few leaves a
// nameless entry at the end that would be exported and found under an empty name. A row that omits
// the last value needs the shared state.
const std::array<CommandSpec, 65> TABLE = {{
    // Application core
    {"get_state", R, NO_ARGS},
    {"save_settings", M, SAVE_SETTINGS},
    {"reset_usage", M, NO_ARGS},
    {"delete_history", M, DELETE_HISTORY},
    {"undo_learned", M, UNDO_LEARNED},
    {"remove_style_rule", M, REMOVE_STYLE_RULE},
    {"set_launch_at_login", R, SET_LAUNCH_AT_LOGIN},
    {"bring_to_front", M, NO_ARGS, STATELESS},
    {"install_update", M, NO_ARGS},
    {"request_microphone", M, NO_ARGS, STATELESS},
    {"microphone_status", M, NO_ARGS, STATELESS},
    {"accessibility_status", M, NO_ARGS, STATELESS},
    {"open_accessibility", M, NO_ARGS, STATELESS},
    // Shortcuts and audio
    {"window_key", M, WINDOW_KEY, STATELESS},
    {"capture_shortcut", M, CAPTURE_SHORTCUT, STATELESS},
    {"set_shortcut", M, SET_SHORTCUT},
    {"reset_shortcuts", M, NO_ARGS},
    {"list_mics", R, NO_ARGS, STATELESS},
    // Service account, credit and workspaces
    {"cloud_start_login", R, START_LOGIN},
    {"cloud_submit_code", R, SUBMIT_CODE},
    {"cloud_poll_login", R, LOGIN_ID},
    {"cloud_account", R, NO_ARGS},
    {"cloud_logout", R, NO_ARGS},
    {"cloud_add_credit", R, ADD_CREDIT},
    {"cloud_change_monthly", R, CHANGE_MONTHLY},
    {"cloud_redeem_code", R, CODE},
    {"cloud_join_accessibility", R, JOIN_ACCESSIBILITY},
    {"cloud_revoke_accessibility", R, REVOKE_ACCESSIBILITY},
    {"cloud_owner_overview", R, NO_ARGS},
    {"cloud_create_promo", R, CREATE_PROMO},
    {"workspace_open_payment", M, URL},
    {"workspace_select", R, ID_U64},
    {"workspace_request", R, WORKSPACE_REQUEST},
    // Dictation and on-device models
    {"quick_action", R, ACTION},
    {"local_download", R, ID_TEXT},
    {"local_remove", M, ID_TEXT},
    // Meeting notes
    {"notes_start", R, NOTES_START},
    {"notes_stop", R, NOTES_STOP},
    {"notes_status", M, NO_ARGS},
    {"notes_list", M, NO_ARGS},
    {"notes_get", M, ID_U64},
    {"notes_keep", M, NOTES_KEEP},
    {"notes_delete", M, ID_U64},
    {"notes_export", M, ID_U64},
    {"notes_export_all", M, NO_ARGS},
    {"notes_import", R, TEMPLATE},
    {"notes_import_stop", M, NO_ARGS},
    {"notes_ask", R, NOTES_ASK},
    {"notes_rewrite", R, NOTES_REWRITE},
    {"notes_share", R, NOTES_SHARE},
    {"notes_unshare", R, ID_U64},
    {"notes_sync", R, NO_ARGS},
    {"hosting_status", R, NO_ARGS},
    {"hosting_action", R, ACTION},
    // Meetings and calendar
    {"meeting_pending", M, NO_ARGS},
    {"meeting_take", M, ID_U64},
    {"meeting_dismiss", M, ID_U64},
    {"calendar_status", M, NO_ARGS},
    {"calendar_upcoming", R, CALENDAR_UPCOMING},
    {"calendar_connect", R, PROVIDER},
    {"calendar_connect_icloud", R, CONNECT_ICLOUD},
    {"calendar_disconnect", M, PROVIDER},
    {"calendar_open", M, URL},
    // MCP
    {"mcp_setup", M, NO_ARGS},
    {"mcp_connect_claude", M, NO_ARGS},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return TABLE; }

// Scans from the top, so of two rows with the same name only the first would be found. The pointer
// leads into the table itself and is not owned by the caller.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : TABLE)
    if (c.name == name) return &c;
  return nullptr;
}

// These words appear in the export and in the message for a registration on the wrong thread.
std::string_view to_string(Thread t) { return t == Thread::Main ? "main" : "runtime"; }

std::string_view to_string(ArgType t) {
  switch (t) {
    case Text: return "text";
    case Bool: return "boolean";
    case U32: return "u32";
    case U64: return "u64";
    case I64: return "i64";
    case ListU32: return "list of u32";
    case Json: return "json";
  }
  // Reached only by a value outside the enumeration, since the switch covers each named type.
  return "json";
}

json::Ordered command_table_json() {
  json::Ordered out = json::Ordered::array();
  for (const auto& c : TABLE) {
    // Started afresh for each command and as an array, so a command without arguments exports an
    // empty list.
    json::Ordered args = json::Ordered::array();
    for (const auto& a : c.args)
      args.push_back({{"key", a.key}, {"type", to_string(a.type)}, {"optional", a.optional}});
    // The list is moved into the entry, which is fine because the next round makes its own.
    out.push_back({{"name", c.name}, {"thread", to_string(c.thread)}, {"needsState", c.needs_state},
                   {"args", std::move(args)}});
  }
  return out;
}

}  // namespace pelimo::app
