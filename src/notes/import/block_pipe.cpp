/*
 * Carries decoded blocks from a thread that may block to a coroutine that must not: send waits on
 * a condition variable, receive on a channel. One mutex guards the queue and both end flags. close
 * lets the queued blocks drain, while release discards them and makes later sends fail.
 * pipe_frames puts a PipeFeed on top, which cuts the blocks into pieces.
 */
#include "notes/import/block_pipe.h"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelimo::notes {

BlockPipe::BlockPipe(boost::asio::any_io_executor executor, std::size_t capacity)
    : capacity_(capacity), bell_(std::move(executor), 1) {}

// The channel holds one ring, and a further one fails without harm: the receiver looks at the
// queue again after each ring, so one ring stands for several blocks.
void BlockPipe::ring() { (void)bell_.try_send(boost::system::error_code{}); }

bool BlockPipe::send(Block block, const std::atomic<bool>& stop) {
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return released_ || stop.load() || blocks_.size() < capacity_; });
    if (released_ || stop.load()) return false;
    blocks_.push_back(std::move(block));
  }
  ring();
  return true;
}

void BlockPipe::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ring();
}

void BlockPipe::wake() {
  // Taking the lock orders the wake after a sender's look at its flag.
  { std::lock_guard lock(mu_); }
  room_.notify_all();
}

void BlockPipe::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
    blocks_.clear();
  }
  room_.notify_all();
}

boost::asio::awaitable<std::optional<BlockPipe::Block>> BlockPipe::receive() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (!blocks_.empty()) {
        Block block = std::move(blocks_.front());
        blocks_.pop_front();
        room_.notify_all();
        co_return block;
      }
      if (closed_) co_return std::nullopt;
    }
    // A block or the close after the look above has rung the bell already.
    auto [ec] = co_await bell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

namespace {

// The block being handed out and how far it has gone; releases the pipe
// when the session drops its source.
struct PipeFeed {
  // A piece of 0 would give empty frames for ever without moving on, so it becomes 1.
  PipeFeed(std::shared_ptr<BlockPipe> p, std::size_t n) : pipe(std::move(p)), piece(std::max<std::size_t>(n, 1)) {}
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  std::shared_ptr<BlockPipe> pipe;
  std::size_t piece;
  BlockPipe::Block block;
  std::size_t at = 0;

  ~PipeFeed() { pipe->release(); }

  boost::asio::awaitable<std::optional<audio::Frames>> next() {
    // A loop, so that empty blocks are skipped instead of handed out as empty frames.
    while (at >= block.size()) {
      std::optional<BlockPipe::Block> got = co_await pipe->receive();
      if (!got) co_return std::nullopt;
      block = std::move(*got);
      at = 0;
    }
    // With pieces of 320, a block of 1000 samples comes out as 320, 320, 320 and 40; pieces do not
    // span two blocks.
    const std::size_t n = std::min(piece, block.size() - at);
    audio::Frames frames(block.begin() + static_cast<std::ptrdiff_t>(at),
                         block.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    co_return frames;
  }
};

}  // namespace

FrameSource pipe_frames(std::shared_ptr<BlockPipe> pipe, std::size_t piece) {
  auto feed = std::make_shared<PipeFeed>(std::move(pipe), piece);
  return [feed] { return feed->next(); };
}

}  // namespace pelimo::notes
