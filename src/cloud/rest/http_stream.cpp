// The reading side of a streamed exchange: waits on the state that the HTTP
// client's worker thread fills.
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "cloud/rest/http_stream_state.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

// Completes once the state has news for a reader of the status (body false)
// or of the body (body true); the worker's wake-up is posted to the awaiting
// coroutine's executor.
asio::awaitable<void> news_of(std::shared_ptr<detail::StreamState> s, bool body) {
  auto initiate = [s, body](auto handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    std::function<void()> wake = [shared, work]() mutable {
      auto ex = work.get_executor();
      asio::post(ex, [shared]() mutable { (*shared)(); });
      work.reset();
    };
    std::unique_lock lock(s->mu);
    if (s->news(body)) {
      lock.unlock();
      wake();
      return;
    }
    s->waiter = std::move(wake);
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiate, asio::use_awaitable);
}

}  // namespace

HttpStream::HttpStream(std::shared_ptr<detail::StreamState> state) : state_(std::move(state)) {}

HttpStream::~HttpStream() {
  std::function<void()> poke;
  {
    std::lock_guard lock(state_->mu);
    state_->abandoned = true;
    state_->waiter = nullptr;
    poke = state_->poke;
  }
  if (poke) poke();
}

asio::awaitable<Result<std::uint16_t>> HttpStream::status() {
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      if (state_->head) co_return *state_->head;
    }
    co_await news_of(state_, false);
  }
}

asio::awaitable<Result<std::string>> HttpStream::next() {
  for (;;) {
    std::optional<Result<std::string>> answer;
    std::function<void()> poke;
    {
      std::lock_guard lock(state_->mu);
      auto& s = *state_;
      if (!s.pieces.empty()) {
        std::string piece = std::move(s.pieces.front());
        s.pieces.pop_front();
        s.buffered -= piece.size();
        if (s.paused && s.buffered < detail::StreamState::kHighWater / 2) poke = s.poke;
        answer = std::move(piece);
      } else if (s.broke) {
        answer = *s.broke;
      } else if (s.ended) {
        answer = std::string();
      }
    }
    if (poke) poke();
    if (answer) co_return std::move(*answer);
    co_await news_of(state_, true);
  }
}

}  // namespace pelimo::cloud
