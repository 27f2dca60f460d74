// The import's pipe: the reader thread waits while it is full, a stop or the
// session's end wakes it, and the session gets the audio in small pieces.
#include "notes/import/block_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/runtime.h"
#include "session_support.h"

namespace pelimo::notes {
namespace {

using testing::await;
using testing::eventually;

boost::asio::awaitable<std::vector<std::size_t>> piece_sizes(FrameSource source) {
  std::vector<std::size_t> sizes;
  for (;;) {
    auto next = source();
    std::optional<audio::Frames> frames = co_await std::move(next);
    if (!frames) co_return sizes;
    sizes.push_back(frames->size());
  }
}

TEST(BlockPipe, TheSenderWaitsWhileFullAndTheSessionTakesSmallPieces) {
  app::Runtime runtime{1, 1};
  auto pipe = std::make_shared<BlockPipe>(runtime.executor(), 2);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i)
      if (pipe->send(BlockPipe::Block(700, 1), stop)) ++sent;
    pipe->close();
  });
  ASSERT_TRUE(eventually([&] { return sent.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), 2);  // the third waits for room

  const auto sizes = await(runtime, piece_sizes(pipe_frames(pipe, 320)));
  reader.join();
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{320, 320, 60, 320, 320, 60, 320, 320, 60}));
  runtime.stop();
}

TEST(BlockPipe, AStopOrTheSessionsEndWakesAWaitingSender) {
  app::Runtime runtime{1, 1};
  for (bool by_stop : {true, false}) {
    auto pipe = std::make_shared<BlockPipe>(runtime.executor(), 1);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(pipe->send(BlockPipe::Block(10, 0), stop));
    std::atomic<bool> answered{false};
    std::atomic<bool> accepted{true};
    std::thread reader([&] {
      accepted = pipe->send(BlockPipe::Block(10, 0), stop);
      answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered.load());
    if (by_stop) {
      stop = true;
      pipe->wake();
    } else {
      pipe_frames(pipe, 320);  // a source dropped at once: the session has gone
    }
    EXPECT_TRUE(eventually([&] { return answered.load(); }));
    reader.join();
    EXPECT_FALSE(accepted.load());
  }
  runtime.stop();
}

}  // namespace
}  // namespace pelimo::notes
