/*
 * Works out the launch line of the running executable and checks it against, or writes it into,
 * Claude Desktop's JSON configuration. Both commands start from launch() and claude_config();
 * mcp_setup only reads and reports, while mcp_connect_claude merges one entry and replaces the
 * file. Nothing is cached between calls, so an answer reflects the disk at that moment. An
 * existing file that can't be read or parsed is left in place.
 */
#include "mcp/claude.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <unicode/unistr.h>

#include "notes/folder.h"

namespace pelimo::mcp {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_READABLE = "Claude Desktop's settings file couldn't be read, so it was left as is.";

// Linux paths may hold any bytes, while JSON text has to be valid Unicode.
std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);  // ill-formed bytes become U+FFFD
  return out;
}

// Shared by the snippet and the written entry, so both show the same launch line.
json::Value server_entry(const Launch& l) { return {{"args", l.args}, {"command", l.command}}; }

// The parsed configuration, or nothing when the text is not JSON. A repeated
// key keeps its last value, as JSON readers commonly do.
std::optional<json::Value> parse_config(const std::string& text) {
  auto parsed = json::parse(text, {.last_key_wins = true});
  if (!parsed) return std::nullopt;
  // Any JSON value is accepted here, even `[]` or `3`, so callers must check for an object
  // themselves.
  return std::move(parsed).value();
}

// "mcpServers"."pelimo"."command" when it is a text.
std::optional<std::string> registered_command(const json::Value& config) {
  // Walks down by pointer without copying. With {"mcpServers": {"pelimo": 3}} the walk reaches 3,
  // which is no object, and stops before looking for "command".
  const json::Value* v = &config;
  for (const char* key : {"mcpServers", "pelimo", "command"}) {
    if (!v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end()) return std::nullopt;
    v = &*it;
  }
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool is_folder(const fs::path& p) {
  // The error code overload makes a missing or inaccessible path answer false instead of throwing.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

Result<Launch> launch(const fs::path& config_dir) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message());
  return Launch{lossy_utf8(exe.native()), {"--mcp", "--data", lossy_utf8(config_dir.native())}};
}

fs::path app_data_base() {
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".config";
}

std::optional<fs::path> claude_config() {
  const fs::path base = app_data_base();
  if (base.empty()) return std::nullopt;
  return base / "Claude" / "claude_desktop_config.json";
}

std::string snippet(const Launch& l) {
  return json::pretty(json::Value{{"mcpServers", {{"pelimo", server_entry(l)}}}});
}

app::Answer mcp_setup(const fs::path& config_dir) {
  auto line = launch(config_dir);
  if (!line) return line.error();
  const auto config = claude_config();
  // The folder alone counts as installed; the configuration file may not exist yet.
  const bool installed = config && config->has_parent_path() && is_folder(config->parent_path());
  bool connected = false;
  if (config) {
    if (auto text = notes::read_utf8_file(*config)) {
      // Only the command is compared, not the arguments. A missing entry is an empty optional,
      // which never equals the text, and an entry naming "/old/app" is not connected when
      // "/new/app" runs.
      if (auto value = parse_config(*text)) connected = registered_command(*value) == line->command;
    }
  }
  json::Ordered answer;
  answer["claudeConnected"] = connected;
  answer["claudeInstalled"] = installed;
  answer["snippet"] = snippet(*line);
  return answer;
}

app::Answer mcp_connect_claude(const fs::path& config_dir) {
  auto line = launch(config_dir);
  if (!line) return line.error();
  const auto config = claude_config();
  if (!config || !config->has_parent_path()) return Error("Couldn't find Claude Desktop's settings.");
  if (!is_folder(config->parent_path())) return Error("Claude Desktop isn't installed on this PC.");

  // These defaults serve a first registration, when there is no file yet: an empty object and mode
  // 0644.
  json::Value settings = json::Value::object();
  unsigned mode = 0644;
  int err = 0;
  if (auto text = notes::read_utf8_file(*config, &err)) {
    // The previous text is kept whatever happens next; a failed backup does not stop the registration.
    (void)notes::write_file(fs::path(config->native() + ".bak"), *text);
    auto parsed = parse_config(*text);
    if (!parsed || !parsed->is_object()) return Error(NOT_READABLE);
    settings = std::move(*parsed);
    struct stat st {};
    // The mask drops the file type and keeps the permission bits, so 0100600 becomes 0600 and a
    // private file stays private after the replacement.
    if (::stat(config->c_str(), &st) == 0) mode = st.st_mode & 07777;
  } else if (err != ENOENT) {
    // Only a missing file may start from empty settings. After any other read error, writing would
    // discard settings that exist but couldn't be seen.
    return Error(NOT_READABLE);
  }

  // Other servers and top-level keys are kept. A "mcpServers" that isn't an object, such as null,
  // is replaced, and an earlier "pelimo" entry is overwritten whole, including keys added by hand.
  auto servers = settings.find("mcpServers");
  if (servers == settings.end() || !servers->is_object()) settings["mcpServers"] = json::Value::object();
  settings["mcpServers"]["pelimo"] = server_entry(*line);

  // Written whole beside the file and renamed over it: Claude Desktop never
  // reads a half-written configuration.
  auto written = notes::replace_file(*config, fs::path(config->native() + ".tmp"), json::pretty(settings), mode);
  if (!written) return written.error();
  return json::Ordered();
}

}  // namespace pelimo::mcp
