#pragma once
// One running instance per user and configuration folder. The lock on
// "pelimo.lock" in the configuration folder decides who runs: the process
// that holds it is the instance, and a later launch that cannot take it
// never starts. It hands its arguments and working folder over the Unix
// socket "pelimo.sock" beside the lock (or, when that path does not fit in a
// socket address, a socket in a short per-user runtime folder) and ends, or
// ends with an error when the running instance does not answer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "util/error.h"

namespace pelimo::desktop {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// What one launch carries to the running instance, as one JSON line.
std::string encode_handover(const Handover& h);
Result<Handover> decode_handover(const std::string& line);

// The socket's path for a configuration folder: "pelimo.sock" in it when that
// fits in a socket address, else a name derived from the folder in a per-user
// folder that only this user can enter ("/run/user/<uid>" when the system
// keeps one, else "/tmp/pelimo-<uid>", created when missing).
Result<std::filesystem::path> socket_path(const std::filesystem::path& folder);

class SingleInstance {
 public:
  using OnSecond = std::function<void(Handover)>;

  // How long the instance waits for one connected launch to send its line.
  static constexpr std::chrono::milliseconds CLIENT_LIMIT{1000};
  // Launches served at the same time; more wait for a free place.
  static constexpr std::size_t MAX_CLIENTS = 32;

  // The first instance: keeps the lock and serves the socket until destroyed.
  // `on_second` runs on the guard's own thread.
  class Primary {
   public:
    ~Primary();
    Primary(const Primary&) = delete;
    Primary& operator=(const Primary&) = delete;

    // Why later launches cannot reach this instance (the socket could not be
    // set up); empty when they can. The lock is held either way.
    const std::string& problem() const { return problem_; }

   private:
    friend class SingleInstance;
    Primary(int lock_fd, int listen_fd, std::filesystem::path socket_path, OnSecond on_second, std::string problem);
    void serve();
    int lock_fd_;
    int listen_fd_;
    int wake_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    OnSecond on_second_;
    std::string problem_;
    std::thread thread_;
  };

  // Another instance runs and has taken our arguments.
  struct HandedOver {};

  using Outcome = std::variant<std::unique_ptr<Primary>, HandedOver>;

  // Takes the lock or hands `self` to the instance that holds it. The
  // folder must exist. Fails when the lock cannot be opened, or when another
  // process holds it and took no hand-over within `wait`: the caller must
  // not start then.
  static Result<Outcome> acquire(const std::filesystem::path& folder, const Handover& self, OnSecond on_second,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
};

}  // namespace pelimo::desktop
