/*
 * Checks known_site(), which takes an app name and a window title and answers the site or coding
 * agent the title shows, or nothing. One table covers browser titles, terminal titles and near
 * misses, and a null site in a row means that no answer is expected.
 */
#include <gtest/gtest.h>

#include "text/sites.h"

namespace pelimo::sites {
namespace {

// Titles are cut at separators and later parts win: "Slack - Notes - Notion" gives Notion, while
// "Notion - Slack - random text" falls back to Slack because its last part is unknown. A part has
// to match as a whole, so "Mailbox" and "(3) Slack" give nothing. In a terminal an agent's name
// may stand anywhere in the title, and its place there does not decide: "codex and claude code"
// gives Claude Code.
TEST(KnownSite, Table) {
  struct Case {
    const char* app;
    const char* title;
    const char* site;  // nullptr: none
  };
  const Case cases[] = {
      {"Google Chrome", "Inbox - Gmail", "Gmail"},
      {"Google Chrome", "Project plan \u2013 Google Docs", "Google Docs"},
      {"Google Chrome", "general | Slack", "Slack"},
      {"Google Chrome", "Slack - Notes - Notion", "Notion"},
      {"Google Chrome", "Notion - Slack - random text", "Slack"},
      {"Google Chrome", "\u25cf Slack", "Slack"},
      {"Google Chrome", "(3) Slack", nullptr},
      {"Google Chrome", "Inbox - iCloud Mail", "Mail"},
      {"Safari", "mail", "Mail"},
      {"Safari", "Mailbox", nullptr},
      {"Safari", "Slack-bot docs", nullptr},
      {"Safari", "MICROSOFT TEAMS", "Microsoft Teams"},
      {"Safari", "Réunion \u2014 Google Meet", "Google Meet"},
      {"Safari", "Caf\u00e9 - Sl\u00c1ck", nullptr},  // non-ASCII letters compare exactly
      {"Safari", "Slack - - a", "Slack"},               // split left to right: "Slack", "- a"
      {"Safari", "a - \u00bb Slack", "Slack"},          // a leading mark is dropped
      {"iTerm2", "Claude Code \u2014 my-project", "Claude Code"},
      {"Warp", "aider --model x", "Aider"},
      {"Terminal", "zsh", nullptr},
      {"Terminal", "codex and claude code", "Claude Code"},
      {"TERMINAL", "GEMINI CLI", "Gemini CLI"},
      {"Google Chrome", "Claude Code docs", nullptr},  // agents only in terminals
      {"Terminal", "Claude - Slack", "Slack"},         // no agent: sites as usual
      {"te", "claude code", nullptr},
      {"Konsole", "~/src : claude code", "Claude Code"},  // Linux terminal emulators
      {"GNOME Terminal", "aider --model x", "Aider"},
      {"Xfce Terminal", "codex", "Codex"},
      {"XTerm", "gemini cli", "Gemini CLI"},
      {"Tilix", "Claude Code", "Claude Code"},
      {"Terminator", "Codex", "Codex"},
      {"Firefox", "codex", nullptr},
      {"Google Chrome", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto site = known_site(c.app, c.title);
    // Null rows are handled apart because comparing the answer with a null char pointer would read
    // through that pointer.
    if (c.site == nullptr) {
      EXPECT_FALSE(site) << c.app << " / " << c.title << " -> " << site.value_or("");
    } else {
      EXPECT_EQ(site, c.site) << c.app << " / " << c.title;
    }
  }
}

}  // namespace
}  // namespace pelimo::sites
