#pragma once
// Test helpers for the service client: a recording HTTP client that answers
// from a script, an in-memory keychain installed for the test, and a way to
// run one awaitable to its end (run_awaitable.h).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/core/keychain.h"
#include "app/core/workspace.h"
#include "cloud/rest/http_client.h"
#include "platform/secret/memory_keychain.h"
#include "support/run_awaitable.h"

namespace pelimo::testing {

class FakeHttpClient : public cloud::HttpClient {
 public:
  explicit FakeHttpClient(std::optional<std::string> zone = "Europe/Berlin")
      : HttpClient(Options{"https://api.test", std::chrono::seconds(20), std::chrono::seconds(90),
                           [zone] { return zone; }}) {}

  // Answers the next request with this status and body.
  void answer(std::uint16_t status, std::string body) {
    answers_.emplace_back(cloud::HttpResponse{status, std::move(body), true});
  }
  // Answers the next request with a transport failure.
  void fail(std::string why) { answers_.push_back(Error(std::move(why))); }

  std::vector<cloud::HttpRequest> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 protected:
  void start(cloud::HttpRequest request, Done done) override {
    cloud::HttpOutcome outcome = cloud::HttpResponse{200, "{}", true};
    {
      std::lock_guard lock(mu_);
      sent_.push_back(std::move(request));
      if (!answers_.empty()) {
        outcome = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    done(std::move(outcome));
  }

 private:
  mutable std::mutex mu_;
  std::vector<cloud::HttpRequest> sent_;
  std::deque<cloud::HttpOutcome> answers_;
};

// Installs a fresh in-memory keychain and resets the workspace for each test.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain = std::make_shared<platform::MemoryKeychain>();
    settings::install_keychain(keychain);
    cloud::WORKSPACE.store(0);
  }
  void TearDown() override {
    settings::install_keychain(nullptr);
    cloud::WORKSPACE.store(0);
  }
  std::optional<std::string> stored(std::string_view account) const { return keychain->peek("Pelimo", account); }

  std::shared_ptr<platform::MemoryKeychain> keychain;
};

}  // namespace pelimo::testing
