#pragma once
// The dictation loop's state machine: one current session at most, the
// session counter, and what each shortcut event or auto-stop does to them.
// `run` feeds it; tests drive it directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "input/keys/hotkey_event.h"
#include "pipeline/road/road.h"

namespace pelimo::pipeline {

// A session's auto-stop timer ran out.
struct AutoStop {
  std::uint64_t id = 0;
};
using LoopInput = std::variant<hotkey::HotkeyEvent, AutoStop>;
// Shortcut events and auto-stops arrive on one channel, in the order they came.
using LoopInputChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, LoopInput)>;

class Loop {
 public:
  // `input` receives the auto-stops of the sessions this loop starts.
  Loop(std::shared_ptr<Road> road, std::shared_ptr<LoopInputChannel> input);

  void handle(LoopInput item);

  // The running dictation, or nullptr when idle.
  const Session* session() const;

 private:
  void on(const hotkey::event::Start& start);
  void on(const hotkey::event::Lock&);
  void on(const hotkey::event::SwitchToCommand&);
  void on(const hotkey::event::Stop&);
  void on(const hotkey::event::Cancel&);
  void on(const hotkey::event::PasteLast&);
  void on(const hotkey::event::CopyLast&);
  void on(const hotkey::event::Captured&);
  void stop();
  Session take_session();
  // Ends a session undelivered: the microphone and the transcription stop,
  // and the busy flag goes with the session.
  void discard(Session session);

  std::shared_ptr<Road> road_;
  std::shared_ptr<LoopInputChannel> input_;
  std::optional<Session> session_;
  std::uint64_t counter_ = 0;
};

}  // namespace pelimo::pipeline
