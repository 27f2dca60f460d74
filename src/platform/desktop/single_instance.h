#pragma once
// One running instance per user: the first process holds a lock on
// "pelimo.lock" in the configuration folder and listens on the Unix socket
// "pelimo.sock" beside it; a later process finds the lock taken, hands its
// arguments and working folder over the socket and ends.
#include <atomic>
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

class SingleInstance {
 public:
  using OnSecond = std::function<void(Handover)>;

  // The first instance: keeps the lock and serves the socket until destroyed.
  // `on_second` runs on the guard's own thread.
  class Primary {
   public:
    ~Primary();
    Primary(const Primary&) = delete;
    Primary& operator=(const Primary&) = delete;

   private:
    friend class SingleInstance;
    Primary(int lock_fd, int listen_fd, std::filesystem::path socket_path, OnSecond on_second);
    void serve();
    int lock_fd_;
    int listen_fd_;
    int wake_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    OnSecond on_second_;
    std::thread thread_;
  };

  // Another instance runs and has taken our arguments.
  struct HandedOver {};

  using Outcome = std::variant<std::unique_ptr<Primary>, HandedOver>;

  // Takes the lock or hands `self` to the instance that holds it. The
  // folder must exist. Fails when neither works within `wait`.
  static Result<Outcome> acquire(const std::filesystem::path& folder, const Handover& self, OnSecond on_second,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
};

}  // namespace pelimo::desktop
