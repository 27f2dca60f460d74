#include "app/dispatch/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "app/dispatch/args.h"
#include "util/log.h"

namespace pelimo::app {

Error command_broke(std::string_view command, std::string_view what) {
  log::write(fmt::format("command: {} failed: {}", command, what));
  return Error(std::string(COMMAND_BROKE));
}

namespace {

// Holds a call's reply so that it is answered exactly once: the first answer
// wins, and a call whose task is dropped unfinished (the runtime stopped
// before it ran) is answered on destruction instead of never.
class ReplyOnce {
 public:
  explicit ReplyOnce(Reply reply) : reply_(std::move(reply)) {}
  ~ReplyOnce() { answer(Error(std::string(SHUTTING_DOWN))); }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(Answer a) {
    if (done_.exchange(true)) return;
    try {
      reply_(std::move(a));
    } catch (...) {
      // The bridge's own failure to deliver is not the command's; nothing to answer it to.
    }
  }

 private:
  Reply reply_;
  std::atomic<bool> done_{false};
};

// What a command whose work threw answers; the exception's own text goes to
// the log only.
Error broke(std::string_view command, std::exception_ptr thrown) {
  std::string what = "unknown exception";
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return command_broke(command, what);
}

// Runs a runtime command's work and answers it, so that a failure of the work
// (an error value or a thrown exception) is answered exactly like a result.
// A plain coroutine with by-value parameters rather than a capturing
// coroutine lambda, whose captures GCC 12 may destroy twice.
boost::asio::awaitable<void> run_and_answer(AsyncHandler task, App& app, json::Value args,
                                            std::shared_ptr<ReplyOnce> once, std::string_view name) {
  std::optional<Answer> answer;
  std::exception_ptr thrown;
  try {
    auto work = task(app, std::move(args));
    answer.emplace(co_await std::move(work));
  } catch (...) {
    thrown = std::current_exception();
  }
  once->answer(answer ? std::move(*answer) : broke(name, thrown));
}

}  // namespace

void Dispatcher::add(std::string_view name, Thread thread, Handler handler) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("no command named {}", name));
  if (spec->thread != thread)
    throw std::logic_error(fmt::format("command {} runs on the {} thread", name, to_string(spec->thread)));
  std::lock_guard lock(mu_);
  auto [it, inserted] = handlers_.emplace(spec->name, std::move(handler));
  if (!inserted) throw std::logic_error(fmt::format("command {} registered twice", name));
}

void Dispatcher::on_main(std::string_view name, MainHandler handler) {
  if (!handler) throw std::logic_error(fmt::format("empty handler for {}", name));
  add(name, Thread::Main, std::move(handler));
}

void Dispatcher::on_runtime(std::string_view name, AsyncHandler handler) {
  if (!handler) throw std::logic_error(fmt::format("empty handler for {}", name));
  add(name, Thread::Runtime, std::move(handler));
}

bool Dispatcher::registered(std::string_view name) const {
  std::lock_guard lock(mu_);
  return handlers_.count(name) > 0;
}

Dispatcher::Handler Dispatcher::handler_for(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(name);
  return it == handlers_.end() ? Handler{} : it->second;
}

void Dispatcher::invoke(std::string name, json::Value args, Reply reply) {
  auto once = std::make_shared<ReplyOnce>(std::move(reply));
  if (!dispatch(name, args, [once](Answer a) { once->answer(std::move(a)); }))
    once->answer(Error(fmt::format("Command {} not found", name)));
}

bool Dispatcher::dispatch(std::string_view name, const json::Value& raw_args, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  auto once = std::make_shared<ReplyOnce>(std::move(reply));

  auto args = take_args(*spec, raw_args);
  if (!args) {
    once->answer(args.error());
    return true;
  }
  Handler handler = handler_for(spec->name);
  if (std::holds_alternative<std::monostate>(handler)) {
    once->answer(Error(std::string(NOT_AVAILABLE)));
    return true;
  }
  if (spec->needs_state && !app_.state_or_null()) {
    once->answer(Error(std::string(STILL_STARTING)));
    return true;
  }

  if (auto* main = std::get_if<MainHandler>(&handler)) {
    try {
      once->answer((*main)(app_, *args));
    } catch (...) {
      once->answer(broke(spec->name, std::current_exception()));
    }
    return true;
  }

  auto task = std::get<AsyncHandler>(std::move(handler));
  if (!app_.runtime) {
    once->answer(Error(std::string(SHUTTING_DOWN)));
    return true;
  }
  try {
    boost::asio::co_spawn(app_.runtime,
                          run_and_answer(std::move(task), app_, std::move(args).value(), once, spec->name),
                          boost::asio::detached);
  } catch (...) {
    // The runtime refused the task (it is being torn down).
    once->answer(Error(std::string(SHUTTING_DOWN)));
  }
  return true;
}

}  // namespace pelimo::app
