/*
 * Checks how listen_address turns an HTTP origin into the parts needed to open the socket, and
 * which bytes valid_header_value lets into a header.
 */
#include <gtest/gtest.h>

#include "cloud/stream/connection.h"

namespace pelimo::cloud::stream {
namespace {

TEST(ListenAddress, TheOriginWithWsForHttpFollowedByTheSocketPath) {
  struct Case {
    std::string origin;
    bool secure;
    std::string host, port, host_header, target;
  };
  for (const auto& c : {
           Case{"http://127.0.0.1:8787", false, "127.0.0.1", "8787", "127.0.0.1:8787", "/v1/listen"},
           Case{"https://api.example.com", true, "api.example.com", "443", "api.example.com", "/v1/listen"},
           Case{"http://example.com", false, "example.com", "80", "example.com", "/v1/listen"},
           Case{"http://[::1]:9000/base", false, "::1", "9000", "[::1]:9000", "/base/v1/listen"},
       }) {
    auto a = listen_address(c.origin);
    ASSERT_TRUE(a.ok()) << c.origin;
    EXPECT_EQ(a->secure, c.secure) << c.origin;
    EXPECT_EQ(a->host, c.host) << c.origin;
    EXPECT_EQ(a->port, c.port) << c.origin;
    EXPECT_EQ(a->host_header, c.host_header) << c.origin;
    EXPECT_EQ(a->target, c.target) << c.origin;
  }
  // A foreign scheme, no scheme, and a port without a host.
  for (const char* bad : {"ftp://example.com", "example.com", "http://:80"}) EXPECT_FALSE(listen_address(bad).ok()) << bad;
}

TEST(ListenAddress, TokensThatCannotBeHeaderValues) {
  EXPECT_TRUE(valid_header_value("abc.DEF-123\t~"));
  // Bytes from 0x80 up pass, here a UTF-8 letter.
  EXPECT_TRUE(valid_header_value("caf\xc3\xa9"));
  // A line break would end the header early; DEL and other control bytes are refused too, with tab
  // the exception above.
  for (const char* bad : {"a\nb", "a\rb", "a\x7f", "\x01"}) EXPECT_FALSE(valid_header_value(bad)) << bad;
}

}  // namespace
}  // namespace pelimo::cloud::stream
