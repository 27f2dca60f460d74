/*
 * Runs the real Loop and Road on the test's own thread, against ports that record their arguments
 * and answer from the fixture's fields. A test sets the answers, sends hotkey events into the
 * loop, hands a transcript to the waiting coroutine, and then reads the recorded calls, shell
 * events and logs. send(), hear() and wake() finish with settle(), which alternates between the
 * io_context and the loop's input channel until both are idle. Time and sleeps are separate:
 * advance() moves the clock without waking a sleep, and wake() ends a sleep without moving the
 * clock.
 */
#pragma once
// A dictation road on one io_context that the test turns by hand, with fake
// ports: a scripted microphone and transcription, a recording paste, a fake
// sleep that wakes only when the test says, and a fake clock.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/state.h"
#include "pipeline/road/loop.h"
#include "pipeline/road/road.h"
#include "support/fake_shell.h"

namespace pelimo::pipeline::test {

namespace asio = boost::asio;

struct PasteCall {
  std::string text;
  bool press_return;
};

class RoadFixture : public ::testing::Test {
 public:
  using HeardChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Result<cloud::Heard>)>;

  // The timer is shared between the sleeping coroutine and this entry, so wake() can cancel it and
  // erase the entry while the coroutine still needs it.
  struct Sleeping {
    std::chrono::milliseconds d;
    std::shared_ptr<asio::steady_timer> timer;
  };

  RoadFixture() {
    // Process id plus object address keeps test processes that run side by side out of each
    // other's folders.
    dir = std::filesystem::temp_directory_path() / ("pelimo-road-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    shell.add_window("main");
    app.config_dir = dir;
    state = std::make_unique<app::AppState>(settings::Store(dir), settings::Settings::defaults(), settings::Usage{},
                                            settings::History{}, nullptr);
    // The app gets a plain pointer; the fixture keeps ownership, so the state has to outlive
    // whatever reaches it through the app.
    app.state.store(state.get());
    heard = std::make_shared<HeardChannel>(io, 16);
    road = std::make_shared<Road>(Road{app, fake_ports()});
    input = std::make_shared<LoopInputChannel>(io, 64);
    loop = std::make_unique<Loop>(road, input);
  }
  ~RoadFixture() override {
    // The loop goes first, while the road, the io_context and the state it works with still exist.
    loop.reset();
    io.stop();
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters because an exception
    // leaving a destructor ends the process.
    std::filesystem::remove_all(dir, ec);
  }

  // The lambdas capture the fixture and read its fields when called, so an answer changed in the
  // middle of a test applies from the next call on.
  Ports fake_ports() {
    Ports p;
    p.open_mic = [this](const std::string& mic) -> Result<audio::Capture> {
      mics_opened.push_back(mic);
      // Each opening uses up one queued error, and once the queue is empty openings succeed. The
      // name is recorded first, so failed attempts show in mics_opened too.
      if (!mic_failures.empty()) {
        Error e = mic_failures.front();
        mic_failures.pop_front();
        return e;
      }
      auto [chunks_tx, chunks_rx] = audio::make_chunk_channel();
      auto [stop_tx, stop_rx] = audio::StopReceiver::channel();
      // Kept in the fixture so that the sender outlives this call and a test can push audio
      // through it.
      chunk_senders.push_back(std::move(chunks_tx));
      return audio::Capture{std::move(stop_tx), std::move(chunks_rx), 48000};
    };
    p.transcribe = [this](audio::ChunkReceiver audio, cloud::StreamRequest call) {
      return fake_transcribe(std::move(audio), std::move(call));
    };
    p.local_installed = [this](const std::filesystem::path&, const std::string&) { return model_installed; };
    p.start_warm_up = [this](const std::filesystem::path&, const std::string& model) { warmed_up.push_back(model); };
    p.local_transcribe = [this](const LocalOptions& o, const audio::Chunk& samples) -> Result<std::string> {
      local_options.push_back(o);
      local_samples.push_back(samples);
      return local_text;
    };
    p.format_local = [this](LocalFormatCall call) { return fake_format_local(std::move(call)); };
    p.command = [this](CommandCall call) { return fake_command(std::move(call)); };
    p.session_token = [this] { return token; };
    p.front_app = [this] { return front; };
    p.foreground_pid = [this] { return foreground; };
    p.selected_text = [this] { return selection; };
    p.before_caret = [this] { return caret; };
    p.paste = [this](const std::string& text, bool press) -> Result<void> {
      // Recorded before the throw, so a test can see that a paste was tried even when it failed.
      // paste_throws covers an exception, paste_result an error returned in the ordinary way.
      pastes.push_back({text, press});
      if (paste_throws) throw std::runtime_error("clipboard thread");
      return paste_result;
    };
    p.copy = [this](const std::string& text) -> Result<void> {
      copies.push_back(text);
      return {};
    };
    p.run_voice_command = [this](transcript::VoiceCommand c, std::string_view, const std::optional<app::RecentPaste>& r)
        -> Result<std::string> {
      voice_commands.push_back(c);
      recent_given.push_back(r);
      return voice_answer;
    };
    p.replace_last_paste = [this](std::int64_t pid, const std::string& text) -> Result<void> {
      replaced.push_back({pid, text});
      return replace_result;
    };
    // Compares the first eight characters, so "Terminal (Claude Code)" counts as a terminal. An
    // empty or shorter label is no match and does not throw.
    p.is_terminal = [](std::string_view label) { return label.substr(0, 8) == "Terminal"; };
    p.reset_shortcuts = [this] { ++resets; };
    p.sleep = [this](std::chrono::milliseconds d) { return fake_sleep(d); };
    p.log = [this](std::string_view line) {
      logs.emplace_back(line);
      // Pushed together with the line, so index i in both vectors means the same log call;
      // busy_when_logged() relies on that.
      busy_at_log.push_back(busy());
    };
    return p;
  }

  asio::awaitable<Result<cloud::Heard>> fake_transcribe(audio::ChunkReceiver, cloud::StreamRequest call) {
    calls.push_back(call);
    // Parks the transcription until hear() delivers a result. as_tuple hands an error back as a
    // value, so a cancelled wait is counted below instead of throwing.
    auto [ec, r] = co_await heard->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      ++transcriptions_cancelled;
      co_return Error("cancelled");
    }
    co_return std::move(r);
  }

