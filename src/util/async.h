#pragma once
// Runs blocking work on another executor (the blocking pool) and resumes the
// awaiting coroutine with its result. Exceptions travel back to the awaiter.
// Also a plain sleep on the awaiting coroutine's executor.
//
// Built from plain handlers, not a coroutine lambda: GCC 12 miscompiles
// coroutine lambdas with non-trivial captures handed to co_spawn (it copies
// the closure bitwise and destroys it twice).
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelimo {

template <class Fn>
auto run_blocking(boost::asio::any_io_executor pool, Fn fn) -> boost::asio::awaitable<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
      [](auto handler, boost::asio::any_io_executor pool, Fn fn) {
        boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn)]() mutable {
          std::exception_ptr error;
          std::optional<R> result;
          try {
            result.emplace(fn());
          } catch (...) {
            error = std::current_exception();
          }
          auto back = boost::asio::get_associated_executor(handler);
          boost::asio::post(back, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            handler(error, result ? std::move(*result) : R{});
          });
        });
      },
      boost::asio::use_awaitable, std::move(pool), std::move(fn));
}

// Waits `duration` on a steady timer of the awaiting coroutine's executor.
inline boost::asio::awaitable<void> async_sleep(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pelimo
