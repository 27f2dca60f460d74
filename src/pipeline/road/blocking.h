#pragma once
// Blocking work of the road (clipboard, keystrokes) on the pool, with a job
// that threw turned into an error instead of an exception in the awaiter.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/async.h"
#include "util/error.h"

namespace pelimo::pipeline {

// The job's own answer, or the error "the {what} job stopped unexpectedly"
// with the exception's text as its cause.
template <class Fn>
boost::asio::awaitable<Result<std::invoke_result_t<Fn>>> join_blocking(boost::asio::any_io_executor pool, Fn fn,
                                                                        std::string what) {
  using R = std::invoke_result_t<Fn>;
  std::string failure;
  try {
    R answer = co_await run_blocking(std::move(pool), std::move(fn));
    co_return Result<R>(std::move(answer));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return Result<R>(Error(failure).context("the " + what + " job stopped unexpectedly"));
}

}  // namespace pelimo::pipeline
