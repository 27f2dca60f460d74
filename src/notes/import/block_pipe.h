#pragma once
// The bounded hand-over from an import's reader thread to its session: the
// thread waits while the pipe is full, so decoding never runs more than a few
// blocks ahead of the transcription, and the session takes the audio in small
// pieces, so a chunk never grows much past its minute.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "notes/session.h"

namespace pelimo::notes {

class BlockPipe {
 public:
  using Block = std::vector<std::int16_t>;

  // `executor` only guards the doorbell; receivers complete on their own executor.
  BlockPipe(boost::asio::any_io_executor executor, std::size_t capacity);

  // Reader thread: queues the block, waiting while the pipe is full. False
  // (the block dropped) when the receiving side is gone or `stop` was set.
  bool send(Block block, const std::atomic<bool>& stop);
  // Reader thread: no more blocks; the receiver ends after those queued.
  void close();
  // Wakes a waiting send, so that it looks at its stop flag again.
  void wake();

  // Session side: the next block, or nothing once closed and empty.
  boost::asio::awaitable<std::optional<Block>> receive();
  // Session side: nobody takes blocks any more; a waiting send gives up.
  void release();

 private:
  void ring();

  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Block> blocks_;
  std::size_t capacity_;
  bool closed_ = false;
  bool released_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

// The session's frames from the pipe, in pieces of at most `piece` samples.
// Dropping the source releases the pipe.
FrameSource pipe_frames(std::shared_ptr<BlockPipe> pipe, std::size_t piece);

}  // namespace pelimo::notes
