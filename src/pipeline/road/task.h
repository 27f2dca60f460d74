#pragma once
// The transcription task of one dictation: spawned once, awaited once by
// delivery, or aborted (a discarded tap, a cancel) so that its work stops and
// its result is never used.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>

#include "cloud/stream/heard.h"
#include "util/error.h"

namespace pelimo::pipeline {

class TranscriptionTask {
 public:
  using Work = boost::asio::awaitable<Result<cloud::Heard>>;

  // Spawns `work` on a strand of `executor`.
  static std::shared_ptr<TranscriptionTask> spawn(boost::asio::any_io_executor executor, Work work);

  // The task's result; an aborted task answers an error.
  boost::asio::awaitable<Result<cloud::Heard>> wait();

  // Cancels the work where it waits; the result is dropped.
  void abort();

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Result<cloud::Heard>)>;
  explicit TranscriptionTask(boost::asio::any_io_executor executor);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<Channel> result_;
  std::shared_ptr<boost::asio::cancellation_signal> cancel_;
};

}  // namespace pelimo::pipeline
