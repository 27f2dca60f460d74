#pragma once
// The stop channel of a capture: the dictation or the notes session holds the
// senders; the audio thread waits until one sends or all of them are gone, or
// looks at each tick whether that has happened.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace pelimo::audio {

namespace detail {
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;  // a message arrived or every sender is gone

  void stop() {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    cv.notify_all();
  }
};
struct StopToken {
  explicit StopToken(std::shared_ptr<StopState> s) : state(std::move(s)) {}
  ~StopToken() { state->stop(); }
  std::shared_ptr<StopState> state;
};
}  // namespace detail

class StopSender {
 public:
  void send() const { token_->state->stop(); }

 private:
  friend class StopReceiver;
  explicit StopSender(std::shared_ptr<detail::StopToken> t) : token_(std::move(t)) {}
  std::shared_ptr<detail::StopToken> token_;
};

class StopReceiver {
 public:
  static std::pair<StopSender, StopReceiver> channel() {
    auto state = std::make_shared<detail::StopState>();
    return {StopSender(std::make_shared<detail::StopToken>(state)), StopReceiver(state)};
  }
  // Blocks until a stop message arrives or every sender is gone.
  void wait() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->stopped; });
  }
  // Whether a stop message arrived or every sender is gone, without waiting.
  bool stopped() const {
    std::lock_guard lock(state_->mu);
    return state_->stopped;
  }

 private:
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::StopState> state_;
};

}  // namespace pelimo::audio
