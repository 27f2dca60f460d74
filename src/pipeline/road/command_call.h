#pragma once
// One Command Mode request (also used by the quick re-writes), and the real
// call to the service. Kept apart from the streaming headers, which declare a
// formatting context of their own under the same name.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "util/error.h"

namespace pelimo::pipeline {

struct CommandCall {
  std::string turn;
  std::string instruction;
  std::optional<std::string> selection;
  std::string app;
  std::vector<std::string> vocabulary;
  std::vector<std::string> snippet_triggers;
};

// Sends the request with the program's shared HTTP client.
boost::asio::awaitable<Result<std::string>> service_command(app::App& app, CommandCall call);

}  // namespace pelimo::pipeline
