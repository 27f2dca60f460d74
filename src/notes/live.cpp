/*
 * Runs the live notes session and holds the slots that commands and tasks share. notes_start opens
 * the capture, saves a first note, spawns live_task and fills the active slot. The task appends to
 * a shared line list and reports its end through a channel. notes_stop empties the slot, ends the
 * capture and waits on that channel before it reads the lines and commits, so the last chunk's
 * lines are in the note. The import slot is kept here too, so status can report an upload and a
 * live start can be refused during one.
 */
#include "notes/live.h"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "notes/store.h"
#include "platform/shell.h"
#include "util/log.h"

namespace pelimo::notes {

namespace asio = boost::asio;

namespace {

constexpr std::string_view IN_PROGRESS = "Meeting in progress";
constexpr std::string_view DRAFT = "Recovered meeting draft";
constexpr std::string_view UNTITLED = "Untitled notes";
constexpr auto DRAFT_EVERY = std::chrono::seconds(5);

// Guards writer_slot. Callers get a copy of the writer, so the mutex is not held while the writer
// runs.
std::mutex writer_mu;
Writer& writer_slot() {
  static Writer w;
  return w;
}

// Cuts off the fraction, so 4.9 s counts as 4, and a start later than now gives 0 instead of a
// huge unsigned number.
std::uint64_t whole_seconds_since(const Clock& clock, Clock::SteadyTime since) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - since).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

json::Value lines_value(const std::vector<Line>& lines) {
  // Begins as an array, so that no lines give [] and not null.
  json::Value out = json::Value::array();
  for (const auto& line : lines) out.push_back(json::Value(to_json(line)));
  return out;
}

// The session task's own state, shared with its line step.
struct LiveTask {
  app::App& app;
  audio::StopSender stop;
  std::string kind;
  std::string language;
  Clock::SteadyTime start;
  std::shared_ptr<SharedLines> lines;
  std::uint64_t id = 0;
  std::uint64_t workspace = 0;
  std::uint16_t channels = 1;
  Sleep sleep;
  std::mutex draft_mu;
  Clock::SteadyTime last_draft;

  // Shows the line, stores it, and now and then saves a draft of everything so far. The lock order
  // is lines, then draft; both are held through the save, so a status call that copies the lines
  // waits for the disk.
  void on_line(const Line& line) {
    app.shell.emit("main", "notes-line", to_json(line));
    std::lock_guard lines_lock(lines->mu);
    lines->lines.push_back(line);
    std::lock_guard draft_lock(draft_mu);
    const auto now = app.clock.steady_now();
    // Counted from the last attempt: with the last draft at 0 s, lines at 3, 6, 8 and 12 s save at
    // 6 and 12. Lines in between are only in memory until the next draft or the stop.
    if (now - last_draft < DRAFT_EVERY) return;
    last_draft = now;
    Note draft;
    draft.id = id;
    draft.kind = kind;
    draft.title = std::string(DRAFT);
    draft.seconds = whole_seconds_since(app.clock, start);
    draft.lines = lines->lines;
    // The time was moved on before the save, so after a failure the next try also waits five
    // seconds. The session itself goes on.
    if (auto saved = save(app, draft); !saved)
      log::write(fmt::format("notes: could not save partial transcript: {}", saved.error().sentence()));
  }
};

asio::awaitable<TaskEnd> live_task(std::shared_ptr<LiveTask> task, audio::FramesReceiver frames) {
  app::AppState& state = *task->app.state_or_null();
  {
    std::lock_guard lock(task->draft_mu);
    // Starts the five seconds with the session, so the first line does not bring a save at once.
    task->last_draft = task->app.clock.steady_now();
  }
  SessionSetup setup;
  setup.workspace = task->workspace;
  setup.kind = task->kind;
  setup.language = task->language;
  setup.key_terms = state.settings.with([](const settings::Settings& s) { return s.vocabulary; });
  setup.channels = task->channels;
  SessionSteps steps;
  steps.line = [task](const Line& line) { task->on_line(line); };
  steps.sleep = task->sleep;
  auto outcome = co_await run_session(task->app, state.client, std::move(setup), std::move(frames), std::move(steps));
  TaskEnd end;
  if (!outcome) {
    // With the session gone nobody takes the frames, so the capture is ended here. The active slot
    // stays filled, and notes_stop later finds the error in the channel and commits the lines so
    // far.
    task->stop.send();
    task->app.shell.emit("main", "notes-interrupted", json::Ordered(outcome.error().sentence()));
    end.error = outcome.error();
    co_return end;
  }
  end.permit = outcome->permit;
  end.cost = outcome->cost;
  // Puts permit and cost into the draft on disk as well, so they are there even before notes_stop
  // commits the note.
  if (auto note = load(task->app, task->id)) {
    note->permit = end.permit;
    note->cost = end.cost;
    (void)save(task->app, *note);
  }
  co_return end;
}

// Wraps an error in an awaitable, for a command handler that is not a coroutine and so cannot
// co_return it.
asio::awaitable<app::Answer> failed(Error error) { co_return error; }

// The task channel's executor is only used for its lock; nothing ever runs on
// it, and static destruction never takes it away from a late sender.
asio::io_context& task_channel_context() {
  static auto* context = new asio::io_context;
  return *context;
}

}  // namespace

