// The target and paste steps of a delivery, and the recent paste they and
// the voice commands read.
#include "pipeline/road/delivery_steps.h"
#include "text/formatting.h"
#include "util/async.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

// The last code point of UTF-8 text (non-empty).
char32_t last_code_point(std::string_view text) { return text::decode_before(text, text.size()).cp; }

// The character the pasted text will follow: the probe's answer, else the
// recent paste's last character when it went to the same process.
asio::awaitable<std::optional<char32_t>> char_before_caret(Road& road, DesktopReads& reads, std::int64_t target) {
  if (auto probed = co_await reads.before_caret()) co_return probed;
  auto recent = fresh_recent_paste(*road.app.state_or_null(), road.app.clock);
  if (!recent || recent->pid != target || recent->text.empty()) co_return std::nullopt;
  co_return last_code_point(recent->text);
}

}  // namespace

std::optional<app::RecentPaste> fresh_recent_paste(app::AppState& state, const Clock& clock) {
  auto recent = state.recent_paste.get();
  if (!recent) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - recent->at) >= kRecentPaste) {
    return std::nullopt;
  }
  return recent;
}

asio::awaitable<void> aim_at_target(Road& road, Delivered& d, DesktopReads& reads) {
  d.target = road.ports.foreground_pid();
  d.pasted = d.final_text;
  if (d.kind != DeliveryKind::Dictation) co_return;
  auto before = co_await char_before_caret(road, reads, d.target);
  if (before && transcript::needs_leading_space(*before, d.pasted)) d.pasted = " " + d.pasted;
}

asio::awaitable<Result<Result<void>>> paste_delivered(Road& road, const Delivered& d) {
  auto paste = road.ports.paste;
  auto text = d.pasted;
  const bool press = d.press_enter;
  auto job = [paste, text, press] { return paste(text, press); };
  co_return co_await start_blocking(road.app.blocking, std::move(job), "paste");
}

}  // namespace pelimo::pipeline
