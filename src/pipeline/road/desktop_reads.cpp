// The desktop reads of a delivery, started when it begins.
#include "pipeline/road/delivery_steps.h"
#include "util/async.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

// Command Mode needs the selected text and the other modes the character before the caret, so just
// one of the two reads is started.
DesktopReads::DesktopReads(Road& road, hotkey::Mode mode) {
  if (mode == hotkey::Mode::Command) {
    selection_.emplace(start_blocking(road.app.blocking, road.ports.selected_text, "selection"));
    return;
  }
  // The caret probe gets a deadline, while the selection read above has none and is waited for
  // until it ends.
  Deadline deadline{road.app.runtime, road.ports.sleep(kBeforeCaretWait)};
  before_caret_.emplace(start_blocking(road.app.blocking, road.ports.before_caret, "caret probe", std::move(deadline)));
}

asio::awaitable<std::optional<std::string>> DesktopReads::selection() {
  // finish() asks in both modes; without a started read the answer is simply nothing.
  if (!selection_) co_return std::nullopt;
  auto read = co_await std::move(*selection_);
  selection_.reset();
  if (!read) co_return std::nullopt;
  co_return std::move(*read);
}

asio::awaitable<std::optional<char32_t>> DesktopReads::before_caret() {
  if (!before_caret_) co_return std::nullopt;
  auto probed = co_await std::move(*before_caret_);
  before_caret_.reset();
  // A failed probe and one that found no character both come out as nullopt, and
  // char_before_caret() then turns to the recent paste.
  if (!probed) co_return std::nullopt;
  co_return *probed;
}

}  // namespace pelimo::pipeline
