/*
 * Covers the text that passes between the web pages and the program: which addresses may call
 * commands or be opened, how a call message becomes an id, a name and arguments, and which scripts
 * carry replies and events back. The functions work on plain values, so no web view is needed.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace pelimo::shell::bridge {
namespace {

TEST(Bridge, OnlyTheProgramsOwnPagesMayCallCommands) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"pelimo://app/index.html", true},
      {"pelimo://app/pill.html?x=1#y", true},
      {"pelimo://app/", true},
      {"pelimo://app", false},
      {"pelimo://app.evil.example/index.html", false},
      {"pelimo://apps/index.html", false},
      {"pelimo://evil@app/index.html", false},
      {"http://app/index.html", false},
      {"https://example.com/pelimo://app/", false},
      {"about:blank", false},
      {"data:text/html,<script>x</script>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

// The second argument admits about:blank and nothing else; other outside addresses stay refused
// with it set.
TEST(Bridge, WebViewsStayOnOwnPagesExceptTheDriversBlankPage) {
  EXPECT_TRUE(may_navigate("pelimo://app/index.html", false));
  EXPECT_FALSE(may_navigate("https://example.com/", false));
  EXPECT_FALSE(may_navigate("https://example.com/", true));
  EXPECT_FALSE(may_navigate("about:blank", false));
  EXPECT_TRUE(may_navigate("about:blank", true));
}

TEST(Bridge, ParseCallReadsIdNameAndArguments) {
  auto c = parse_call(R"({"id":7,"cmd":"save_settings","args":{"a":[1,2]}})");
  ASSERT_TRUE(c.ok()) << c.error().chain();
  EXPECT_EQ(c->id, 7u);
  EXPECT_EQ(c->name, "save_settings");
  EXPECT_EQ(c->args, json::Value::parse(R"({"a":[1,2]})"));
  auto no_args = parse_call(R"({"id":1,"cmd":"get_state"})");
  ASSERT_TRUE(no_args.ok());
  // Left-out arguments become an empty object, not null.
  EXPECT_TRUE(no_args->args.is_object() && no_args->args.empty());
}

TEST(Bridge, ParseCallRefusesMalformedMessages) {
  // Besides wrong types and missing fields, this covers a negative id, a key given twice and text
  // after the closing brace.
  for (const char* m : {"", "[]", "null", R"({"cmd":"x"})", R"({"id":-1,"cmd":"x"})", R"({"id":"1","cmd":"x"})",
                        R"({"id":1,"cmd":5})", R"({"id":1,"cmd":"x","id":2})", R"({"id":1,"cmd":"x"} trailing)"})
    EXPECT_FALSE(parse_call(m).ok()) << m;
}

TEST(Bridge, RepliesResolveWithTheValueOrRejectWithTheSentenceAlone) {
  json::Ordered v = json::Ordered::object();
  // "b" is set before "a" and must come out first: the replies are compared as text, so insertion
  // order matters.
  v["b"] = 1;
  v["a"] = "</script>";
  EXPECT_EQ(reply_script(3, app::Answer(v)),
            R"(window.__PELIMO_IPC__&&window.__PELIMO_IPC__.resolve(3,true,{"b":1,"a":"</script>"});)");
  // The context is the sentence meant for the user; "inner cause" must not appear in the script.
  app::Answer failed = Error("inner cause").context("Please sign in to Pelimo again.");
  EXPECT_EQ(reply_script(4, failed),
            R"(window.__PELIMO_IPC__&&window.__PELIMO_IPC__.resolve(4,false,"Please sign in to Pelimo again.");)");
}

TEST(Bridge, EventScriptQuotesTheNameAndCarriesThePayloadAsJson) {
  json::Ordered payload = json::Ordered::object();
  payload["state"] = "listening";
  payload["text"] = "a \"quoted\"\nline";
  EXPECT_EQ(event_script("pill", payload),
            R"(window.__PELIMO_IPC__&&window.__PELIMO_IPC__.dispatch("pill",{"state":"listening","text":"a \"quoted\"\nline"});)");
  // A default-built value is null and is sent as such, so the handler still gets a second
  // argument. The leading && makes the script do nothing on a page without the bridge object.
  EXPECT_EQ(event_script("history-pruned", json::Ordered()),
            R"(window.__PELIMO_IPC__&&window.__PELIMO_IPC__.dispatch("history-pruned",null);)");
}

}  // namespace
}  // namespace pelimo::shell::bridge