  asio::awaitable<Result<cloud::LocalFormat>> fake_format_local(LocalFormatCall call) {
    format_calls.push_back(std::move(call));
    co_return format_answer;
  }

  asio::awaitable<Result<std::string>> fake_command(CommandCall call) {
    commands.push_back(call);
    // Thrown inside the coroutine, so the caller meets it at its co_await and not when it makes
    // the call.
    if (command_throws) throw std::runtime_error("socket closed");
    co_return command_answer;
  }

  asio::awaitable<void> fake_sleep(std::chrono::milliseconds d) {
    // A timer set to the maximum time does not expire by itself. Cancelling it is what ends the
    // wait, and as_tuple keeps that cancellation from throwing, so to the caller the sleep ended
    // normally.
    auto timer = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    sleeping.push_back({d, timer});
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // Wakes the oldest sleep of this length (or all of them).
  void wake(std::chrono::milliseconds d, bool all = false) {
    for (auto it = sleeping.begin(); it != sleeping.end();) {
      if (it->d == d) {
        // cancel() merely queues the completion. The coroutine resumes in settle(), after this
        // loop, so a new sleep it starts cannot disturb the iterator. Entries are in starting
        // order, which makes the first match the oldest.
        it->timer->cancel();
        it = sleeping.erase(it);
        if (!all) break;
      } else {
        ++it;
      }
    }
    settle();
  }

  // Runs everything that is ready, auto-stops included.
  void settle() {
    // Handling an input can make new work ready and the other way round, so one pass is not
    // enough. The limit of 50 rounds keeps a test from hanging when the two feed each other
    // without end.
    for (int round = 0; round < 50; ++round) {
      // poll() leaves the io_context stopped once it runs out of work, and without a restart later
      // polls would run nothing.
      io.restart();
      std::size_t ran = io.poll();
      LoopInput item;
      bool fed = false;
      // The handler runs inside try_receive(), so the item is filled before the body hands it to
      // the loop.
      while (input->try_receive([&](boost::system::error_code, LoopInput i) {
        item = std::move(i);
        fed = true;
      })) {
        loop->handle(std::move(item));
      }
      if (ran == 0 && !fed) return;
    }
  }

  void send(hotkey::HotkeyEvent e) {
    // Goes straight to the loop, past the input channel, and then runs whatever the event set off.
    loop->handle(std::move(e));
    settle();
  }
  void advance(std::chrono::milliseconds d) { clock.advance(d); }
  void hear(Result<cloud::Heard> r) {
    // With no transcription waiting, the result stays in the channel's buffer, which holds 16, and
    // the next transcription takes it.
    heard->try_send(boost::system::error_code{}, std::move(r));
    settle();
  }
  static cloud::Heard words(std::string text, bool billed = true) {
    cloud::Heard h;
    h.text = std::move(text);
    // An unbilled transcript keeps the default turn, cost and balance. The 2.5 seconds are fixed
    // and do not follow the hold time given to dictate().
    if (billed) {
      h.turn = "turn-1";
      h.cost = 0.0012;
      h.balance = 4.5;
    }
    h.seconds = 2.5;
    return h;
  }

  // A whole dictation: start, hold for `held`, stop, and the transcript.
  void dictate(cloud::Heard h, hotkey::Mode mode = hotkey::Mode::Dictate,
               std::chrono::milliseconds held = std::chrono::milliseconds(800)) {
    send(hotkey::event::Start{mode, false});
    // Gives the hold its length on the fake clock; sleeps started by the Start event stay asleep.
    advance(held);
    send(hotkey::event::Stop{});
    hear(std::move(h));
  }

  std::vector<json::Ordered> pills() const {
    std::vector<json::Ordered> out;
    for (auto& e : shell.events_named("pill")) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> pill_states() const {
    std::vector<std::string> out;
    for (auto& p : pills()) out.push_back(p["state"].get<std::string>());
    return out;
  }
  std::size_t count_logs(std::string_view prefix) const {
    // rfind() with position 0 looks at the start of the line and nowhere else, so this is a prefix
    // test.
    return std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  bool busy() const { return state->busy.load(); }
  // The busy flag as the first log line starting with `prefix` was written.
  std::optional<bool> busy_when_logged(std::string_view prefix) const {
    for (std::size_t i = 0; i < logs.size() && i < busy_at_log.size(); ++i)
      if (logs[i].rfind(prefix, 0) == 0) return busy_at_log[i];
    // Empty means that no such line was logged, which a plain false would confuse with "not busy".
    return std::nullopt;
  }

  // Before the io_context: a delivery still pending when the test ends is
  // destroyed with it and lets go of the busy flag in this state.
  std::unique_ptr<app::AppState> state;
  asio::io_context io;
  testing::FakeShell shell;
  FakeClock clock;
  std::filesystem::path dir;
  // Built from the shell, the clock and the io_context, so those must be declared above it. Both
  // executors are the same io_context, so work posted to either waits until a test polls.
  app::App app{shell, clock, io.get_executor(), io.get_executor(), {}};
  std::shared_ptr<HeardChannel> heard;
  std::shared_ptr<Road> road;
  std::shared_ptr<LoopInputChannel> input;
  std::unique_ptr<Loop> loop;

  // Scripted answers.
  std::optional<std::string> token = "session-token";
  std::deque<Error> mic_failures;
  // Has the same pid as `foreground`; changing one of them makes the two ports disagree about the
  // app in front.
  std::optional<paste::FrontApp> front = paste::FrontApp{42, "TextEdit", "notes.txt"};
  std::int64_t foreground = 42;
  std::optional<std::string> selection;
  std::optional<char32_t> caret;
  Result<void> paste_result;
  bool paste_throws = false;
  bool command_throws = false;
  Result<std::string> voice_answer = std::string("Deleted");
  Result<void> replace_result;
  Result<std::string> command_answer = std::string("Rewritten text.");
  bool model_installed = false;
  Result<std::string> local_text = std::string("written down here");
  Result<cloud::LocalFormat> format_answer = cloud::LocalFormat{};

  // What happened.
  std::vector<std::string> mics_opened;
  // One per successful opening, so its indexes drift from mics_opened after a failure.
  std::vector<audio::ChunkSender> chunk_senders;
  std::vector<cloud::StreamRequest> calls;
  std::vector<CommandCall> commands;
  std::vector<PasteCall> pastes;
  std::vector<std::string> copies;
  std::vector<transcript::VoiceCommand> voice_commands;
  std::vector<std::optional<app::RecentPaste>> recent_given;
  std::vector<std::pair<std::int64_t, std::string>> replaced;
  // An entry stays until wake() erases it, even if its coroutine has already gone, and can then be
  // the one that wake() picks.
  std::vector<Sleeping> sleeping;
  std::vector<std::string> logs;
  std::vector<bool> busy_at_log;  // the busy flag as each log line was written
  std::vector<std::string> warmed_up;  // the models whose warm-up was started
  std::vector<LocalOptions> local_options;
  std::vector<audio::Chunk> local_samples;
  std::vector<LocalFormatCall> format_calls;
  int resets = 0;
  int transcriptions_cancelled = 0;
};

}  // namespace pelimo::pipeline::test
