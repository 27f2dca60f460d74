#pragma once
// A test suite against one stand-in service: started once for the suite,
// reset before each test, with a signed-in session in the keychain. Each
// test's TearDown runs `standin->expect_no_refusals()`.
#include <memory>
#include <optional>
#include <string>

#include "cloud/rest/http_client.h"
#include "standin_process.h"
#include "support.h"

namespace pelimo::testing {

class SignedInAtStandin : public KeychainTest {
 protected:
  static void SetUpTestSuite() { standin = new StandinProcess(PELIMO_STANDIN); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }

  // Resets the stand-in and signs `email` in; answers a client of the
  // stand-in that gives `zone` as the local time zone.
  std::shared_ptr<cloud::HttpClient> sign_in(const std::string& email, std::string zone) {
    KeychainTest::SetUp();
    standin->reset();
    const auto token = standin->post("/__control/sessions", {{"email", email}})["token"];
    keychain->seed("Pelimo", "session", token.get<std::string>());
    cloud::HttpClient::Options o;
    o.api_origin = standin->origin();
    o.time_zone = [zone = std::move(zone)] { return std::optional<std::string>(zone); };
    return std::make_shared<cloud::HttpClient>(std::move(o));
  }

  static inline StandinProcess* standin = nullptr;
};

}  // namespace pelimo::testing
