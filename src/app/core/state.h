#pragma once
// The one shared back-end state, built once by the setup routine and kept
// for the life of the process. Each mutable field has its own mutex: lock one
// field at a time, copy what is needed, and release before awaiting anything.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/history.h"
#include "app/core/recent_paste.h"
#include "app/core/settings.h"
#include "app/core/store.h"
#include "app/core/usage.h"

namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::app {

// The paste that a quick action may re-write while it is at most 30 s old.
struct LastPaste {
  std::string delivered;              // the text that was pasted
  std::string heard;                  // the text as transcribed
  std::string target;                 // the target application's label
  std::optional<std::string> turn;    // the service's turn identifier
  std::chrono::steady_clock::time_point at;
  std::intptr_t pid = 0;              // the target's process id
};

// A value behind its own mutex.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Holds the mutex while the returned handle lives.
  Locked lock() { return Locked(mu_, value_); }
  // A copy taken under the mutex.
  T get() {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Runs fn(T&) under the mutex and answers its result (a copy: nothing
  // that points into the value leaves the lock).
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(value_);
  }

 private:
  std::mutex mu_;
  T value_{};
};

struct AppState {
  AppState(settings::Store store, settings::Settings settings, settings::Usage usage,
           settings::History history, std::shared_ptr<cloud::HttpClient> client)
      : store(std::move(store)),
        settings(std::move(settings)),
        usage(std::move(usage)),
        history(std::move(history)),
        client(std::move(client)) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  settings::Store store;
  Guarded<settings::Settings> settings;
  Guarded<settings::Usage> usage;
  Guarded<settings::History> history;  // newest first
  Guarded<std::optional<std::string>> last_delivered;
  Guarded<std::optional<RecentPaste>> recent_paste;
  Guarded<std::optional<LastPaste>> last_paste;
  std::shared_ptr<cloud::HttpClient> client;  // one client for the whole process
  std::atomic<bool> busy{false};              // keeps actions from overlapping
};

// Holds the busy flag: taken by exchanging it to true, cleared when the guard
// goes (on every path, including errors and early returns). Movable, so a
// dictation can carry it from its start to the end of its delivery.
class BusyGuard {
 public:
  // The guard, or nothing when the flag was already set.
  static std::optional<BusyGuard> try_take(std::atomic<bool>& flag) {
    if (flag.exchange(true, std::memory_order_seq_cst)) return std::nullopt;
    return BusyGuard(&flag);
  }

  BusyGuard(BusyGuard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyGuard& operator=(BusyGuard&& other) noexcept {
    if (this != &other) {
      release();
      flag_ = std::exchange(other.flag_, nullptr);
    }
    return *this;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { release(); }

  // Clears the flag now; later calls do nothing.
  void release() {
    if (flag_) std::exchange(flag_, nullptr)->store(false, std::memory_order_seq_cst);
  }

 private:
  explicit BusyGuard(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

}  // namespace pelimo::app
