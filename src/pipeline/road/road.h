#pragma once
// The dictation road: the loop that turns shortcut events into dictations,
// the start of one dictation, its delivery into the frontmost application,
// the records it leaves, and the quick re-writes of the last one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "input/keys/channel.h"
#include "input/keys/hotkey_event.h"
#include "pipeline/road/ports.h"
#include "pipeline/road/task.h"

namespace pelimo::pipeline {

// One dictation in progress, from its start to the end of its delivery.
// Dropping it stops the microphone and frees the busy flag.
struct Session {
  app::BusyGuard busy;  // declared first: freed after everything else of the session
  audio::StopSender stop;
  std::uint32_t rate = 0;
  std::string label;
  Clock::SteadyTime started;
  std::shared_ptr<TranscriptionTask> task;
  std::uint64_t id = 0;
  hotkey::Mode mode = hotkey::Mode::Dictate;
  bool locked = false;
  // Set when delivery starts: the pill shows "thinking" from then on, so the
  // service's last words no longer go to it as "listening".
  std::shared_ptr<std::atomic<bool>> delivering = std::make_shared<std::atomic<bool>>(false);
};

// The road's dependencies: the application and its ports.
struct Road {
  app::App& app;
  Ports ports;
};

// How long a dictation may run before it stops by itself.
inline constexpr std::chrono::seconds kAutoStop{1200};
// A press shorter than this (not latched hands-free) is a tap, not a dictation.
inline constexpr std::chrono::milliseconds kTap{300};
// How long the pill takes clicks after a done pill with actions.
inline constexpr std::chrono::milliseconds kClickable{5500};
// How long the recent paste counts for voice commands and the leading space.
inline constexpr std::chrono::seconds kRecentPaste{120};
// How long a quick action may re-write the last paste.
inline constexpr std::chrono::seconds kQuickActionWindow{30};
// How long the leading-space rule waits for the character before the caret.
inline constexpr std::chrono::milliseconds kBeforeCaretWait{300};

// The dictation loop: runs until the channel closes.
boost::asio::awaitable<void> run(std::shared_ptr<Road> road, hotkey::HotkeyReceiver events);

// Starts one dictation: target, sign-in check, microphone, listening pill,
// transcription task. The session holds `busy` from then on; a start that
// fails lets it go.
Result<Session> begin(std::shared_ptr<Road> road, app::BusyGuard busy, std::uint64_t id, hotkey::Mode mode,
                      bool locked);

// Delivers one stopped dictation.
boost::asio::awaitable<Result<void>> finish(std::shared_ptr<Road> road, const Session& session);
// Delivers it and reports a failure; the session, and with it the busy
// flag, ends after the report.
boost::asio::awaitable<void> finish_task(std::shared_ptr<Road> road, Session session);

// The `quick_action` command's work; failures go to the pill and the log.
boost::asio::awaitable<void> quick_action(std::shared_ptr<Road> road, std::string action);

// The text of the last delivery, else the newest history item's text.
std::optional<std::string> last_text(app::App& app);

// Interim text to the pill, input level as the event "level".
void report_progress(app::App& app, const cloud::Progress& progress);

// Whether the error reads as the service being unreachable.
bool is_connection_error(const Error& error);

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms(const Clock& clock);

}  // namespace pelimo::pipeline
