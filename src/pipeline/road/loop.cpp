// The dictation loop: one task for the life of the process.
#include "pipeline/road/loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/core/state.h"
#include "pipeline/road/pills.h"
#include "platform/shell.h"
#include "util/async.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

// Far more than a person can press; senders never wait in practice.
constexpr std::size_t kInputCapacity = 4096;

constexpr std::string_view kRefused = "ignored: already recording or still finishing the last one";

// Moves shortcut events onto the channel the auto-stops use too, so that run() has a single place
// to wait. A full channel makes this task wait instead of losing an event.
asio::awaitable<void> forward_events(hotkey::HotkeyReceiver events, std::shared_ptr<LoopInputChannel> input) {
  for (;;) {
    auto event = co_await events.receive();
    if (!event) break;
    LoopInput item = std::move(*event);
    auto [ec] = co_await input->async_send(boost::system::error_code{}, std::move(item),
                                           asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  // Once the shortcut source has ended, closing the channel is what lets run() leave its loop.
  input->close();
}

// Sends the session's id after 20 minutes, whether or not it still runs.
asio::awaitable<void> auto_stop_timer(std::shared_ptr<Road> road, std::shared_ptr<LoopInputChannel> input,
                                      std::uint64_t id) {
  co_await road->ports.sleep(kAutoStop);
  LoopInput item = AutoStop{id};
  // A try does not wait: if the channel is full or already closed, the auto-stop is dropped.
  input->try_send(boost::system::error_code{}, std::move(item));
}

}  // namespace

Loop::Loop(std::shared_ptr<Road> road, std::shared_ptr<LoopInputChannel> input)
    : road_(std::move(road)), input_(std::move(input)) {}

const Session* Loop::session() const { return session_ ? &*session_ : nullptr; }

void Loop::handle(LoopInput item) {
  if (auto* auto_stop = std::get_if<AutoStop>(&item)) {
    // Timers are not cancelled when their session ends. If session 1 has stopped and session 2 is
    // running when the first timer fires, 1 differs from 2 and the new dictation goes on.
    if (!session_ || session_->id != auto_stop->id) return;
    // No key event led to this stop, so the shortcut engine has to be told that the dictation is
    // over.
    road_->ports.reset_shortcuts();
    road_->ports.log("shortcut: Stop");
    stop();
    return;
  }
  auto& event = std::get<hotkey::HotkeyEvent>(item);
  if (!std::holds_alternative<hotkey::event::Captured>(event)) road_->ports.log("shortcut: " + hotkey::to_string(event));
  std::visit([this](auto& e) { on(e); }, event);
}

void Loop::on(const hotkey::event::Start& start) {
  std::optional<app::BusyGuard> busy;
  // The guard stays empty in two cases: a session is running, or a delivery still holds the flag
  // after its session has left the loop. Both are refused below.
  if (!session_) busy = app::BusyGuard::try_take(road_->app.state_or_null()->busy);
  if (!busy) {
    road_->ports.log(std::string(kRefused));
    return;
  }
  // The number is used up even if begin() fails, so an id is not given to two sessions and an old
  // timer cannot match a later one.
  const std::uint64_t id = ++counter_;
  auto session = begin(road_, std::move(*busy), id, start.mode, start.locked);
  if (!session) {
    road_->ports.log("couldn't start recording: " + session.error().chain());
    // The engine has reported a start that no session follows, so it goes back to idle.
    road_->ports.reset_shortcuts();
    pill_error(road_->app, session.error().sentence());
    return;
  }
  asio::co_spawn(road_->app.runtime, auto_stop_timer(road_, input_, id), asio::detached);
  session_.emplace(std::move(*session));
}

void Loop::on(const hotkey::event::Lock&) {
  if (!session_) return;
  // The lock also matters later: stop() does not treat a locked session as a tap, however short it
  // was.
  session_->locked = true;
  pill(road_->app, pill_state::listening_locked(session_->mode));
}

void Loop::on(const hotkey::event::SwitchToCommand&) {
  if (!session_) return;
  // The new mode takes effect at delivery, where finish() picks the desktop read and the text step
  // by it.
  session_->mode = hotkey::Mode::Command;
  pill(road_->app, pill_state::listening_command(session_->locked));
}

void Loop::on(const hotkey::event::Stop&) { stop(); }

void Loop::on(const hotkey::event::Cancel&) {
  if (!session_) return;
  discard(take_session());
  pill(road_->app, pill_state::idle());
}

void Loop::on(const hotkey::event::PasteLast&) {
  auto text = last_text(road_->app);
  if (!text) return;
  // Started and never awaited: a failure shows nothing. What it pasted is
  // then the text before the caret.
  auto job = [road = road_, text = std::move(*text)] {
    // The target is read before the paste, so the record names what was in front when the pasting
    // began.
    const std::int64_t target = road->ports.foreground_pid();
    auto pasted = road->ports.paste(text, false);
    if (pasted) {
      // A later dictation may read this record to decide whether its text needs a leading space,
      // so a failed paste must not set it.
      road->app.state_or_null()->recent_paste.set(app::RecentPaste{text, target, road->app.clock.steady_now()});
    }
    return pasted;
  };
  (void)start_blocking(road_->app.blocking, std::move(job), "paste");
}

void Loop::on(const hotkey::event::CopyLast&) {
  auto text = last_text(road_->app);
  if (!text) return;
  // The toast confirms a copy that worked; a failed one shows nothing.
  if (road_->ports.copy(*text).ok()) pill(road_->app, pill_state::toast("Copied your last dictation"));
}

void Loop::on(const hotkey::event::Captured& captured) {
  json::Ordered keys = json::Ordered::array();
  for (auto k : captured.keys) keys.push_back(k);
  road_->app.shell.emit("main", "shortcut-captured", keys);
}

// Reached from the Stop event and from the auto-stop; with no session it does nothing, so a late
// Stop does no harm.
void Loop::stop() {
  if (!session_) return;
  Session s = take_session();
  // This ends the recording but not the transcription, whose result finish() still waits for.
  s.stop.send();
  const auto held = road_->app.clock.steady_now() - s.started;
  // The comparison is strict: a session held for exactly kTap is delivered.
  if (!s.locked && held < kTap) {
    // A tap: nothing is delivered.
    discard(std::move(s));
    pill(road_->app, pill_state::idle());
    return;
  }
  // The delivery carries the session, busy flag and all, to its end.
  asio::co_spawn(road_->app.runtime, finish_task(road_, std::move(s)), asio::detached);
}

void Loop::discard(Session session) {
  session.stop.send();
  // Nobody will wait for the transcript of a discarded session, so its task is ended too.
  session.task->abort();
}

// There must be a session; the callers check. The reset is needed because a moved-from optional
// still counts as filled, and the loop would go on seeing a running dictation.
Session Loop::take_session() {
  Session s = std::move(*session_);
  session_.reset();
  return s;
}

// Items are handled one at a time and to the end, so the loop's state needs no lock as long as
// nothing else drives it.
asio::awaitable<void> run(std::shared_ptr<Road> road, hotkey::HotkeyReceiver events) {
  auto input = std::make_shared<LoopInputChannel>(road->app.runtime, kInputCapacity);
  asio::co_spawn(road->app.runtime, forward_events(std::move(events), input), asio::detached);
  Loop loop(road, input);
  for (;;) {
    auto [ec, item] = co_await input->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    loop.handle(std::move(item));
  }
}

}  // namespace pelimo::pipeline