Writer installed_writer() {
  std::lock_guard lock(writer_mu);
  return writer_slot();
}

struct SessionTask::Channel {
  // One place is enough: finish comes once, and if nobody waits yet the end stays in the channel.
  // Copies of a SessionTask share that channel, and receiving takes the end out, so just one wait
  // gets it.
  explicit Channel(asio::any_io_executor ex) : ends(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, TaskEnd)> ends;
};

SessionTask::SessionTask() : channel_(std::make_shared<Channel>(task_channel_context().get_executor())) {}

// Does not wait, so it can be called from a completion handler.
void SessionTask::finish(TaskEnd end) const {
  (void)channel_->ends.try_send(boost::system::error_code{}, std::move(end));
}

asio::awaitable<TaskEnd> SessionTask::wait() const {
  // as_tuple hands back a channel error as a value; it becomes an abnormal end instead of an
  // exception in notes_stop.
  auto [ec, end] = co_await channel_->ends.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) end.abnormal = ec.message();
  co_return end;
}

// Created on first use, which the language makes thread-safe, and the same slot for every caller.
Slot<Active>& active_slot() {
  static Slot<Active> slot;
  return slot;
}

Slot<Import>& import_slot() {
  static Slot<Import> slot;
  return slot;
}

bool recording() {
  auto& slot = active_slot();
  std::lock_guard lock(slot.mu);
  return slot.value.has_value();
}

bool importing() {
  auto& slot = import_slot();
  std::lock_guard lock(slot.mu);
  return slot.value.has_value();
}

LivePorts real_live_ports() {
  LivePorts ports;
  ports.start_capture = [](std::string mic, bool system_audio, audio::Notice notice) {
    return audio::start_notes(std::move(mic), system_audio, std::move(notice));
  };
  return ports;
}

void install_writer(Writer writer) {
  std::lock_guard lock(writer_mu);
  writer_slot() = std::move(writer);
}

// The import is looked at first, and its lock is let go before the live slot is locked. The two
// answers differ: an upload reports done out of seconds, a live session only its elapsed time.
// With neither running the answer is empty.
app::Answer notes_status(app::App& app) {
  {
    auto& slot = import_slot();
    std::lock_guard lock(slot.mu);
    if (slot.value) {
      const Import& i = *slot.value;
      json::Value status = {{"done", i.progress->get()},
                            {"id", i.id},
                            {"kind", "upload"},
                            {"lines", lines_value(i.lines->copy())},
                            {"name", i.name},
                            {"seconds", i.seconds},
                            {"stopping", i.stop->load()}};
      return json::Ordered(status);
    }
  }
  auto& slot = active_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.value) return json::Ordered();
  const Active& a = *slot.value;
  json::Value status = {{"elapsed", whole_seconds_since(app.clock, a.start)},
                        {"id", a.id},
                        {"kind", a.kind},
                        {"lines", lines_value(a.lines->copy())}};
  return json::Ordered(status);
}

asio::awaitable<app::Answer> notes_start(app::App& app, LivePorts ports, std::string kind) {
  app::AppState& state = *app.state_or_null();
  // Held until this coroutine ends, so no other action that needs the guard can start between the
  // checks and the filling of the slot.
  auto busy = app::BusyGuard::try_take(state.busy);
  if (!busy) co_return Error("Finish the current action before starting notes.");
  const std::uint64_t workspace = cloud::WORKSPACE.load();
  if (recording()) co_return Error("You're already taking notes.");
  if (importing()) co_return Error("Wait for the recording you uploaded to finish.");
  const settings::Settings settings = state.settings.get();

  // Only the kind "meeting" asks for system audio. The channel count is taken from the opened
  // capture, not worked out from the kind.
  const bool system_audio = kind == "meeting";
  audio::Notice notice = [&app](const std::string& text) {
    log::write(fmt::format("notes: {}", text));
    app.shell.emit("main", "notes-audio", json::Ordered(text));
  };
  auto capture = ports.start_capture(settings.mic, system_audio, std::move(notice));
  if (!capture) co_return capture.error();
  const std::uint16_t channels = capture->channels;

  const std::uint64_t id = now_ms(app.clock);
  const auto start = app.clock.steady_now();
  auto lines = std::make_shared<SharedLines>();

  Note first;
  first.id = id;
  first.kind = kind;
  first.title = std::string(IN_PROGRESS);
  // Comes before the task, so that live_task finds a note to load at its end even if no draft was
  // saved. If it fails, the capture already runs and must be stopped before leaving.
  if (auto saved = save(app, first); !saved) {
    capture->recording.stop_signal().send();
    co_return saved.error();
  }

  // Takes a stop signal of its own, because the recording itself is moved into the slot further
  // down.
  auto task = std::make_shared<LiveTask>(app, capture->recording.stop_signal(), kind, settings.language, start, lines,
                                         id, workspace, channels, ports.sleep);
  SessionTask handle;
  asio::co_spawn(app.runtime, live_task(task, std::move(capture->frames)),
                 [handle](std::exception_ptr failure, TaskEnd end) {
                   // An exception becomes an abnormal end, so finish is reached on both paths;
                   // without it notes_stop would wait for ever.
                   if (failure) {
                     end = TaskEnd{};
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       end.abnormal = e.what();
                     } catch (...) {
                       end.abnormal = "unknown failure";
                     }
                   }
                   handle.finish(std::move(end));
                 });

  log::write(fmt::format("notes: started ({}, {} channel{})", kind, channels, channels == 2 ? "s" : ""));
  {
    auto& slot = active_slot();
    std::lock_guard lock(slot.mu);
    // The task may be over by now. Its end is kept in the channel, so a later stop still gets it.
    slot.value.emplace(Active{std::move(capture->recording), kind, start, lines, handle, id});
  }
  json::Value answer = {{"channels", channels}, {"id", id}, {"kind", kind}};
  co_return json::Ordered(answer);
}

