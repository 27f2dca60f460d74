/*
 * Prepares a note's transcript and context for the service, then stores what comes back. Rewriting
 * and asking both take a snapshot of the client and settings, await the service, and change the
 * note only once it has answered. Each then commits the note before reporting success. The
 * commands at the end check their arguments and hand over to these coroutines.
 */
#include "notes/writing.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/core/state.h"
#include "cloud/rest/notes_writing.h"
#include "cloud/rest/request.h"
#include "notes/args.h"
#include "notes/store.h"
#include "notes/when.h"
#include "util/unicode.h"

namespace pelimo::notes {

namespace asio = boost::asio;

namespace {

// How many of the latest questions go along with a new one.
constexpr std::size_t HISTORY = 6;

// The label also decides where a transcript run ends, so two speakers with the same label would be
// merged into one run.
std::string speaker_label(const Line& line) {
  if (line.who == "me") return "Me";
  if (line.speaker) return fmt::format("Them (speaker {})", *line.speaker);
  return "Them";
}

// A key of the note's context as it is; null when absent or when the context is no object.
json::Value context_value(const json::Value& context, const char* key) {
  if (!context.is_object()) return nullptr;
  auto it = context.find(key);
  return it == context.end() ? json::Value(nullptr) : *it;
}

// Owned copies, because the requests suspend and the settings may change meanwhile. The shared
// pointer keeps the client alive until the request is done.
struct Snapshot {
  std::shared_ptr<cloud::HttpClient> client;
  std::string me;
  std::vector<std::string> vocabulary;
};

// Holds the settings lock only for the copy.
std::optional<Snapshot> snapshot(app::App& app) {
  auto* state = app.state_or_null();
  if (!state || !state->client) return std::nullopt;
  return state->settings.with([&](const settings::Settings& s) {
    return Snapshot{state->client, s.display_name, s.vocabulary};
  });
}

}  // namespace

std::string writer_transcript(const std::vector<Line>& lines) {
  std::string out;
  std::string group_label;
  for (const Line& line : lines) {
    std::string label = speaker_label(line);
    // A line that continues the run is joined by a space and its own time is dropped; the run
    // keeps the time of its first line.
    if (!out.empty() && label == group_label) {
      out += ' ';
      out += line.text;
      continue;
    }
    if (!out.empty()) out += '\n';
    // Minutes are not folded into hours: a line at 3,725,000 ms is stamped [62:05].
    out += fmt::format("[{:02}:{:02}] {}: {}", line.at / 60'000, (line.at / 1'000) % 60, label, line.text);
    group_label = std::move(label);
  }
  return out;
}

// Every key is present in each request; what the note's context lacks is sent as null.
json::Value writer_context(const Note& note, std::string date, const std::string& me,
                           const std::vector<std::string>& vocabulary) {
  return {{"attendees", context_value(note.context, "attendees")},
          {"date", std::move(date)},
          {"event", context_value(note.context, "event")},
          {"file", context_value(note.context, "file")},
          {"me", me},
          {"typed", context_value(note.context, "typed")},
          {"vocabulary", vocabulary}};
}

// The note is held by reference across the await, so the caller must keep it alive until this
// finishes.
asio::awaitable<Result<void>> write(app::App& app, Note& note, json::Value template_) {
  if (!note.permit) co_return Error("These notes can't be rewritten anymore.");
  // A copy, so the request does not depend on the note's optional while it is suspended.
  const std::string permit = *note.permit;
  auto snap = snapshot(app);
  if (!snap) co_return Error(std::string(cloud::UNREACHABLE));
  std::string date;
  // An upload's id is not used as its date, so the date stays empty.
  if (note.kind != "upload")
    if (auto when = local_civil(app.clock, note.id)) date = long_date(*when);
  json::Value context = writer_context(note, std::move(date), snap->me, snap->vocabulary);
  // The template is passed without a move because the note takes it over below.
  auto written = co_await cloud::write_notes(*snap->client, permit, writer_transcript(note.lines), template_, note.kind,
                                             std::move(context));
  if (!written) co_return Error(written.error().sentence());
  // Reached only after the service succeeded, so a failed request leaves the earlier notes, title
  // and template in place.
  note.notes = std::move(written->notes);
  note.title = std::move(written->title);
  note.template_ = std::move(template_);
  co_return commit(app, note);
}

// Questions build on each other: the answer is added to the note's asks, from which the next call
// takes its history. The permit may be missing here and is then sent as null, whereas a rewrite
// refuses without one.
asio::awaitable<app::Answer> notes_ask(app::App& app, std::uint64_t id, std::string question) {
  auto note = load(app, id);
  if (!note) co_return note.error();
  if (note->lines.empty()) co_return Error("This note has no transcript to ask about.");
  auto snap = snapshot(app);
  if (!snap) co_return Error(std::string(cloud::UNREACHABLE));

  json::Value history = json::Value::array();
  const auto& asks = note->asks;
  // The comparison guards an unsigned subtraction. With 9 asks the loop starts at index 3 and
  // sends the last six, oldest first; with 4 it starts at 0.
  for (std::size_t i = asks.size() > HISTORY ? asks.size() - HISTORY : 0; i < asks.size(); ++i)
    history.push_back({{"a", asks[i].a}, {"q", asks[i].q}});
  // The same trimmed text is sent to the service and stored with the answer.
  const std::string trimmed(text::trim(question));
  json::Value body = {{"context", {{"me", snap->me}, {"vocabulary", snap->vocabulary}}},
                      {"history", std::move(history)},
                      {"kind", note->kind},
                      {"note", note->notes},
                      {"permit", note->permit ? json::Value(*note->permit) : json::Value(nullptr)},
                      {"question", trimmed},
                      {"transcript", writer_transcript(note->lines)}};
  auto answered = co_await cloud::ask_notes(*snap->client, std::move(body));
  if (!answered) co_return Error(answered.error().sentence());

  Ask ask{trimmed, std::move(answered->answer), now_ms(app.clock), answered->cost};
  note->asks.push_back(ask);
  // The page receives the answer only once it is stored; if the commit fails, it gets that error
  // instead.
  if (auto committed = commit(app, *note); !committed) co_return committed.error();
  co_return to_json(ask);
}

// Loads the note into this coroutine's frame, which keeps it alive while write works on it by
// reference, and answers with the whole updated note.
asio::awaitable<app::Answer> notes_rewrite(app::App& app, std::uint64_t id, json::Value template_) {
  auto note = load(app, id);
  if (!note) co_return note.error();
  if (auto written = co_await write(app, *note, std::move(template_)); !written) co_return written.error();
  co_return to_json(*note);
}

void register_writing_commands(app::CommandRegistry& registry) {
  // A plain function rather than a coroutine: arguments are checked when it is called, and the
  // coroutine it returns owns the id and the question by value.
  registry.on_runtime("notes_ask", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return failed(id.error());
    auto question = arg<std::string>(args, "question");
    if (!question) return failed(question.error());
    return notes_ask(app, *id, std::move(*question));
  });
  registry.on_runtime("notes_rewrite", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto id = arg<std::uint64_t>(args, "id");
    if (!id) return failed(id.error());
    // A missing template is passed on as null instead of being refused.
    json::Value template_ = args.contains("template") ? args["template"] : json::Value();
    return notes_rewrite(app, *id, std::move(template_));
  });
}

}  // namespace pelimo::notes
