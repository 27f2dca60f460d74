#pragma once
// The one unbounded channel of HotkeyEvent from the shortcut engine to the
// dictation loop. Sending never waits; receiving is an awaitable.
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "input/keys/hotkey_event.h"

namespace pelimo::hotkey {

namespace detail {
struct ChannelState;
}

class HotkeyReceiver;

// The sending end. Copies share the channel.
class HotkeySender {
 public:
  HotkeySender() = default;
  // Queues the event; false when the receiving end is gone (the event is dropped).
  bool send(HotkeyEvent e) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<HotkeySender, HotkeyReceiver> make_channel(boost::asio::any_io_executor);
  std::shared_ptr<detail::ChannelState> state_;
};

// The receiving end. Dropping it closes the channel, so later sends fail.
class HotkeyReceiver {
 public:
  HotkeyReceiver() = default;
  HotkeyReceiver(HotkeyReceiver&&) noexcept = default;
  HotkeyReceiver& operator=(HotkeyReceiver&&) noexcept;
  ~HotkeyReceiver();

  // The next event, or nullopt once the channel is closed.
  boost::asio::awaitable<std::optional<HotkeyEvent>> receive();
  // The next event if one is queued now.
  std::optional<HotkeyEvent> try_receive();
  // Ends the channel: a pending receive() answers nullopt.
  void close();

 private:
  friend std::pair<HotkeySender, HotkeyReceiver> make_channel(boost::asio::any_io_executor);
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<HotkeySender, HotkeyReceiver> make_channel(boost::asio::any_io_executor executor);

}  // namespace pelimo::hotkey
