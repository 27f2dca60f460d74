// Delivery of one stopped dictation: Command Mode, a voice command, the form
// refusal or plain dictation, then the paste and the records.
#include <fmt/format.h>

#include "app/core/state.h"
#include "pipeline/road/delivery.h"
#include "pipeline/road/pills.h"
#include "pipeline/road/road.h"
#include "text/categories.h"
#include "text/formatting.h"
#include "text/snippets.h"
#include "text/style.h"
#include "text/voice_prompts.h"
#include "shell/shell.h"
#include "util/async.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kFormRefusal = "Filling forms isn't available on Mac yet.";

std::int64_t ms_since(const Clock& clock, Clock::SteadyTime since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
}

// A paste younger than the window, as voice commands and the leading space see it.
std::optional<app::RecentPaste> fresh_recent(app::AppState& state, const Clock& clock) {
  auto recent = state.recent_paste.get();
  if (!recent) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - recent->at) >= kRecentPaste) {
    return std::nullopt;
  }
  return recent;
}

// Whether the command leaves the text just before the caret as the recent
// paste left it. Copying changes nothing; every other command moves the caret
// or the selection, or changes text.
bool keeps_recent_paste(transcript::VoiceCommand command) { return command == transcript::VoiceCommand::CopyThat; }

asio::awaitable<Result<void>> voice_command_road(std::shared_ptr<Road> road, const Session& session,
                                                 transcript::VoiceCommand command) {
  app::App& app = road->app;
  app::AppState& state = *app.state_or_null();
  const std::optional<app::RecentPaste> recent = fresh_recent(state, app.clock);
  auto run = road->ports.run_voice_command;
  auto label = session.label;
  auto job = [run, command, label, recent] { return run(command, label, recent); };
  auto joined = co_await start_blocking(app.blocking, std::move(job), "voice command");
  road->ports.log("voice command: " + std::string(transcript::name(command)));
  if (!joined) co_return joined.error();
  auto& result = *joined;
  if (result) {
    if (!keeps_recent_paste(command)) state.recent_paste.set(std::nullopt);
    pill(app, pill_state::toast("\u2713 " + *result));
  } else {
    pill(app, pill_state::error(result.error().sentence()));
  }
  co_return Result<void>{};
}

using CaretProbe = asio::awaitable<Result<std::optional<char32_t>>>;

// The probe of the character before the caret, started when delivery begins
// so that it runs while the transcription finishes; its answer counts when it
// comes within 300 ms.
CaretProbe probe_before_caret(Road& road) {
  auto probe = road.ports.before_caret;
  Deadline deadline{road.app.runtime, road.ports.sleep(kBeforeCaretWait)};
  return start_blocking(road.app.blocking, std::move(probe), "caret probe", std::move(deadline));
}

// The character the pasted text will follow: the probe's answer, else the
// recent paste's last character when it went to the same process.
asio::awaitable<std::optional<char32_t>> char_before_caret(std::shared_ptr<Road> road, CaretProbe probe,
                                                           std::int64_t target) {
  app::App& app = road->app;
  auto probed = co_await std::move(probe);
  if (probed && *probed) co_return *probed;
  auto recent = fresh_recent(*app.state_or_null(), app.clock);
  if (!recent || recent->pid != target || recent->text.empty()) co_return std::nullopt;
  co_return last_code_point(recent->text);
}

}  // namespace

