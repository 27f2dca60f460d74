#pragma once
// Blocking work (the clipboard, keystrokes, files, the on-device engine) on
// the pool for blocking work, its answer awaited as a value: a job that
// throws answers an error instead of throwing in the awaiter, and a wait may
// have a deadline. Also a plain sleep on the awaiting coroutine's executor.
//
// Built from plain handlers and a channel, not a coroutine lambda: GCC 12
// miscompiles coroutine lambdas with non-trivial captures handed to co_spawn
// (it copies the closure bitwise and destroys it twice).
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/error.h"

namespace pelimo {

// The end of a wait on blocking work: `passes` (a sleep, as a rule) runs on
// `executor` from the moment the work starts, and the wait is over when it
// completes before the work does.
struct Deadline {
  boost::asio::any_io_executor executor;
  boost::asio::awaitable<void> passes;
};

namespace detail {

// The first of the job's answer and the deadline's error; the other finds
// the second place and is dropped with the channel.
template <class R>
using BlockingAnswer = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Result<R>)>;

template <class Fn, class R = std::invoke_result_t<Fn>>
Result<R> answer_of(Fn& fn, const std::string& what) {
  std::string failure;
  try {
    return Result<R>(fn());
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  return Error(std::move(failure)).context("the " + what + " job stopped unexpectedly");
}

template <class R>
boost::asio::awaitable<Result<R>> first_answer(std::shared_ptr<BlockingAnswer<R>> answer, std::string what) {
  auto [ec, result] = co_await answer->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return Error("the " + what + " job was given up");
  co_return std::move(result);
}

template <class R>
boost::asio::awaitable<void> expire(boost::asio::awaitable<void> passes, std::shared_ptr<BlockingAnswer<R>> answer,
                                    std::string what) {
  co_await std::move(passes);
  answer->try_send(boost::system::error_code{}, Result<R>(Error("the " + what + " job took too long")));
}

}  // namespace detail

// Starts `fn` on `pool` at once and answers what awaiting its result gives:
// the job's own answer; the error "the {what} job stopped unexpectedly" with
// the exception's text as its cause when it threw; with a deadline, the error
// "the {what} job took too long" when the deadline passed first (the job
// runs on, its late answer dropped). The result may be awaited later, or never
// (a job nobody waits for).
template <class Fn>
boost::asio::awaitable<Result<std::invoke_result_t<Fn>>> start_blocking(boost::asio::any_io_executor pool, Fn fn,
                                                                         std::string what,
                                                                         std::optional<Deadline> deadline = std::nullopt) {
  using R = std::invoke_result_t<Fn>;
  auto answer = std::make_shared<detail::BlockingAnswer<R>>(pool, 2);
  boost::asio::post(pool, [fn = std::move(fn), answer, what]() mutable {
    answer->try_send(boost::system::error_code{}, detail::answer_of(fn, what));
  });
  if (deadline) {
    boost::asio::co_spawn(deadline->executor, detail::expire<R>(std::move(deadline->passes), answer, what),
                          boost::asio::detached);
  }
  return detail::first_answer<R>(std::move(answer), std::move(what));
}

// Waits `duration` on a steady timer of the awaiting coroutine's executor.
inline boost::asio::awaitable<void> async_sleep(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pelimo
