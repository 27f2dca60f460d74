/*
 * Sorts a label by substring search in its lower-cased form. category takes the first group that
 * matches; usage_kind runs the same search and tries the search-engine words only when no group
 * matched.
 */
#include "text/categories.h"

#include <initializer_list>
#include <string>

#include "util/unicode.h"

namespace pelimo::style {

namespace {
struct Group {
  std::string_view category;
  std::initializer_list<std::string_view> words;
};

// Tested in this order: an AI prompt in a terminal is a prompt, not code.
const Group kGroups[] = {
    {"prompt", {"claude", "chatgpt", "gemini", "perplexity", "copilot", "grok", "codex", "aider"}},
    {"email", {"outlook", "olk", "thunderbird", "mail", "superhuman"}},
    {"chat", {"slack", "discord", "teams", "whatsapp", "telegram", "signal", "messenger"}},
    {"notes", {"onenote", "evernote", "obsidian", "google keep", "joplin", "logseq", "notes"}},
    {"code",
     {"code", "cursor", "windsurf", "zed", "idea", "pycharm", "terminal", "powershell", "cmd", "wezterm",
      "alacritty"}},
    {"docs", {"word", "docs", "notion"}},
};

constexpr std::string_view kSearchWords[] = {"google",       "bing",      "duckduckgo", "ecosia",
                                             "brave search", "startpage", "search"};

// Words also match inside longer ones: "gmail" contains "mail" and gives "email". Table words must
// therefore be lower-case, and short ones catch more than their own application.
std::string_view category_of_lowered(std::string_view lowered) {
  for (const Group& g : kGroups)
    for (std::string_view w : g.words)
      if (lowered.find(w) != std::string_view::npos) return g.category;
  return "other";
}
}  // namespace

// The lowered text is gone after this statement, but the result points to a string literal, so it
// stays valid.
std::string_view category(std::string_view label) { return category_of_lowered(text::lower(label)); }

std::string_view usage_kind(std::string_view label) {
  const std::string lowered = text::lower(label);
  const std::string_view kind = category_of_lowered(lowered);
  if (kind != "other") return kind;
  // "Firefox (DuckDuckGo)" gets here and becomes "search"; "Google Docs" does not, as "docs" has
  // already matched.
  for (std::string_view w : kSearchWords)
    if (lowered.find(w) != std::string::npos) return "search";
  return "other";
}

}  // namespace pelimo::style
