#pragma once
// How subsystems hand their command implementations to the dispatcher. The
// dispatcher owns the table of names, argument keys and threads, checks the
// arguments against it and then calls the handler registered under the name.
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::app {

struct App;

// What a command answers: a JSON value (typed records keep their declared key
// order; untyped objects are built as json::Value and so come sorted).
using Answer = Result<json::Ordered>;

// Runs on the main thread and answers before the dispatcher returns.
using MainHandler = std::function<Answer(App&, const json::Value& args)>;
// Runs on the async runtime and answers once when it completes.
using AsyncHandler = std::function<boost::asio::awaitable<Answer>(App&, json::Value args)>;

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  virtual void on_main(std::string_view name, MainHandler handler) = 0;
  virtual void on_runtime(std::string_view name, AsyncHandler handler) = 0;
};

// Receives every command the pages send. The shell's bridge hands each call
// here with the page's arguments; `reply` is called exactly once, from any
// thread, with the answer or the failure sentence.
using Reply = std::function<void(Answer)>;

class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void invoke(std::string name, json::Value args, Reply reply) = 0;
};

}  // namespace pelimo::app
