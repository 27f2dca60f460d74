#pragma once
// The steps of one delivery, which finish() takes in order: the desktop reads
// started when it begins, the text (Command Mode's answer, or dictated text
// once a voice command or a form request has had its say), the target, the
// paste, and the records (delivery.h).
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/recent_paste.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "cloud/stream/heard.h"
#include "input/keys/hotkey_event.h"
#include "pipeline/road/delivery.h"
#include "pipeline/road/road.h"
#include "text/voice_commands.h"
#include "util/clock.h"
#include "util/error.h"

namespace pelimo::pipeline {

// What delivery reads from the desktop, started when it begins so that the
// reads run while the transcription finishes: the selection in Command Mode,
// the character before the caret for dictation.
class DesktopReads {
 public:
  DesktopReads(Road& road, hotkey::Mode mode);

  // The selected text; none when it was not read, there was none or the read failed.
  boost::asio::awaitable<std::optional<std::string>> selection();
  // The character before the caret; none when it was not probed, the probe
  // found none or failed, or its answer came more than 300 ms after the start.
  boost::asio::awaitable<std::optional<char32_t>> before_caret();

 private:
  std::optional<boost::asio::awaitable<Result<std::optional<std::string>>>> selection_;
  std::optional<boost::asio::awaitable<Result<std::optional<char32_t>>>> before_caret_;
};

// The text step, whose answer is the delivery to paste, or none when the
// delivery ended there with its own pill.
using Composed = Result<std::optional<Delivered>>;

// Command Mode: the service's answer to the spoken instruction about the selection.
boost::asio::awaitable<Composed> compose_command(Road& road, const cloud::Heard& heard,
                                                 std::optional<std::string> selection, const std::string& label,
                                                 const settings::Settings& snapshot);

// Dictation: a voice command runs as keys, a form-filling request is refused,
// an empty text goes idle; anything else is the text to paste, from the whole
// text's snippet or the (formatted) words styled for the target.
boost::asio::awaitable<Composed> compose_dictation(Road& road, const Session& session, const cloud::Heard& heard,
                                                   const settings::Settings& snapshot);

// Command Mode's request, with the settings' vocabulary and snippet triggers
// (the quick re-writes send the same); it needs the turn the service billed.
boost::asio::awaitable<Result<std::string>> ask_command(Road& road, const settings::Settings& snapshot,
                                                        std::optional<std::string> turn, std::string instruction,
                                                        std::optional<std::string> selection, std::string app);

// Carries out a spoken editing command on the blocking pool; its outcome goes
// to the pill. Fails only when the job itself stopped.
boost::asio::awaitable<Result<void>> run_voice_command(Road& road, const std::string& label,
                                                       transcript::VoiceCommand command);

// The target step: the foreground process, and the text as it will land
// there, with a leading space where the character before the caret asks for one.
boost::asio::awaitable<void> aim_at_target(Road& road, Delivered& d, DesktopReads& reads);

// The paste step on the blocking pool: the paste's own result, or an error
// when its job stopped.
boost::asio::awaitable<Result<Result<void>>> paste_delivered(Road& road, const Delivered& d);

// The recent paste while it is younger than 120 s, as voice commands and the
// leading-space rule see it.
std::optional<app::RecentPaste> fresh_recent_paste(app::AppState& state, const Clock& clock);

}  // namespace pelimo::pipeline
