/*
 * Checks both base64 forms: the padded one by encoding, decoding and comparing, and the URL-safe
 * one without padding. Each also has a list of malformed texts that decoding must refuse.
 */
#include <gtest/gtest.h>

#include "util/base64.h"

namespace pelimo::base64 {
namespace {

TEST(Base64, RoundTripAndRejects) {
  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(encode(plain), coded);
    auto d = decode(coded);
    ASSERT_TRUE(d.has_value()) << coded;
    EXPECT_EQ(std::string(d->begin(), d->end()), plain);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9", "Zm=v"}) EXPECT_FALSE(decode(bad).has_value()) << bad;
}

TEST(Base64, UrlSafeWithoutPadding) {
  // These bytes reach both special characters: fb ff bf splits into the values 62, 63, 62, 63,
  // giving "-_-_", and 01 becomes "AQ".
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf, 0x01};
  EXPECT_EQ(encode_url(bytes, 4), "-_-_AQ");
  EXPECT_EQ(encode_url(bytes, 0), "");
  auto d = decode_url("-_-_AQ");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, std::vector<std::uint8_t>(bytes, bytes + 4));
  for (const char* bad : {"-_-_AQ==", "+/+/AQ", "A", "AB=C", "AQ.x"}) EXPECT_FALSE(decode_url(bad).has_value()) << bad;
}

}  // namespace
}  // namespace pelimo::base64
