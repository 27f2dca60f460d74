/*
 * Runs category() and usage_kind() over one list of app labels and compares both answers. In these
 * rows the two differ only where the category is "other" and the kind is "search", as for plain
 * "Google Chrome".
 */
#include <gtest/gtest.h>

#include "text/categories.h"

namespace pelimo::style {
namespace {

// A name in parentheses outweighs the app before it: "Terminal" alone is code, with "(Claude
// Code)" it is prompt. Rows such as "Password Manager", which holds the letters "word" and is
// expected as docs, fix the present matching, so a stricter match would change them.
TEST(Category, Table) {
  struct Case {
    const char* label;
    const char* category;
    const char* kind;
  };
  const Case cases[] = {
      {"Terminal (Claude Code)", "prompt", "prompt"},
      {"Terminal", "code", "code"},
      {"Google Chrome (Gmail)", "email", "email"},
      {"Google Chrome (Google Docs)", "docs", "docs"},
      {"Google Chrome (Notion)", "docs", "docs"},
      {"Google Chrome (Slack)", "chat", "chat"},
      {"Google Chrome", "other", "search"},
      {"Google Chrome (Google Meet)", "other", "search"},
      {"Firefox (DuckDuckGo)", "other", "search"},
      {"Brave Search", "other", "search"},
      {"Brave", "other", "other"},
      {"Safari", "other", "other"},
      {"Microsoft Outlook", "email", "email"},
      {"Microsoft Teams", "chat", "chat"},
      {"Microsoft OneNote", "notes", "notes"},
      {"Microsoft Word", "docs", "docs"},
      {"Visual Studio Code", "code", "code"},
      {"Xcode", "code", "code"},
      {"Notes", "notes", "notes"},
      {"Mail", "email", "email"},
      {"Messages", "other", "other"},
      {"Password Manager", "docs", "docs"},
      {"Blazed Browser", "code", "code"},
      {"Sized Notes", "notes", "notes"},
      {"SLACK", "chat", "chat"},
      {"\u00c9DITEUR CODE", "code", "code"},
      {"Google \u212Aeep", "notes", "notes"},  // the Kelvin sign lowers to "k"
      {"", "other", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(category(c.label), c.category) << c.label;
    EXPECT_EQ(usage_kind(c.label), c.kind) << c.label;
  }
}

}  // namespace
}  // namespace pelimo::style
