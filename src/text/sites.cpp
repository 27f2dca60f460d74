/*
 * Looks a window title up in fixed tables and returns the table's own spelling, so the result
 * stays valid after the title is gone. known_site searches the whole title for an agent if the
 * application is a terminal, then cuts the title into parts and compares these from the end. A
 * terminal window without an agent goes through the part search too.
 */
#include "text/sites.h"

#include <string>
#include <vector>

#include "util/unicode.h"

namespace pelimo::sites {

namespace {
// Lower-cased application names that start with one of these host terminals
// (or editors with one); the second line holds the usual Linux emulators.
constexpr std::string_view kTerminalPrefixes[] = {
    "windowsterminal", "cmd",    "powershell", "wsl",      "pwsh",  "wezterm", "alacritty", "warp",
    "mintty",          "code",   "cursor",     "terminal", "iterm", "ghostty", "kitty",     "hyper",
    "gnome terminal",  "gnome-terminal", "konsole", "xterm", "uxterm", "tilix", "terminator",
    "xfce terminal",   "xfce4-terminal"};

constexpr std::string_view kAgents[] = {"Claude Code", "Codex", "Gemini CLI", "Aider"};

// Compared with a whole title part, so a name inside a longer phrase does not count.
constexpr std::string_view kSites[] = {
    "Gmail",    "Outlook", "Yahoo Mail", "Proton Mail", "Superhuman",      "Claude",   "ChatGPT",  "Gemini",
    "Perplexity", "Copilot", "Grok",     "Google Docs", "Google Keep",     "Notion",   "OneNote",  "Evernote",
    "Obsidian", "Slack",   "Discord",    "WhatsApp",    "Messenger",       "Microsoft Teams", "LinkedIn",
    "GitHub",   "Linear",  "Jira",       "Google Meet", "Zoom",            "Webex",    "Whereby"};

constexpr std::string_view kSeparator = " - ";

// Folds ASCII letters only, which is enough because the names in kSites are plain ASCII.
bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
  return true;
}

// Only the start has to match, so "cmd.exe" counts as a terminal. The name must already be
// lower-case.
bool is_terminal(std::string_view lowered_app) {
  for (std::string_view prefix : kTerminalPrefixes)
    if (lowered_app.starts_with(prefix)) return true;
  return false;
}

std::optional<std::string_view> agent_in(std::string_view title) {
  const std::string lowered = text::lower(title);
  // Here the name may stand anywhere in the title; if several occur, the order of kAgents decides.
  for (std::string_view agent : kAgents)
    if (lowered.find(text::ascii_lower(agent)) != std::string::npos) return agent;
  return std::nullopt;
}

std::optional<std::string_view> site_of_part(std::string_view part) {
  // Drops leading marks, so "* Slack" is compared as "Slack"; trailing marks stay and prevent a
  // match.
  part = text::trim(text::trim_start_if(text::trim(part), [](char32_t c) { return !text::is_alphanumeric(c); }));
  for (std::string_view site : kSites)
    if (equals_ascii_folded(part, site)) return site;
  const std::string lowered = text::lower(part);
  // Runs after the table, so "Yahoo Mail" keeps its own name while "Work Mail" becomes "Mail". The
  // space is required: "webmail" does not match.
  if (lowered == "mail" || lowered.ends_with(" mail")) return "Mail";
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> known_site(std::string_view app_name, std::string_view title) {
  if (is_terminal(text::lower(app_name)))
    if (auto agent = agent_in(title)) return agent;

  // Dashes and bars count only with a space on both sides, so a hyphenated word is not cut.
  std::string parts = text::replace_all(title, " \u2013 ", kSeparator);
  parts = text::replace_all(parts, " \u2014 ", kSeparator);
  parts = text::replace_all(parts, " | ", kSeparator);

  // The pieces are views into `parts`, which must stay unchanged while they are used. "Inbox |
  // Gmail - Google Chrome" gives three; the last is unknown, so "Gmail" is returned.
  std::vector<std::string_view> split;
  std::string_view rest = parts;
  for (std::size_t cut; (cut = rest.find(kSeparator)) != std::string_view::npos;) {
    split.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + kSeparator.size());
  }
  split.push_back(rest);

  // The last recognised part wins: a browser puts the tab's site name at the end.
  for (auto it = split.rbegin(); it != split.rend(); ++it)
    if (auto site = site_of_part(*it)) return site;
  return std::nullopt;
}

}  // namespace pelimo::sites
