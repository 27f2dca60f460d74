// Blocking work awaited as a value: its answer, a job that throws, a job
// started before anyone waits, a deadline, and a real pool of threads.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "util/async.h"

namespace pelimo {
namespace {

namespace asio = boost::asio;

// A runtime and a pool that run only when the test turns them, on this thread.
class Blocking : public ::testing::Test {
 protected:
  // Starts the coroutine on runtime and stores its answer in out, which stays empty until then and
  // must outlive the work. Nothing moves until the test polls the contexts.
  template <class R>
  void await(asio::awaitable<Result<R>> work, std::optional<Result<R>>& out) {
    auto done = [&out](std::exception_ptr, Result<R> r) { out = std::move(r); };
    asio::co_spawn(runtime, std::move(work), std::move(done));
  }
  // Lets the pool and the runtime take turns until neither has a handler ready, since a finished
  // job wakes the awaiter and that may queue more. restart() is needed because a context that has
  // run out of work stays stopped. Ten rounds are the limit, so handlers that keep queueing can't
  // hang the test.
  void turn() {
    for (int i = 0; i < 10; ++i) {
      pool.restart();
      runtime.restart();
      if (pool.poll() + runtime.poll() == 0) return;
    }
  }
  // A deadline that passes when the test says.
  Deadline deadline() {
    // The timer is set to the far end of time and doesn't expire by itself; a test ends the wait
    // with limit->cancel(). Each call replaces limit, so it refers to the newest deadline.
    limit = std::make_shared<asio::steady_timer>(runtime, asio::steady_timer::time_point::max());
    return Deadline{runtime.get_executor(), wait_for_limit(limit)};
  }
  // Takes the shared pointer by value so that the coroutine keeps the timer alive. as_tuple
  // delivers the cancellation as an error code instead of an exception, so a cancelled wait ends
  // just like a passed one.
  static asio::awaitable<void> wait_for_limit(std::shared_ptr<asio::steady_timer> timer) {
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }

  asio::io_context runtime;
  // An io_context in place of a thread pool: its jobs run on the test's thread and just when
  // polled, which makes the order of steps repeatable.
  asio::io_context pool;
  std::shared_ptr<asio::steady_timer> limit;
};

TEST_F(Blocking, TheJobsOwnAnswerComesBackWhetherItIsAValueOrAnError) {
  std::optional<Result<std::string>> text;
  auto job = [] { return std::string("selected words"); };
  await(start_blocking(pool.get_executor(), job, "selection"), text);
  // Two layers: the outer result says whether the job ran to its end, the inner one is what the
  // job itself answered.
  std::optional<Result<Result<void>>> refused;
  auto failing = [] { return Result<void>(Error("You switched apps, so nothing was changed.")); };
  await(start_blocking(pool.get_executor(), failing, "paste"), refused);
  turn();

  ASSERT_TRUE(text && text->ok());
  EXPECT_EQ(**text, "selected words");
  // The job ran and answered an error of its own: that is an answer, not a failed job.
  ASSERT_TRUE(refused && refused->ok());
  ASSERT_FALSE((*refused)->ok());
  EXPECT_EQ((*refused)->error().sentence(), "You switched apps, so nothing was changed.");
}

TEST_F(Blocking, AJobThatThrowsAnswersAnErrorNamingTheJob) {
  struct Case {
    // One std::function type lets jobs with different bodies share the table; both throw instead
    // of returning.
    std::function<int()> job;
    std::string chain;
  };
  // A standard exception adds its what() text to the chain. The thrown 42 has no text, so a fixed
  // phrase takes its place.
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("clipboard thread"); },
       "the paste job stopped unexpectedly: clipboard thread"},
      {[]() -> int { throw 42; }, "the paste job stopped unexpectedly: unknown failure"},
  };
  for (const auto& c : cases) {
    std::optional<Result<int>> out;
    await(start_blocking(pool.get_executor(), c.job, "paste"), out);
    turn();
    ASSERT_TRUE(out.has_value()) << c.chain;
    ASSERT_FALSE(out->ok()) << c.chain;
    // The sentence names the job without the cause; the cause appears in the chain.
    EXPECT_EQ(out->error().sentence(), "the paste job stopped unexpectedly");
    EXPECT_EQ(out->error().chain(), c.chain);
  }
}

