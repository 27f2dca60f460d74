// The URL parser against the table that Node's URL class wrote
// (tools/url_table/generate.mjs), and the form reader and writer.
#include "util/url.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "util/json.h"

namespace pelimo::url {
namespace {

// The path comes from a macro that has to be defined when this is compiled. A file that cannot be
// opened leaves the text empty, which Value::parse does not accept.
json::Value table() {
  std::ifstream in(PELIMO_URL_TABLE);
  std::stringstream text;
  text << in.rdbuf();
  return json::Value::parse(text.str());
}

TEST(UrlParser, AgreesWithBrowsersOnTheGeneratedTable) {
  const json::Value rows = table();
  // Without this a table that came out nearly empty would pass, since the loop would have little
  // to check.
  ASSERT_GT(rows.size(), 400u);
  for (const auto& row : rows) {
    const std::string input = row["input"].get<std::string>();
    std::optional<Url> base;
    if (row.contains("base")) {
      base = parse(row["base"].get<std::string>());
      ASSERT_TRUE(base) << "base of " << input;
    }
    const auto got = parse(input, base ? &*base : nullptr);
    const json::Value& want = row["url"];
    SCOPED_TRACE("input: " + input + (base ? " against " + base->href() : ""));
    // A null url in a row means that the input must be refused.
    if (want.is_null()) {
      EXPECT_FALSE(got) << "parsed as " << got->href();
      continue;
    }
    ASSERT_TRUE(got) << "should parse as " << want["href"].get<std::string>();
    EXPECT_EQ(got->href(), want["href"].get<std::string>());
    EXPECT_EQ(got->scheme() + ":", want["protocol"].get<std::string>());
    // A URL with no host is compared as an empty text, so this does not tell a missing host from
    // an empty one.
    EXPECT_EQ(got->host().value_or(""), want["hostname"].get<std::string>());
    EXPECT_EQ(got->path(), want["pathname"].get<std::string>());
  }
}

TEST(UrlForm, EncodesPairsInOrderWithTheFormSet) {
  EXPECT_EQ(form_encode({{"$select", "id,subject"}, {"t", "2024-05-01T09:30:00Z"}, {"r", "http://127.0.0.1:5"}}),
            "%24select=id%2Csubject&t=2024-05-01T09%3A30%3A00Z&r=http%3A%2F%2F127.0.0.1%3A5");
  // A space becomes a plus; the star, hyphen, dot and underscore stay; other characters go out as
  // escaped UTF-8 bytes.
  EXPECT_EQ(form_encode({{"scope", "openid email"}, {"x", "a*b-c._~!'()"}, {"ü", "€"}}),
            "scope=openid+email&x=a*b-c._%7E%21%27%28%29&%C3%BC=%E2%82%AC");
  EXPECT_EQ(form_encode({}), "");
}

TEST(UrlForm, DecodesPairsLikeABrowser) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The empty piece between the two ampersands is dropped, a name without an equals sign gets an
  // empty value, and both code pairs are kept in order.
  EXPECT_EQ(form_decode("code=a%2Fb+c&state=s&&flag&=v&code=2"),
            (Pairs{{"code", "a/b c"}, {"state", "s"}, {"flag", ""}, {"", "v"}, {"code", "2"}}));
  // A broken escape stays as it was written.
  EXPECT_EQ(form_decode("x=%zz%4"), (Pairs{{"x", "%zz%4"}}));
  EXPECT_EQ(form_decode("x=%FF"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(form_decode(""), Pairs{});
}

}  // namespace
}  // namespace pelimo::url
