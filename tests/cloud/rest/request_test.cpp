/*
 * Checks the parts that the cloud calls share: reading an error body, turning a body into JSON,
 * escaping a path segment, the device identifier, and the request itself. The first three are
 * plain functions tested with literal input. The device and request tests run on the keychain
 * fixture, because the identifier is kept there between calls.
 */
#include "cloud/rest/request.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "cloud/rest/device.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

TEST(ApiError, ReadsObjectsWithAStringErrorAndOneStringArrays) {
  // An empty error string is still a sentence and differs from none. Other members beside the
  // error do no harm, but an array must hold exactly one string.
  struct Case {
    const char* body;
    std::optional<std::string> sentence;
  } cases[] = {
      {R"({"error":"Busy"})", "Busy"},
      {R"({"error":"","code":3})", ""},
      {R"(["Busy"])", "Busy"},
      {R"({"error":5})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {R"([5])", std::nullopt},
      {R"("Busy")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_api_error(*json::parse(c.body)), c.sentence) << c.body;
  }
}

TEST(BodyValue, IsNullWhenEmptyNotJsonOrCutShort) {
  EXPECT_TRUE(body_value({200, "", true}).is_null());
  EXPECT_TRUE(body_value({200, "<html>", true}).is_null());
  // The last field says whether the body arrived whole. Text that was cut short gives null even
  // when what is left would parse, and so does an object that repeats a key.
  EXPECT_TRUE(body_value({200, R"({"a":1})", false}).is_null());
  EXPECT_TRUE(body_value({200, R"({"a":1,"a":2})", true}).is_null());
  EXPECT_EQ(body_value({200, R"({"a":1})", true}), (json::Value{{"a", 1}}));
}

TEST(PathSegment, EscapesEverythingButUnreservedBytes) {
  EXPECT_EQ(path_segment("ab-C.9_~"), "ab-C.9_~");
  // Dots are unreserved and stay, while the slash becomes %2F, so the text remains one segment. In
  // the next line the percent sign is escaped as well, and a two-byte character becomes two
  // escapes.
  EXPECT_EQ(path_segment("../x?y#z/w"), "..%2Fx%3Fy%23z%2Fw");
  EXPECT_EQ(path_segment("a b%\xC3\xA9"), "a%20b%25%C3%A9");
}

class DeviceId : public testing::KeychainTest {};

TEST_F(DeviceId, IsMadeOnceAndKept) {
  const std::string first = device_id();
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(stored("device"), first);
  EXPECT_EQ(device_id(), first);
}

TEST_F(DeviceId, AnEmptyStoredItemCountsAsAbsent) {
  keychain->seed("Pelimo", "device", "");
  const std::string id = device_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(stored("device"), id);
}

TEST_F(DeviceId, AKeychainThatRefusesToStoreGivesAFreshIdentifierEachTime) {
  keychain->fail_writes(true);
  // Neither call can store its identifier, so each makes a new one and still returns it instead of
  // failing.
  EXPECT_NE(device_id(), device_id());
}

class Request : public testing::KeychainTest {};

TEST_F(Request, WithoutTimeZoneTheHeaderIsLeftOut) {
  FakeHttpClient client(std::nullopt);
  auto answer = run(request(client, Method::Get, "/v1/x"));
  ASSERT_TRUE(answer.ok());
  const auto sent = client.sent();
  for (const auto& [name, value] : sent.at(0).headers) EXPECT_NE(name, "X-Time-Zone");
}

TEST_F(Request, TheProgramsClientSendsTheZoneTheSystemNames) {
  const char* old = std::getenv("TZ");
  // The value is copied before setenv runs, since the pointer from getenv may not survive the
  // change. None stands for a variable that was not set, which differs from an empty one and is
  // restored by unsetting it.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "America/Sao_Paulo", 1);
  const auto zone = default_options().time_zone();
  // The variable is put back before the check, so a failed check can't leave the changed zone to
  // later tests.
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  EXPECT_EQ(zone, "America/Sao_Paulo");
}

TEST_F(Request, TransportFailureKeepsTheClientErrorAsCause) {
  FakeHttpClient client;
  client.fail("Couldn't connect to server");
  auto answer = run(request(client, Method::Get, "/me"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
  // The sentence is for the user, and the client's own text survives as the cause.
  EXPECT_EQ(answer.error().causes(), std::vector<std::string>{"Couldn't connect to server"});
}

}  // namespace
}  // namespace pelimo::cloud
