#pragma once
// The live notes session: `notes_start` opens the capture and starts the
// session task, which transcribes chunk by chunk while the recording runs,
// shows each line and keeps a draft note on disk; `notes_stop` ends the
// capture, waits for the task, commits the note, counts the usage and has the
// service write the notes. Also the slot of a running recording import, which
// the live session and the status read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "input/audio/notes_capture.h"
#include "notes/note.h"
#include "notes/session.h"
#include "util/clock.h"
#include "util/error.h"

namespace pelimo::notes {

// A line list shared between a running session, its status and its stop.
struct SharedLines {
  std::mutex mu;
  std::vector<Line> lines;

  std::vector<Line> copy() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Seconds of an imported recording transcribed so far.
struct SharedProgress {
  std::mutex mu;
  double done = 0;

  double get() {
    std::lock_guard lock(mu);
    return done;
  }
};

// How the session task ended, as `notes_stop` learns it.
struct TaskEnd {
  std::optional<std::string> permit;
  double cost = 0;
  std::optional<Error> error;           // the task ended with this error
  std::optional<std::string> abnormal;  // the task itself failed unexpectedly
};

class SessionTask {
 public:
  SessionTask();
  // Reports the end; called once by the task.
  void finish(TaskEnd end) const;
  // Waits for the end.
  boost::asio::awaitable<TaskEnd> wait() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct Active {
  audio::Recording recording;
  std::string kind;
  Clock::SteadyTime start;
  std::shared_ptr<SharedLines> lines;
  SessionTask task;
  std::uint64_t id = 0;
};

struct Import {
  std::string name;
  std::uint64_t id = 0;
  double seconds = 0;
  std::shared_ptr<SharedProgress> progress = std::make_shared<SharedProgress>();
  std::shared_ptr<SharedLines> lines = std::make_shared<SharedLines>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> wake = nullptr;  // wakes the reader thread once stop is set
};

// The running live session and the running import; each is locked only for
// its own short look.
template <class T>
struct Slot {
  std::mutex mu;
  std::optional<T> value;
};
Slot<Active>& active_slot();
Slot<Import>& import_slot();

// Whether a live session runs; whether an import runs.
bool recording();
bool importing();

// What the live session uses of the desktop; tests swap them.
struct LivePorts {
  std::function<Result<audio::NotesCapture>(std::string mic, bool system_audio, audio::Notice notice)> start_capture;
  Sleep sleep = backoff_sleep;
};
// The capture of the program's audio host and the real back-off.
LivePorts real_live_ports();

app::Answer notes_status(app::App& app);
boost::asio::awaitable<app::Answer> notes_start(app::App& app, LivePorts ports, std::string kind);
boost::asio::awaitable<app::Answer> notes_stop(app::App& app, json::Value template_, json::Value context);

// Adds a finished session's seconds to the usage statistics and tells the main window.
void count_notes(app::App& app, std::string_view kind, std::uint64_t seconds);

// What has the service write a committed note's notes (committing it again);
// installed by the notes writing. Without it the note keeps its transcript.
using Writer = std::function<boost::asio::awaitable<Result<void>>(app::App&, Note&, json::Value template_)>;
void install_writer(Writer writer);
// The writer installed now, if any.
Writer installed_writer();

void register_live_commands(app::CommandRegistry& registry, LivePorts ports);

}  // namespace pelimo::notes
