/*
 * Enumerates the microphones off the coroutine's thread, since asking the audio host can block,
 * then answers in JSON.
 */
#include "input/audio/commands.h"

#include "app/app.h"
#include "input/audio/capture.h"
#include "util/async.h"

namespace pelimo::audio {

boost::asio::awaitable<app::Answer> list_mics_command(app::App& app, json::Value) {
  auto list = [] { return list_mics(*host()); };
  auto names = co_await start_blocking(app.blocking, list, "microphone list");
  json::Ordered answer = json::Ordered::array();
  // A failed job skips the loop, leaving the array empty rather than null.
  if (names)
    for (auto& n : *names) answer.push_back(std::move(n));
  co_return answer;
}

void register_commands(app::CommandRegistry& registry) { registry.on_runtime("list_mics", list_mics_command); }

}  // namespace pelimo::audio
