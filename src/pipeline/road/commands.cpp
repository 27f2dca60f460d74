#include "pipeline/road/commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace pelimo::pipeline {

namespace {
boost::asio::awaitable<app::Answer> quick_action_command(std::shared_ptr<Road> road, json::Value args) {
  // The dispatcher has checked the argument already; a call that skipped it is refused the same way.
  auto it = args.find("action");
  if (it == args.end()) co_return Error("command quick_action missing required key action");
  auto action = json::as<std::string>(*it);
  if (!action) co_return action.error().context("invalid args `action` for command `quick_action`");
  boost::asio::co_spawn(road->app.runtime, quick_action(road, std::move(*action)), boost::asio::detached);
  co_return json::Ordered(nullptr);
}
}  // namespace

void register_commands(app::CommandRegistry& registry, std::shared_ptr<Road> road) {
  registry.on_runtime("quick_action", [road](app::App&, json::Value args) { return quick_action_command(road, std::move(args)); });
}

}  // namespace pelimo::pipeline
