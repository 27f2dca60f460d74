/*
 * Gives each calendar test a fresh keychain and test endpoints, installed process-wide before the
 * test and removed after it. Providers are disconnected at both ends, so that no connection passes
 * from one test to the next. The HTTP client answers within the call that starts a request, and
 * the log reader picks out what was logged after its own construction.
 */
#pragma once
// What the calendar's unit tests share: an HTTP client that answers through a
// function of the request and records what was sent, an in-memory keychain,
// stand-in endpoints; `run` (one awaitable to its end) comes from the service
// client's test support.
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/keychain.h"
#include "cloud/rest/http_client.h"
#include "cloud/rest/support.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/providers.h"
#include "platform/secret/memory_keychain.h"
#include "util/log.h"

namespace pelimo::testing {

// No request leaves the process: each one is recorded and then handed to the current route. The
// mutex guards both the route and the record, so tests may look at them while requests come from
// other threads.
class RoutedHttpClient : public cloud::HttpClient {
 public:
  using Route = std::function<cloud::HttpOutcome(const cloud::HttpRequest&)>;
  RoutedHttpClient()
      : HttpClient(Options{"https://api.test", std::chrono::seconds(20), std::chrono::seconds(90), {}}) {}

  // Applies to requests started from now on; one already under way keeps the route it copied.
  void route(Route r) {
    std::lock_guard lock(mu_);
    route_ = std::move(r);
  }
  // Returns a copy, which later requests don't change.
  std::vector<cloud::HttpRequest> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::size_t count(std::string_view url_prefix) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& r : sent_) n += r.url.starts_with(url_prefix) ? 1 : 0;
    return n;
  }

 protected:
  // The route is copied and then called without the lock. A route or callback can therefore use
  // `count`, `sent` or start another request, which would deadlock if the mutex were still held.
  void start(cloud::HttpRequest request, Done done) override {
    Route r;
    {
      std::lock_guard lock(mu_);
      sent_.push_back(request);
      r = route_;
    }
    // Without a route the request fails, but it has already been recorded.
    done(r ? r(request) : cloud::HttpOutcome(Error("no route")));
  }

 private:
  mutable std::mutex mu_;
  Route route_;
  std::vector<cloud::HttpRequest> sent_;
};

inline cloud::HttpOutcome answer(std::uint16_t status, std::string body) {
  return cloud::HttpResponse{status, std::move(body), true};
}

// Each service has a host of its own, so `count` can tell them apart by URL prefix. The `.test`
// ending is reserved and doesn't exist in public DNS.
inline calendar::Endpoints test_endpoints() {
  return calendar::Endpoints{"https://accounts.test",
                             "https://oauth2.test",
                             "https://api.google.test",
                             "https://login.test",
                             "https://graph.test",
                             "https://caldav.test",
                             "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com",
                             "GOCSPX-abcdefghijklmnopqrstuvwxyz0",
                             "11111111-2222-3333-4444-555555555555"};
}

// The messages the process's log received from now on. The log is opened
// once per process, in a folder of its own.
class LogTail {
 public:
  // Reading the text also opens the log on first use, so the starting point is taken from a log
  // that is already set up.
  LogTail() : from_(text().size()) {}
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // `from_` is a byte offset into the whole file, which holds as long as the log just grows.
    std::istringstream in(text().substr(from_));
    for (std::string line; std::getline(in, line);) {
      // The message starts after the six characters of the marker. Lines without it are left out.
      const auto at = line.find(" UTC  ");
      if (at != std::string::npos) out.push_back(line.substr(at + 6));
    }
    return out;
  }

 private:
  static std::filesystem::path folder() {
    // A static local runs its initializer once, however many LogTails there are. The process id
    // keeps test programs that run side by side out of each other's logs.
    static const std::filesystem::path dir = [] {
      auto d = std::filesystem::temp_directory_path() / ("pelimo-calendar-log-" + std::to_string(::getpid()));
      std::filesystem::create_directories(d);
      log::init(d);
      return d;
    }();
    return dir;
  }
  static std::string text() {
    std::ifstream in(folder() / "pelimo.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::size_t from_;
};

class CalendarTest : public ::testing::Test {
 protected:
  // The keychain goes in first because disconnecting deletes the provider's item through it. The
  // loop also drops access tokens an earlier test left in memory.
  void SetUp() override {
    keychain = std::make_shared<platform::MemoryKeychain>();
    settings::install_keychain(keychain);
    calendar::install_endpoints(test_endpoints());
    for (auto p : calendar::PROVIDERS) (void)calendar::disconnect(p);
  }
  // Disconnects while the keychain is still installed, then takes the process-wide settings away.
  void TearDown() override {
    for (auto p : calendar::PROVIDERS) (void)calendar::disconnect(p);
    calendar::install_endpoints(std::nullopt);
    settings::install_keychain(nullptr);
  }
  std::optional<std::string> item(std::string_view provider) const {
    return keychain->peek("Pelimo", "calendar:" + std::string(provider));
  }
  // Writes straight to the keychain, past the calendar's own code, so a test can also store
  // contents that are malformed.
  void seed(std::string_view provider, std::string json) {
    keychain->seed("Pelimo", "calendar:" + std::string(provider), std::move(json));
  }

  // Shared with the installed settings; the test keeps its own pointer to look inside and to make
  // writes fail.
  std::shared_ptr<platform::MemoryKeychain> keychain;
  RoutedHttpClient client;
};

}  // namespace pelimo::testing
