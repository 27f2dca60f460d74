/*
 * Passes a command call to the cloud client, moving the call's fields into the request; the
 * application state must already exist, because its client is used directly.
 */
#include "app/core/state.h"
#include "cloud/rest/dictation.h"
#include "pipeline/road/command_call.h"

namespace pelimo::pipeline {

boost::asio::awaitable<Result<std::string>> service_command(app::App& app, CommandCall call) {
  auto* state = app.state_or_null();
  co_return co_await cloud::command(*state->client, std::move(call.turn), std::move(call.instruction),
                                    std::move(call.selection), std::move(call.app), std::move(call.vocabulary),
                                    std::move(call.snippet_triggers));
}

}  // namespace pelimo::pipeline