void count_notes(app::App& app, std::string_view kind, std::uint64_t seconds) {
  // A session under one second changes nothing and sends no event.
  if (seconds == 0) return;
  app::AppState& state = *app.state_or_null();
  const std::string day = app.clock.local_date();
  // The change and the save happen in one call, and the copy it returns is what the window gets
  // afterwards.
  const settings::Usage usage = state.usage.with([&](settings::Usage& u) {
    u.add_note_seconds(day, kind, seconds);
    (void)state.store.save_usage(u);
    return u;
  });
  app.shell.emit("main", "usage", settings::to_json(usage));
}

asio::awaitable<app::Answer> notes_stop(app::App& app, json::Value template_, json::Value context) {
  std::optional<Active> active;
  {
    auto& slot = active_slot();
    std::lock_guard lock(slot.mu);
    // Taken out before any wait, so a second stop gets "Nothing is recording." instead of waiting
    // for the same end.
    active.swap(slot.value);
  }
  if (!active) co_return Error("Nothing is recording.");
  active->recording.stop_signal().send();
  // Read before the wait below, so transcribing the rest does not count: stopped at 61.7 s, the
  // note says 61 even if the task needs 8 s more.
  const std::uint64_t seconds = whole_seconds_since(app.clock, active->start);

  TaskEnd end = co_await active->task.wait();
  // After a failed task permit and cost are cleared, but the lines it gathered are still committed
  // as a note.
  if (end.abnormal) {
    log::write(fmt::format("notes: capture task ended: {}", *end.abnormal));
    end.permit.reset();
    end.cost = 0;
  } else if (end.error) {
    log::write(fmt::format("notes: connection ended: {}", end.error->sentence()));
    end.permit.reset();
    end.cost = 0;
  }

  std::vector<Line> lines = active->lines->copy();
  log::write(fmt::format("notes: stopped after {} s, {} lines", seconds, lines.size()));

  Note note;
  note.id = active->id;
  note.kind = active->kind;
  note.title = std::string(UNTITLED);
  // Copied, not moved, as the writer gets the value further down.
  note.template_ = template_;
  note.context = std::move(context);
  note.seconds = seconds;
  note.lines = std::move(lines);
  note.permit = end.permit;
  note.cost = end.cost;
  if (auto committed = commit(app, note); !committed) co_return committed.error();

  // A note without lines is still committed and returned, but it counts no usage and is not given
  // to the writer.
  if (!note.lines.empty()) {
    count_notes(app, note.kind, seconds);
    if (Writer write = installed_writer()) {
      auto written = co_await write(app, note, std::move(template_));
      // A failed writing does not fail the stop: the note is committed by now and is returned as
      // it stands.
      if (!written) log::write(fmt::format("notes: writing failed: {}", written.error().sentence()));
    }
  }
  // The writer had the note by reference, so its changes are in the answer.
  co_return to_json(note);
}

void register_live_commands(app::CommandRegistry& registry, LivePorts ports) {
  registry.on_main("notes_status", [](app::App& app, const json::Value&) { return notes_status(app); });
  // Not a coroutine itself: ports and kind go by value into the frame of notes_start before the
  // handler returns, so nothing refers to args later.
  registry.on_runtime("notes_start", [ports](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto kind = json::as<std::string>(args.contains("kind") ? args["kind"] : json::Value());
    if (!kind) return failed(kind.error());
    return notes_start(app, ports, std::move(*kind));
  });
  registry.on_runtime("notes_stop", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    json::Value template_ = args.contains("template") ? args["template"] : json::Value();
    json::Value context = args.contains("context") ? args["context"] : json::Value();
    return notes_stop(app, std::move(template_), std::move(context));
  });
}

}  // namespace pelimo::notes
