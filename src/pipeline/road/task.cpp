#include "pipeline/road/task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelimo::pipeline {

namespace asio = boost::asio;

TranscriptionTask::TranscriptionTask(asio::any_io_executor executor)
    : strand_(asio::make_strand(executor)),
      result_(std::make_shared<Channel>(executor, 1)),
      cancel_(std::make_shared<asio::cancellation_signal>()) {}

std::shared_ptr<TranscriptionTask> TranscriptionTask::spawn(asio::any_io_executor executor, Work work) {
  std::shared_ptr<TranscriptionTask> task(new TranscriptionTask(executor));
  auto result = task->result_;
  // The completion handler keeps the signal alive while the work may still be
  // looking at its slot, even when the task handle is gone.
  auto cancel = task->cancel_;
  auto done = [result, cancel](std::exception_ptr e, Result<cloud::Heard> r) {
    if (e) {
      std::string what = "the transcription stopped unexpectedly";
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what += std::string(": ") + ex.what();
      } catch (...) {
      }
      r = Error(what);
    }
    result->try_send(boost::system::error_code{}, std::move(r));
  };
  asio::co_spawn(task->strand_, std::move(work), asio::bind_cancellation_slot(task->cancel_->slot(), std::move(done)));
  return task;
}

asio::awaitable<Result<cloud::Heard>> TranscriptionTask::wait() {
  auto [ec, heard] = co_await result_->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Error("the transcription was cancelled");
  co_return std::move(heard);
}

void TranscriptionTask::abort() {
  // The signal belongs to the task's strand: emit it there.
  auto cancel = cancel_;
  asio::post(strand_, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  result_->close();
}

}  // namespace pelimo::pipeline
