#include "pipeline/road/commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace pelimo::pipeline {

namespace {
boost::asio::awaitable<app::Answer> quick_action_command(std::shared_ptr<Road> road, json::Value args) {
  auto action = json::as<std::string>(args.at("action"));
  if (!action) co_return action.error();
  boost::asio::co_spawn(road->app.runtime, quick_action(road, std::move(*action)), boost::asio::detached);
  co_return json::Ordered(nullptr);
}
}  // namespace

void register_commands(app::CommandRegistry& registry, std::shared_ptr<Road> road) {
  registry.on_runtime("quick_action", [road](app::App&, json::Value args) { return quick_action_command(road, std::move(args)); });
}

}  // namespace pelimo::pipeline