TEST_F(Blocking, TheJobStartsAtOnceAndItsAnswerWaitsForTheAwaiter) {
  int runs = 0;
  auto job = [&runs] { return ++runs; };
  auto started = start_blocking(pool.get_executor(), job, "probe");
  // Just the pool is polled and nobody awaits yet, so a run counted here shows that the call
  // itself queued the job.
  pool.poll();
  EXPECT_EQ(runs, 1) << "the job waited for an awaiter";

  std::optional<Result<int>> out;
  await(std::move(started), out);
  turn();
  ASSERT_TRUE(out && out->ok());
  EXPECT_EQ(**out, 1);
  // Awaiting later fetched the stored answer and didn't run the job a second time.
  EXPECT_EQ(runs, 1);
}

TEST_F(Blocking, ADeadlineEndsTheWaitAndTheLateAnswerIsDropped) {
  std::optional<Result<char32_t>> out;
  auto probe = [] { return U'x'; };
  await(start_blocking(pool.get_executor(), probe, "caret probe", deadline()), out);
  // Polling the runtime alone brings the coroutine to its wait while the job still sits in the
  // pool's queue.
  runtime.poll();  // the pool is stuck: nothing answers yet
  EXPECT_FALSE(out.has_value());

  // Stands for the deadline passing. The runtime has to be polled afterwards for the awaiter to
  // notice.
  limit->cancel();
  runtime.restart();
  runtime.poll();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->ok());
  EXPECT_EQ(out->error().sentence(), "the caret probe job took too long");

  turn();  // the job answers late
  // The job has now run, but the awaiter already has its timeout error and the late value must not
  // replace it.
  EXPECT_FALSE(out->ok());
}

TEST_F(Blocking, AnAnswerBeforeTheDeadlineIsTaken) {
  std::optional<Result<char32_t>> out;
  auto probe = [] { return U'x'; };
  await(start_blocking(pool.get_executor(), probe, "caret probe", deadline()), out);
  turn();
  ASSERT_TRUE(out && out->ok());
  EXPECT_EQ(**out, U'x');

  // The answer has been delivered, so ending the deadline now must neither change it nor fail.
  limit->cancel();  // the deadline passing later changes nothing
  turn();
  EXPECT_EQ(**out, U'x');
}

TEST(BlockingOnThreads, AnswersComeBackToTheAwaitersThread) {
  asio::thread_pool pool(4);
  asio::io_context runtime;
  const auto here = std::this_thread::get_id();
  std::vector<Result<std::thread::id>> answers;
  std::vector<std::thread::id> resumed_on;
  // The handlers run on the thread that turns runtime, so both vectors can be filled without a
  // lock. They are pushed together, so an index refers to the same job in each.
  auto collect = [&](std::exception_ptr, Result<std::thread::id> r) {
    answers.push_back(std::move(r));
    resumed_on.push_back(std::this_thread::get_id());
  };
  for (int i = 0; i < 16; ++i) {
    auto job = [] { return std::this_thread::get_id(); };
    asio::co_spawn(runtime, start_blocking(pool.get_executor(), job, "thread"), collect);
  }
  // A lost answer ends the loop after ten seconds and fails the count below, instead of hanging
  // the test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answers.size() < 16 && std::chrono::steady_clock::now() < limit) {
    // run_one_for can leave the context stopped when it finds no work while jobs are still in the
    // pool, so it is restarted on each turn.
    runtime.restart();
    runtime.run_one_for(std::chrono::milliseconds(50));
  }
  pool.stop();
  // Joined before the checks, which may return early: runtime is destroyed before pool, and no
  // pool thread may still be using it then.
  pool.join();
  ASSERT_EQ(answers.size(), 16u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].ok());
    EXPECT_NE(*answers[i], here) << "the job ran on the awaiter's thread";
    EXPECT_EQ(resumed_on[i], here);
  }
}

}  // namespace
}  // namespace pelimo
