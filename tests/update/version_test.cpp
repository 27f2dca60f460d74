/*
 * Checks how version numbers are parsed and ordered, and how the update manifest is read. Both
 * turn text from outside into values and must refuse malformed input rather than guess. The order
 * decides what counts as newer, and the manifest yields the URL and signature for this platform.
 */
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/semver.h"

namespace pelimo::update {
namespace {

TEST(Version, PrecedenceTable) {
  // Each row: a < b.
  const std::pair<const char*, const char*> ordered[] = {
      {"0.2.24", "0.2.25"},          {"0.2.9", "0.2.10"},          {"0.9.0", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},   {"0.2.24", "v0.3.0"},
  };
  // Each pair is compared both ways. The rows cover numbers against text order (9 before 10),
  // pre-releases before their release, and a leading "v", which is accepted.
  for (auto [a, b] : ordered) {
    auto va = parse_version(a), vb = parse_version(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    EXPECT_LT(*va, *vb) << a << " < " << b;
    EXPECT_GT(*vb, *va) << b << " > " << a;
  }
  // Build data after "+" plays no part in the comparison.
  EXPECT_EQ(*parse_version("1.2.3+build.5"), *parse_version("1.2.3"));
  // Refused are missing or extra parts, leading zeros, letters in a number and an empty part after
  // "-" or "+".
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1..3", "1.2.3+"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(Manifest, PicksThisPlatform) {
  // Unknown fields such as "notes" are passed over, and the other platform's entry must not be
  // picked.
  auto ok = read_manifest(
      R"({"version":"0.3.0","notes":"x","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"sig"},"darwin-x86_64":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->version, "0.3.0");
  EXPECT_EQ(ok->url, "http://h/p");
  EXPECT_EQ(ok->signature, "sig");

  // Without an entry for this platform there is no result, and an entry that lacks its signature
  // is refused as well.
  EXPECT_FALSE(read_manifest(R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})").ok());
  EXPECT_FALSE(read_manifest(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u"}}})").ok());
  EXPECT_FALSE(read_manifest(R"({"version":"0.3.0","version":"9.9.9","platforms":{}})").ok());
  EXPECT_FALSE(read_manifest("not json").ok());
}

}  // namespace
}  // namespace pelimo::update
