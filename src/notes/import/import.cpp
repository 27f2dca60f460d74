/*
 * Transcribes a picked recording through the same run_session that live notes use. notes_import
 * has the file picked and measured, claims the import slot, saves a first note and spawns
 * import_task, then answers while the task goes on. The task starts a detached decoding thread,
 * which fills a BlockPipe that the session drains. Progress, lines and the stop flag are shared
 * pointers held by both the job and the slot's copy, so status and stop act on the running import.
 * The slot stays taken until the task is done with the note.
 */
#include "notes/import/import.h"

#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "app/app.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "notes/import/block_pipe.h"
#include "notes/live.h"
#include "notes/store.h"
#include "notes/upload/reader.h"
#include "platform/shell.h"
#include "util/async.h"
#include "util/log.h"
#include "util/unicode.h"

namespace pelimo::notes {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view PICKER_TITLE = "Upload a recording";
constexpr std::string_view LIVE_RUNS = "Stop taking notes before uploading a recording.";
constexpr std::string_view IMPORT_RUNS = "A recording is already being transcribed.";
constexpr std::string_view TOO_SHORT = "That recording has no sound in it.";
constexpr std::string_view TOO_LONG = "Recordings can be up to 3 hours long. Trim it into parts and upload each one.";
constexpr std::string_view UNTITLED = "Uploaded recording";
constexpr double MIN_SECONDS = 1.0;
constexpr double MAX_SECONDS = 10'800.0;
constexpr std::size_t PIPE_BLOCKS = 8;
// The session looks for a full minute once per delivery; 20 ms pieces keep a
// chunk within 20 ms of its minute.
constexpr std::size_t PIECE = 320;

const platform::FileFilter& picker_filter() {
  static const platform::FileFilter filter{
      "Audio and video",
      {"mp3", "m4a", "mp4", "mov", "m4v", "wav", "aac", "flac", "ogg", "oga", "opus", "mkv", "webm"}};
  return filter;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const text::Decoded d = text::decode(bytes, i);
    // A length of 1 marks a bad byte: a U+FFFD that really stands in the text takes three bytes
    // and is copied as it is. The bytes 61 FF 62 come out as 61 EF BF BD 62.
    if (d.cp == text::kReplacement && d.len == 1)
      text::append_utf8(out, text::kReplacement);
    else
      out.append(bytes.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// The sentence the reader thread leaves when it cannot open or decode the file.
struct ProblemSlot {
  std::mutex mu;
  std::optional<std::string> sentence;

  void put(std::string s) {
    std::lock_guard lock(mu);
    sentence = std::move(s);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu);
    std::optional<std::string> out;
    out.swap(sentence);
    return out;
  }
};

// Decodes the file into the pipe until its end, a failure, the stop or the
// session's end. Runs on a thread of its own, never joined.
void read_recording(fs::path path, std::shared_ptr<ProblemSlot> problem, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<BlockPipe> pipe) {
  // Closes the pipe on each way out, or the session would wait for blocks for ever. Declared
  // first, it is destroyed last, after any put, so a session that has seen the close finds the
  // sentence in the slot.
  struct Closer {
    BlockPipe& pipe;
    ~Closer() { pipe.close(); }
  } closer{*pipe};
  auto reader = upload::open(path);
  if (!reader) {
    problem->put(reader.error().sentence());
    return;
  }
  while (!stop->load()) {
    // A failed result is a decoding error and leaves a sentence; an empty optional inside a good
    // result is the plain end of the file and leaves none.
    auto block = reader->next();
    if (!block) {
      problem->put(block.error().sentence());
      return;
    }
    if (!*block) return;
    if (!pipe->send(std::move(**block), *stop)) return;
  }
}

// Everything the import task needs, gathered when the import began.
struct ImportJob {
  fs::path path;
  std::string title;
  json::Value context;
  std::uint64_t id = 0;
  std::string language;
  json::Value template_;
  std::uint64_t workspace = 0;
  double seconds = 0;
  Import record;  // shares progress, lines and stop with the slot
  std::shared_ptr<BlockPipe> pipe;
  Sleep sleep;
};

// Serves the first, the running and the final save alike; the job's id makes them one note. Permit
// and cost keep their defaults until import_task fills them in.
Note upload_note(const ImportJob& job, std::uint64_t seconds, std::vector<Line> lines) {
  Note note;
  note.id = job.id;
  note.kind = "upload";
  note.title = job.title;
  note.seconds = seconds;
  note.lines = std::move(lines);
  note.context = job.context;
  return note;
}

// Cuts off the fraction, so 89.7 becomes 89. The guard matters because casting -1 or less to an
// unsigned type is undefined.
std::uint64_t whole(double seconds) { return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds); }

void chunk_done(app::App& app, const ImportJob& job, std::uint64_t offset, std::size_t samples) {
  // At 16,000 samples a second, an offset of 960,000 plus 480,000 samples gives 90 s. The cap
  // keeps progress within the measured length when decoding yields a little more.
  const double done = std::min((static_cast<double>(offset) + static_cast<double>(samples)) / 16'000.0, job.seconds);
  {
    std::lock_guard lock(job.record.progress->mu);
    job.record.progress->done = done;
  }
  json::Value progress = {{"done", done}, {"seconds", job.seconds}};
  app.shell.emit("main", "notes-import-progress", json::Ordered(progress));
  // Held through the save, so the list cannot grow while it is copied. The line step takes the
  // same mutex and must not be called from in here.
  std::lock_guard lock(job.record.lines->mu);
  (void)save(app, upload_note(job, whole(done), job.record.lines->lines));
}

asio::awaitable<void> import_task(app::App& app, std::shared_ptr<ImportJob> job) {
  app::AppState& state = *app.state_or_null();
  auto problem_slot = std::make_shared<ProblemSlot>();
  // The thread gets its own path and shared pointers, since it is detached and may outlive this
  // coroutine.
  std::thread(read_recording, job->path, problem_slot, job->record.stop, job->pipe).detach();

  SessionSetup setup;
  setup.workspace = job->workspace;
  setup.kind = "upload";
  setup.language = job->language;
  setup.key_terms = state.settings.with([](const settings::Settings& s) { return s.vocabulary; });
  setup.total_seconds = job->seconds;
  setup.channels = 1;
  SessionSteps steps;
  steps.line = [&app, job](const Line& line) {
    app.shell.emit("main", "notes-line", to_json(line));
    std::lock_guard lock(job->record.lines->mu);
    job->record.lines->lines.push_back(line);
  };
  steps.chunk = [&app, job](std::uint64_t offset, std::span<const std::int16_t> channel0) {
    chunk_done(app, *job, offset, channel0.size());
  };
  steps.stop = job->record.stop;
  steps.sleep = job->sleep;
  // The session gets the only feed: once it drops it, even early, the pipe is released and a
  // decoding thread waiting in send gives up.
  FrameSource frames = pipe_frames(job->pipe, PIECE);
  auto outcome = co_await run_session(app, state.client, std::move(setup), std::move(frames), std::move(steps));

  std::optional<std::string> problem;
  std::optional<std::string> permit;
  double cost = 0;
  if (!outcome) {
    problem = outcome.error().sentence();
  } else {
    permit = outcome->permit;
    cost = outcome->cost;
    problem = outcome->problem;
  }
  // A decoding failure reaches the session only as the end of the audio, so its sentence is
  // fetched here. A problem of the session itself goes first.
  if (!problem) problem = problem_slot->take();

  const bool stopped = job->record.stop->load();
  // A stopped import counts what was transcribed, not the file's length: 600 s stopped at 125.4 s
  // gives a note of 125 s.
  const double seconds = stopped ? job->record.progress->get() : job->seconds;
  Note note = upload_note(*job, whole(seconds), job->record.lines->copy());
  note.permit = permit;
  note.cost = cost;
  log::write(fmt::format("notes: uploaded recording transcribed, {} lines{}", note.lines.size(),
                         stopped ? " (stopped early)" : ""));
  const bool empty = note.lines.empty();
  if (empty) {
    std::error_code ignored;
    // Takes away the note saved when the import began, as it would stay behind without a
    // transcript.
    fs::remove(dir(app) / (std::to_string(job->id) + ".json"), ignored);
  } else {
    // Uploads count as "meeting" in the usage, though the note's own kind is "upload".
    count_notes(app, "meeting", note.seconds);
    if (auto committed = commit(app, note); !committed) {
      // The window gets one problem, and the earlier one is kept.
      if (!problem) problem = committed.error().sentence();
    } else {
      app.shell.emit("main", "notes-import-writing", json::Ordered());
      if (Writer write = installed_writer()) {
        auto written = co_await write(app, note, job->template_);
        // Only logged, since the note is already committed with its transcript.
        if (!written) log::write(fmt::format("notes: writing failed: {}", written.error().sentence()));
      }
    }
  }
  {
    // Emptied before the done event, so a window that answers it with another import is not
    // refused.
    auto& slot = import_slot();
    std::lock_guard lock(slot.mu);
    slot.value.reset();
  }
  json::Value done = {{"empty", empty}, {"id", job->id}, {"problem", problem ? json::Value(*problem) : json::Value()}};
  app.shell.emit("main", "notes-import-done", json::Ordered(done));
}

}  // namespace

ImportPorts real_import_ports(app::App& app) {
  ImportPorts ports;
  platform::Shell& shell = app.shell;
  // Keeps a reference to the shell, so the app must outlive the ports.
  ports.pick = [&shell](const std::string& title, const platform::FileFilter& filter) {
    return shell.pick_file(title, filter);
  };
  return ports;
}

// An early look that spares the user the picker; notes_import checks both slots again under their
// locks before it claims one.
std::optional<std::string> import_refusal() {
  if (recording()) return std::string(LIVE_RUNS);
  if (importing()) return std::string(IMPORT_RUNS);
  return std::nullopt;
}

PickedName picked_name(const fs::path& path) {
  PickedName out;
  out.name = lossy_utf8(path.filename().string());
  // "talk.final.mp3" keeps that name and gets the title "talk.final", as only the last extension
  // goes.
  out.title = out.name.empty() ? std::string(UNTITLED) : lossy_utf8(path.filename().stem().string());
  return out;
}

asio::awaitable<app::Answer> notes_import(app::App& app, ImportPorts ports, json::Value template_) {
  if (auto refusal = import_refusal()) co_return Error(*refusal);

  auto ask_user = [pick = ports.pick] { return pick(std::string(PICKER_TITLE), picker_filter()); };
  auto picked = co_await start_blocking(app.blocking, std::move(ask_user), "file picker");
  if (!picked) co_return picked.error();
  // Cancelling gives an empty answer and no error; a picked item without a path is an error.
  if (!*picked) co_return json::Ordered();
  if (!(*picked)->path) co_return Error(std::string(upload::CANT_OPEN));
  const fs::path path = std::move(*(*picked)->path);
  const PickedName named = picked_name(path);

  app.shell.emit("main", "notes-import-reading", json::Ordered());
  auto length = [path]() -> Result<double> {
    auto reader = upload::open(path);
    if (!reader) return reader.error();
    // The length the reader can tell is taken first; measuring is the fallback when it has none.
    if (auto duration = reader->duration()) return *duration;
    return upload::measure(path);
  };
  auto measured = co_await start_blocking(app.blocking, std::move(length), "measuring");
  // Two layers of failure: the outer one comes from running the work, the inner one from the file.
  if (!measured) co_return measured.error();
  if (!*measured) co_return measured->error();
  const double seconds = **measured;
  // Both limits are themselves allowed: exactly 1 s and exactly 10,800 s pass.
  if (seconds < MIN_SECONDS) co_return Error(std::string(TOO_SHORT));
  if (seconds > MAX_SECONDS) co_return Error(std::string(TOO_LONG));

  auto job = std::make_shared<ImportJob>();
  job->path = path;
  job->title = named.title;
  job->context = json::Value{{"file", named.name}};
  // The time in milliseconds is the note's id and also names its file.
  job->id = now_ms(app.clock);
  job->template_ = std::move(template_);
  job->seconds = seconds;
  job->pipe = std::make_shared<BlockPipe>(app.runtime, PIPE_BLOCKS);
  job->sleep = ports.sleep;
  job->record.name = named.title;  // the status shows the recording without its extension
  job->record.id = job->id;
  job->record.seconds = seconds;
  job->record.wake = [pipe = job->pipe] { pipe->wake(); };
  {
    // Picking and measuring took time, so both slots are looked at again. The import lock is held
    // from the look until the slot is filled, so of two imports that get this far just one goes
    // on. Code that takes both locks must keep this order, import before live.
    auto& imports = import_slot();
    std::lock_guard import_lock(imports.mu);
    if (imports.value) co_return Error(std::string(IMPORT_RUNS));
    {
      auto& live = active_slot();
      std::lock_guard live_lock(live.mu);
      if (live.value) co_return Error(std::string(LIVE_RUNS));
    }
    // From here a stop can arrive, even before the thread runs; the thread then finds the flag set
    // on its first look.
    imports.value = job->record;
  }

  (void)save(app, upload_note(*job, whole(seconds), {}));
  // nearbyint rounds halves to the even number by default, so 90 s and 150 s are both logged as 2
  // min.
  log::write(fmt::format("notes: transcribing an uploaded recording ({} min)",
                         static_cast<std::uint64_t>(std::nearbyint(seconds / 60.0))));
  app::AppState& state = *app.state_or_null();
  // Read once before the task starts, so a later change of workspace or language does not reach
  // this import.
  job->workspace = cloud::WORKSPACE.load();
  job->language = state.settings.with([](const settings::Settings& s) { return s.language; });
  // The task ends the import itself; should it fail unexpectedly, the slot is
  // emptied all the same, so no later import or notes session stays refused.
  asio::co_spawn(app.runtime, import_task(app, job), [&app, id = job->id](std::exception_ptr failure) {
    // After a normal end the task has already emptied the slot and sent its event. Emptying it
    // again could throw out a new import that has just claimed it.
    if (!failure) return;
    log::write("notes: the import task ended unexpectedly");
    {
      auto& slot = import_slot();
      std::lock_guard lock(slot.mu);
      slot.value.reset();
    }
    json::Value done = {{"empty", true}, {"id", id}, {"problem", json::Value()}};
    app.shell.emit("main", "notes-import-done", json::Ordered(done));
  });

  json::Value answer = {{"id", job->id}, {"name", named.name}, {"seconds", seconds}};
  co_return json::Ordered(answer);
}

app::Answer notes_import_stop() {
  auto& slot = import_slot();
  std::lock_guard lock(slot.mu);
  if (slot.value) {
    // The flag goes first: a send woken before it is set would find nothing changed and wait on.
    // The slot stays filled, since import_task empties it after dealing with the lines so far.
    slot.value->stop->store(true);
    if (slot.value->wake) slot.value->wake();
  }
  return json::Ordered();
}

void register_import_commands(app::CommandRegistry& registry) {
  registry.on_runtime("notes_import", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    json::Value template_ = args.contains("template") ? args["template"] : json::Value();
    return notes_import(app, real_import_ports(app), std::move(template_));
  });
  registry.on_main("notes_import_stop", [](app::App&, const json::Value&) { return notes_import_stop(); });
}

}  // namespace pelimo::notes
