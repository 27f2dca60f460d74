/*
 * Joins two ends to one shared ChannelState, so the queue lives as long as an end still holds it.
 * make_channel gives both ends the same state; send queues without waiting, and receive or
 * try_receive takes events out again. An end that was default-made or moved from has no state and
 * answers false or nullopt. Closing happens on the receiving side, and that is what makes later
 * sends fail.
 */
#include "input/keys/channel.h"

#include <limits>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>

namespace pelimo::hotkey {

namespace detail {
struct ChannelState {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, HotkeyEvent)>;
  // A buffer as large as size_t allows: the buffer is a deque, so this is unbounded.
  explicit ChannelState(boost::asio::any_io_executor ex)
      : channel(std::move(ex), std::numeric_limits<std::size_t>::max()) {}
  Channel channel;
};
}  // namespace detail

bool HotkeySender::send(HotkeyEvent e) const {
  if (!state_) return false;
  return state_->channel.try_send(boost::system::error_code{}, std::move(e));
}

std::pair<HotkeySender, HotkeyReceiver> make_channel(boost::asio::any_io_executor executor) {
  auto state = std::make_shared<detail::ChannelState>(std::move(executor));
  HotkeySender s;
  s.state_ = state;
  HotkeyReceiver r;
  r.state_ = std::move(state);
  return {std::move(s), std::move(r)};
}

HotkeyReceiver& HotkeyReceiver::operator=(HotkeyReceiver&& other) noexcept {
  if (this != &other) {
    // The old channel is closed before its state is let go. Senders may still hold that state and
    // would otherwise go on queueing events that no receiver can read.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

HotkeyReceiver::~HotkeyReceiver() { close(); }

void HotkeyReceiver::close() {
  if (state_) state_->channel.close();
}

boost::asio::awaitable<std::optional<HotkeyEvent>> HotkeyReceiver::receive() {
  if (!state_) co_return std::nullopt;
  boost::system::error_code ec;
  // redirect_error puts a failure, such as the channel being closed, into ec. Without it the
  // co_await would throw and never reach the nullopt below.
  HotkeyEvent e = co_await state_->channel.async_receive(
      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return e;
}

std::optional<HotkeyEvent> HotkeyReceiver::try_receive() {
  if (!state_) return std::nullopt;
  std::optional<HotkeyEvent> out;
  // The handler runs before try_receive returns, so it may write to the local out by reference.
  state_->channel.try_receive([&](boost::system::error_code ec, HotkeyEvent e) {
    if (!ec) out = std::move(e);
  });
  return out;
}

}  // namespace pelimo::hotkey
