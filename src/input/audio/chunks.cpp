#include "input/audio/chunks.h"

#include <atomic>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelimo::audio {
namespace detail {
namespace {

// A capture thread is detached and can drop the last sender while the process
// exits. The channels' mutexes live in their executor's context, so that
// context is one that static destruction never takes away. It is never run:
// receive() completes on the awaiting coroutine's own executor.
boost::asio::io_context& channel_context() {
  static auto* context = new boost::asio::io_context;
  return *context;
}

}  // namespace

// The asio channel drops its buffer when closed, so the end of the stream is
// a message of its own (eof) queued behind the last chunk instead.
struct ChunkChannel {
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Chunk)> channel{
      channel_context().get_executor(), std::numeric_limits<std::size_t>::max()};
  std::atomic<bool> receiver_gone{false};
};

struct SenderToken {
  explicit SenderToken(std::shared_ptr<ChunkChannel> c) : channel(std::move(c)) {}
  ~SenderToken() { channel->channel.try_send(boost::asio::error::eof, Chunk{}); }
  std::shared_ptr<ChunkChannel> channel;
};

}  // namespace detail

bool ChunkSender::send(Chunk chunk) const {
  auto& c = *token_->channel;
  if (c.receiver_gone.load(std::memory_order_relaxed)) return false;
  return c.channel.try_send(boost::system::error_code{}, std::move(chunk));
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
    ended_ = other.ended_;
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { release(); }

void ChunkReceiver::release() {
  if (!channel_) return;
  channel_->receiver_gone.store(true);
  channel_->channel.close();  // frees what is buffered; later sends fail
  channel_.reset();
}

boost::asio::awaitable<std::optional<Chunk>> ChunkReceiver::receive() {
  if (ended_ || !channel_) co_return std::nullopt;
  auto [ec, chunk] = co_await channel_->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::eof) {
    ended_ = true;
    co_return std::nullopt;
  }
  if (ec) throw boost::system::system_error(ec);
  co_return std::move(chunk);
}

ChunkReceiver::Poll ChunkReceiver::try_receive(Chunk& out) {
  if (ended_ || !channel_) return Poll::Ended;
  bool took = false;
  channel_->channel.try_receive([&](boost::system::error_code ec, Chunk chunk) {
    took = true;
    if (ec == boost::asio::error::eof) {
      ended_ = true;
    } else {
      out = std::move(chunk);
    }
  });
  if (!took) return Poll::Empty;
  return ended_ ? Poll::Ended : Poll::Chunk;
}

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel() {
  auto channel = std::make_shared<detail::ChunkChannel>();
  auto token = std::make_shared<detail::SenderToken>(channel);
  return {ChunkSender(std::move(token)), ChunkReceiver(std::move(channel))};
}

}  // namespace pelimo::audio