asio::awaitable<Result<void>> finish(std::shared_ptr<Road> road, const Session& session) {
  app::App& app = road->app;
  app::AppState& state = *app.state_or_null();
  const auto start = app.clock.steady_now();
  const hotkey::Mode mode = session.mode;
  session.delivering->store(true);
  pill(app, pill_state::thinking(mode));

  // The selection is read while the transcription finishes.
  std::optional<asio::awaitable<Result<std::optional<std::string>>>> selection_read;
  std::optional<CaretProbe> before_caret;
  if (mode == hotkey::Mode::Dictate) before_caret.emplace(probe_before_caret(*road));
  if (mode == hotkey::Mode::Command) selection_read.emplace(start_blocking(app.blocking, road->ports.selected_text, "selection"));

  auto heard_result = co_await session.task->wait();
  if (!heard_result) co_return heard_result.error();
  const cloud::Heard heard = std::move(*heard_result);
  const std::int64_t words_ready = ms_since(app.clock, start);
  const std::uint64_t heard_words = text::word_count(heard.text);

  std::string suffix;
  if (heard.turn) suffix = fmt::format(", cost ${:.4f}, balance ${:.2f}", heard.cost, heard.balance);
  road->ports.log(fmt::format("transcribed {:.1f}s of audio into {} words{}", heard.seconds, heard_words, suffix));

  std::optional<std::string> selection;
  if (selection_read) {
    auto read = co_await std::move(*selection_read);
    if (read) selection = std::move(*read);
  }
  if (heard.turn) app.shell.emit("main", "balance", json::Ordered(heard.balance));

  if (heard.text.empty()) {
    pill(app, pill_state::idle());
    co_return Result<void>{};
  }

  const settings::Settings snapshot = state.settings.get();
  const auto triggers = snippet_triggers(snapshot.snippets);
  const double transcribe_cost = heard.turn ? heard.cost : 0.0;

  Delivered d;
  d.raw = heard.text;
  d.label = session.label;
  d.turn = heard.turn;
  d.transcribe_cost = transcribe_cost;
  d.seconds = heard.seconds;
  const auto stripped = strip_press_enter(heard.text);
  d.heard_stripped = stripped.text;

  if (mode == hotkey::Mode::Command) {
    if (!heard.turn) co_return Error("Couldn't reach Pelimo. Try again.");
    CommandCall call;
    call.turn = *heard.turn;
    call.instruction = heard.text;
    call.selection = selection;
    call.app = session.label;
    call.vocabulary = snapshot.vocabulary;
    call.snippet_triggers = triggers;
    auto answer = co_await road->ports.command(std::move(call));
    if (!answer) co_return answer.error();
    d.final_text = std::move(*answer);
    d.kind = DeliveryKind::Command;
  } else {
    std::optional<transcript::VoiceCommand> command;
    if (snapshot.voice_commands) command = transcript::voice_command(heard.text);
    if (command) co_return co_await voice_command_road(road, session, *command);
    if (heard.instruction && *heard.instruction == "fill form") {
      pill(app, pill_state::error(std::string(kFormRefusal)));
      co_return Result<void>{};
    }

    d.press_enter = stripped.press_enter;
    if (heard.instruction) {
      d.instruction = heard.instruction;
      road->ports.log(fmt::format("voice prompt applied ({} words of instruction)", text::word_count(*heard.instruction)));
      pill(app, pill_state::thinking_instruction(mode, *heard.instruction));
    }
    if (auto snippet = exact_snippet(stripped.text, snapshot.snippets)) {
      d.final_text = snippet->text;
    } else {
      const std::string chosen = heard.formatted ? strip_press_enter(*heard.formatted).text : stripped.text;
      const auto styled = style::apply(chosen, style::category(session.label), snapshot.style_rules, snapshot.vocabulary);
      d.final_text = expand_snippets(styled, snapshot.snippets);
    }
    if (d.final_text.empty()) {
      pill(app, pill_state::idle());
      co_return Result<void>{};
    }
    d.kind = DeliveryKind::Dictation;
  }

  // The paste step.
  const std::int64_t delivery_start = ms_since(app.clock, start);
  d.target = road->ports.foreground_pid();
  d.pasted = d.final_text;
  if (d.kind == DeliveryKind::Dictation) {
    auto before = co_await char_before_caret(road, std::move(*before_caret), d.target);
    if (before && transcript::needs_leading_space(*before, d.pasted)) d.pasted = " " + d.pasted;
  }
  auto paste = road->ports.paste;
  auto text = d.pasted;
  const bool press = d.press_enter;
  auto job = [paste, text, press] { return paste(text, press); };
  auto joined = co_await start_blocking(app.blocking, std::move(job), "paste");
  if (!joined) co_return joined.error();
  const Result<void> pasted = *joined;
  road->ports.log(fmt::format("timing: words ready {} ms, formatted {} ms, pasted {} ms after release", words_ready,
                              delivery_start - words_ready, ms_since(app.clock, start) - delivery_start));

  record(road, d, snapshot, pasted.ok());
  if (!pasted) co_return Error(fmt::format("Couldn't paste. Your text is saved in Pelimo ({})", pasted.error().sentence()));
  co_return Result<void>{};
}

asio::awaitable<void> finish_task(std::shared_ptr<Road> road, Session session) {
  Result<void> result;
  // Nothing that goes wrong in delivery may keep the busy flag set: the
  // session holds it, and a throw ends the delivery here like an error.
  try {
    result = co_await finish(road, session);
  } catch (const std::exception& e) {
    result = Error(e.what()).context("the delivery stopped unexpectedly");
  } catch (...) {
    result = Error("the delivery stopped unexpectedly");
  }
  if (!result) {
    road->ports.log("dictation failed: " + result.error().chain());
    pill_error(road->app, result.error().sentence());
  }
}

}  // namespace pelimo::pipeline
