#pragma once
// The chunk channel between a capture and its consumer: unbounded, many
// senders, one receiver. Sending never waits. The channel ends once every
// sender is gone, after the receiver has taken the chunks still buffered;
// chunks sent after the receiver is gone are dropped.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace pelimo::audio {

// Mono signed 16-bit samples, one delivery of the device.
using Chunk = std::vector<std::int16_t>;

namespace detail {
struct ChunkChannel;
struct SenderToken;
}  // namespace detail

class ChunkSender {
 public:
  // Queues the chunk. When the receiver is gone the chunk is dropped and the
  // answer is false; callers that only produce for the receiver may ignore it.
  bool send(Chunk chunk) const;

 private:
  friend std::pair<ChunkSender, class ChunkReceiver> make_chunk_channel();
  explicit ChunkSender(std::shared_ptr<detail::SenderToken> token) : token_(std::move(token)) {}
  std::shared_ptr<detail::SenderToken> token_;
};

class ChunkReceiver {
 public:
  enum class Poll { Chunk, Empty, Ended };

  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  ~ChunkReceiver();

  // The next chunk, or nothing once the channel has ended. Cancellation
  // (through the awaiting coroutine) leaves the chunk in the channel and
  // throws boost::system::system_error.
  boost::asio::awaitable<std::optional<Chunk>> receive();

  // Takes a chunk already waiting, without waiting.
  Poll try_receive(Chunk& out);

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannel> channel) : channel_(std::move(channel)) {}
  void release();
  std::shared_ptr<detail::ChunkChannel> channel_;
  bool ended_ = false;
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();

}  // namespace pelimo::audio
