// The text step of a delivery: what the transcript becomes in Command Mode
// and in dictation.
#include <fmt/format.h>

#include "pipeline/road/delivery_steps.h"
#include "pipeline/road/pills.h"
#include "text/categories.h"
#include "text/formatting.h"
#include "text/snippets.h"
#include "text/style.h"
#include "text/voice_prompts.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kFormRefusal = "Filling forms isn't available on Mac yet.";

// The delivery as far as the transcript tells it.
Delivered heard_delivery(const cloud::Heard& heard, const std::string& label, DeliveryKind kind,
                         std::string heard_stripped) {
  // The final text, the press-enter flag and the instruction are left for the caller to fill in.
  Delivered d;
  d.kind = kind;
  d.raw = heard.text;
  d.heard_stripped = std::move(heard_stripped);
  d.label = label;
  d.turn = heard.turn;
  // A cost counts only together with a turn; without one it is recorded as 0.
  d.transcribe_cost = heard.turn ? heard.cost : 0.0;
  d.seconds = heard.seconds;
  return d;
}

// A voice prompt's instruction to the log and the pill.
void show_instruction(Road& road, hotkey::Mode mode, const std::string& instruction) {
  // The log gets only the number of words, whereas the pill shows the instruction itself.
  road.ports.log(fmt::format("voice prompt applied ({} words of instruction)", text::word_count(instruction)));
  pill(road.app, pill_state::thinking_instruction(mode, instruction));
}

// The whole text's snippet, else the formatted text (or the words as heard)
// styled for the target, with the snippets inside it expanded.
std::string dictated_text(const cloud::Heard& heard, const std::string& heard_stripped, const std::string& label,
                          const settings::Settings& snapshot) {
  // A snippet matching everything that was said is returned as stored, without styling or further
  // expansion.
  if (auto snippet = exact_snippet(heard_stripped, snapshot.snippets)) return snippet->text;
  // The formatted text can still carry the closing phrase, so it is stripped separately. Only its
  // text is used; whether to press Enter is decided from the words as heard.
  const std::string chosen = heard.formatted ? strip_press_enter(*heard.formatted).text : heard_stripped;
  const auto styled = style::apply(chosen, style::category(label), snapshot.style_rules, snapshot.vocabulary);
  // Expansion comes after styling, so the style rules do not alter the text a snippet inserts.
  return expand_snippets(styled, snapshot.snippets);
}

}  // namespace

asio::awaitable<Result<std::string>> ask_command(Road& road, const settings::Settings& snapshot,
                                                 std::optional<std::string> turn, std::string instruction,
                                                 std::optional<std::string> selection, std::string app) {
  // Without a turn the request is not sent at all, and the user sees the same kind of message as
  // for a lost connection.
  if (!turn) co_return Error("Couldn't reach Pelimo. Try again.");
  CommandCall call;
  call.turn = std::move(*turn);
  call.instruction = std::move(instruction);
  call.selection = std::move(selection);
  call.app = std::move(app);
  call.vocabulary = snapshot.vocabulary;
  call.snippet_triggers = snippet_triggers(snapshot.snippets);
  co_return co_await road.ports.command(std::move(call));
}

// The transcript serves as the instruction and the selection as its material. No pill is shown for
// an error here; it is returned to the caller.
asio::awaitable<Composed> compose_command(Road& road, const cloud::Heard& heard, std::optional<std::string> selection,
                                          const std::string& label, const settings::Settings& snapshot) {
  std::optional<std::string> turn = heard.turn;
  std::string instruction = heard.text;
  std::string app = label;
  auto answer = co_await ask_command(road, snapshot, std::move(turn), std::move(instruction), std::move(selection),
                                     std::move(app));
  if (!answer) co_return answer.error();
  // The closing phrase is removed from the stripped text only. The instruction was sent as heard,
  // and press_enter stays false, so an answer is not followed by Enter.
  Delivered d = heard_delivery(heard, label, DeliveryKind::Command, strip_press_enter(heard.text).text);
  d.final_text = std::move(*answer);
  co_return std::optional<Delivered>(std::move(d));
}

// The order matters: a voice command wins over a form request, and both come before any text is
// composed. The referenced road, session, transcript and settings must outlive the await.
asio::awaitable<Composed> compose_dictation(Road& road, const Session& session, const cloud::Heard& heard,
                                            const settings::Settings& snapshot) {
  std::optional<transcript::VoiceCommand> command;
  // Matched against the words as heard, not the formatted text, and only when the setting is on.
  if (snapshot.voice_commands) command = transcript::voice_command(heard.text);
  if (command) {
    auto ran = co_await run_voice_command(road, session.label, *command);
    if (!ran) co_return ran.error();
    // An empty optional is a success with nothing to paste, distinct from an error; the command
    // has already reported its own outcome.
    co_return std::optional<Delivered>();
  }
  // Only this exact instruction is refused; any other continues as a voice prompt below.
  if (heard.instruction && *heard.instruction == "fill form") {
    pill(road.app, pill_state::error(std::string(kFormRefusal)));
    co_return std::optional<Delivered>();
  }

  const auto stripped = strip_press_enter(heard.text);
  Delivered d = heard_delivery(heard, session.label, DeliveryKind::Dictation, stripped.text);
  // Taken before styling, so snippets and formatting cannot change whether Enter is pressed.
  d.press_enter = stripped.press_enter;
  if (heard.instruction) {
    d.instruction = heard.instruction;
    show_instruction(road, session.mode, *heard.instruction);
  }
  d.final_text = dictated_text(heard, stripped.text, session.label, snapshot);
  // Tested after styling and expansion, since only then is the text final. Going idle also clears
  // an instruction shown just above, and a press-enter request is dropped with the delivery.
  if (d.final_text.empty()) {
    pill(road.app, pill_state::idle());
    co_return std::optional<Delivered>();
  }
  co_return std::optional<Delivered>(std::move(d));
}

}  // namespace pelimo::pipeline
