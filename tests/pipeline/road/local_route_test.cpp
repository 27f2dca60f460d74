// The on-device side of a dictation: the private decision, the model's
// warm-up, a private recording written down on the device, the fall-back when
// the service is out of reach, and the formatting rules of an on-device
// transcript.
#include <pthread.h>

#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "pipeline/road/local_route.h"
#include "road_fixture.h"

namespace pelimo::pipeline::test {
namespace {

using hotkey::Mode;

// is_private weighs the model first: with installed false, even "always" and a matching app give
// false. In "apps" mode an entry is trimmed, lower-cased and searched for inside the label. "
// Gmail " becomes "gmail" and is found in "google chrome (gmail)", and so is "mail", so a match
// need not be a whole word. "ÉDITEUR" matches only if the lower-casing goes beyond ASCII.
TEST(PrivateDecision, Table) {
  struct Case {
    const char* mode;
    std::vector<std::string> apps;
    const char* label;
    bool installed;
    bool expected;
  } cases[] = {
      {"always", {}, "TextEdit", true, true},
      {"always", {}, "TextEdit", false, false},  // no model, nothing stays on the device
      {"off", {"textedit"}, "TextEdit", true, false},
      {"sometimes", {}, "TextEdit", true, false},  // unknown values count as off
      {"apps", {"  Gmail "}, "Google Chrome (Gmail)", true, true},
      {"apps", {"SLACK"}, "Slack", true, true},
      {"apps", {"", "   ", "mail"}, "Google Chrome (Gmail)", true, true},
      {"apps", {"", "   "}, "TextEdit", true, false},  // blank entries never match
      {"apps", {"notes"}, "TextEdit", true, false},
      {"apps", {"ÉDITEUR"}, "Éditeur de texte", true, true},
      {"apps", {"slack"}, "Slack", false, false},
  };
  for (const auto& c : cases) {
    // Starting from the defaults leaves mode and app list as the only settings that differ between
    // rows.
    settings::Settings s = settings::Settings::defaults();
    s.private_mode = c.mode;
    s.private_apps = c.apps;
    EXPECT_EQ(is_private(s, c.label, c.installed), c.expected) << c.mode << " / " << c.label;
  }
}

class LocalRoute : public RoadFixture {
 protected:
  // Must run before Start, because the private decision is made there and shown in the first pill.
  // Both halves are needed: the fixture's answer that a model is installed, and a model name the
  // program knows.
  void use_model(const std::string& mode) {
    model_installed = true;
    state->settings.with([&](settings::Settings& s) {
      s.private_mode = mode;
      s.local_model = "base";
    });
  }
  // Sends the recording through the open microphone and ends it.
  void speak(const std::vector<audio::Chunk>& chunks) {
    // The recording must already be open and be the only one. A failed ASSERT here leaves only
    // this helper, and the test that called it runs on.
    ASSERT_EQ(chunk_senders.size(), 1u);
    for (const auto& c : chunks) chunk_senders.back().send(c);
    // Dropping the sender is what ends the stream. Without it the transcription would go on
    // waiting for audio and settle() would return with nothing written down.
    chunk_senders.clear();
    settle();
  }
  // Two chunks of steady amplitude and an empty one: 480 + 480 + 0 = 960 samples, or 20 ms at
  // 48000 Hz. The empty chunk adds a level update but no samples.
  static std::vector<audio::Chunk> recording() { return {audio::Chunk(480, 1000), audio::Chunk(480, -2000), {}}; }
};

TEST_F(LocalRoute, APrivateDictationIsWrittenDownOnTheDeviceWithLevelsOnlyAndNothingStreamed) {
  use_model("always");
  local_text = std::string("hello there");
  send(hotkey::event::Start{Mode::Dictate, false});
  ASSERT_EQ(pills().size(), 1u);
  EXPECT_EQ(pills()[0]["private"], true);
  EXPECT_EQ(count_logs("recording: mic open at 48000 Hz, target app TextEdit, private"), 1u);

  // 800 ms is well past the 300 ms below which an unlocked recording is thrown away as a tap, so
  // Stop leads to a transcription.
  advance(std::chrono::milliseconds(800));
  send(hotkey::event::Stop{});
  // The audio arrives after Stop and still counts: the local road reads until the sender is gone,
  // not until the key is let go.
  speak(recording());

  EXPECT_TRUE(calls.empty()) << "audio went to the service";
  ASSERT_EQ(local_samples.size(), 1u);
  EXPECT_EQ(local_samples[0].size(), 960u);
  EXPECT_EQ(local_options[0].rate, 48000u);
  EXPECT_EQ(local_options[0].model, "base");
  EXPECT_EQ(local_options[0].folder, dir);
  // Every chunk's level, the empty one at 0, and no interim text.
  std::vector<double> levels;
  for (const auto& e : shell.events_named("level")) levels.push_back(e.payload.get<double>());
  ASSERT_EQ(levels.size(), 3u);
  // A level is amplitude / 32767 * 6, capped at 1. The 1000 chunk gives about 0.183 and the -2000
  // chunk about 0.366, so the sign is dropped and the cap is not reached. With steady chunks peak
  // and RMS are equal, so these numbers fix the scale but not which of the two is used.
  EXPECT_NEAR(levels[0], 1000.0 / 32767.0 * 6.0, 1e-6);
  EXPECT_NEAR(levels[1], std::min(2000.0 / 32767.0 * 6.0, 1.0), 1e-6);
  // Exactly 0, so an empty chunk must not lead to a division by its length: a NaN would fail this
  // comparison.
  EXPECT_EQ(levels[2], 0.0);
  EXPECT_TRUE(format_calls.empty()) << "two words need no formatting";
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "hello there");
  EXPECT_FALSE(busy());
}

TEST_F(LocalRoute, FallBackOnlyWhenTheServiceIsOutOfReachAndAModelIsThere) {
  struct Case {
    bool installed;
    Error failure;
    bool falls_back;
  } cases[] = {
      {true, Error("Couldn't reach Pelimo. Check your connection."), true},
      {true, Error("Please sign in to Pelimo again."), false},
      {false, Error("Couldn't reach Pelimo. Check your connection."), false},
  };
  // The rounds differ in two inputs, the installed model and the error. Rows one and two show that
  // the error decides when a model is there, rows one and three that the model decides when the
  // error is the same.
  for (const auto& c : cases) {
    model_installed = c.installed;
    state->settings.with([&](settings::Settings& s) {
      s.private_mode = "off";
      s.local_model = "base";
    });
    // All rounds share one fixture and one loop, so what the last round collected is emptied
    // first. The checks below count from zero and read index 0.
    logs.clear();
    busy_at_log.clear();
    pastes.clear();
    local_samples.clear();
    chunk_senders.clear();
    send(hotkey::event::Start{Mode::Dictate, false});
    ASSERT_EQ(chunk_senders.size(), 1u);
    // Private mode is off, so this audio goes to the service while the recording runs. The
    // fall-back can't ask the microphone again and depends on a copy kept along the way.
    for (const auto& chunk : recording()) chunk_senders.back().send(chunk);
    chunk_senders.clear();
    advance(std::chrono::milliseconds(800));
    send(hotkey::event::Stop{});
    // Answers the waiting service call with the error. Only now does the loop choose between the
    // on-device model and an error pill.
    hear(c.failure);

    EXPECT_EQ(count_logs("speech service unreachable (" + c.failure.chain() + "); transcribing on this PC"),
              c.falls_back ? 1u : 0u);
    if (c.falls_back) {
      ASSERT_EQ(local_samples.size(), 1u);
      EXPECT_EQ(local_samples[0].size(), 960u) << "the copy holds the whole recording";
      ASSERT_EQ(pastes.size(), 1u);
      // This test sets no local_text, so these words are the fixture's own on-device answer and
      // can't have come from the service.
      EXPECT_EQ(pastes[0].text, "written down here");
    } else {
      EXPECT_TRUE(local_samples.empty());
      EXPECT_TRUE(pastes.empty());
      EXPECT_EQ(pills().back()["state"], "error");
    }
    // Both outcomes must give the flag back, or the next round's Start would be refused.
    EXPECT_FALSE(busy());
  }
}

TEST_F(LocalRoute, AModelIsWarmedUpWhenInstalledAndAnUnknownModelCountsAsNone) {
  use_model("always");
  // Replaces the "base" set by use_model. The fixture still reports a model as installed, so the
  // unknown name alone makes the dictation non-private.
  state->settings.with([](settings::Settings& s) { s.local_model = "huge"; });
  send(hotkey::event::Start{Mode::Dictate, false});
  EXPECT_EQ(pills()[0]["private"], false);
  // Ends the first session, since a Start during a recording is refused and would send no new
  // pill.
  send(hotkey::event::Cancel{});

  state->settings.with([](settings::Settings& s) { s.local_model = "small"; });
  send(hotkey::event::Start{Mode::Dictate, false});
  EXPECT_EQ(pills().back()["private"], true);
  // One entry for two starts: the one with the unknown name warmed nothing up.
  EXPECT_EQ(warmed_up, std::vector<std::string>{"small"});
  send(hotkey::event::Cancel{});
}

// While it lives no thread can start: every new thread's stack would be
// larger than the address space.
class NoNewThreads {
 public:
  // The old default is saved before it is replaced. The change covers the whole process but only
  // threads created afterwards, and std::thread is affected because it starts threads with the
  // default attributes. The size is 2^62 bytes, 4 EiB, far more than can be mapped. glibc copies
  // the attributes it is given, so the local object can be destroyed at once.
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 62);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  // The saved attributes go back first and are destroyed second. In the other order the default
  // would be set from a destroyed object.
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  // A copy would restore and destroy the same saved attributes a second time.
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

TEST_F(LocalRoute, AWarmUpThreadThatCannotStartDoesNotFailTheDictation) {
  use_model("always");
  // The program's own starter, called while no thread can start.
  auto start = real_ports(app).start_warm_up;
  bool refused = false;
  // The starter is captured by value because the port keeps this function; refused is captured by
  // reference so that the test can read it after send().
  road->ports.start_warm_up = [start, &refused](const std::filesystem::path& folder, const std::string& model) {
    NoNewThreads no_threads;
    try {
      // A probe that shows the guard works. The join matters if the thread does start: destroying
      // a joinable std::thread would end the whole program.
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      refused = true;
    }
    // Runs under the same guard as the probe, so the starter meets the same refusal. The checks
    // below then ask for an ordinary private dictation: a current session, the listening pill and
    // the flag held.
    start(folder, model);
  };

  send(hotkey::event::Start{Mode::Dictate, false});
  ASSERT_TRUE(refused) << "threads still started: the test showed nothing";
  ASSERT_NE(loop->session(), nullptr);
  EXPECT_EQ(json::compact(pills().back()),
            R"({"state":"listening","start":true,"text":"","mode":"dictate","locked":false,"sounds":true,"private":true})");
  // As the last line, it also shows that the failed warm-up logs nothing after the microphone has
  // opened.
  EXPECT_EQ(logs.back(), "recording: mic open at 48000 Hz, target app TextEdit, private");
  EXPECT_TRUE(busy());
}

// transcribe_locally on its own: which transcripts go to "/v1/local" and what
// comes back from it.
class LocalTranscription : public RoadFixture {
 protected:
  // Runs the coroutine to its end on the fixture's io context. The 32000 samples at 16000 Hz make
  // 2.0 seconds, the duration the callers expect. If the work doesn't finish within settle(), the
  // caller gets an error instead of a read from an empty optional.
  Result<cloud::Heard> run(Mode mode, const settings::Settings& s) {
    std::optional<Result<cloud::Heard>> out;
    // Arguments are named first: GCC 12 mishandles temporaries passed straight into a coroutine.
    LocalOptions options{dir, "base", "en", 16000};
    std::string label = "Mail";
    audio::Chunk samples(32000, 5);
    auto work = transcribe_locally(road, std::move(options), s, std::move(label), std::move(samples), mode);
    auto done = [&out](std::exception_ptr, Result<cloud::Heard> r) { out = std::move(r); };
    boost::asio::co_spawn(io, std::move(work), std::move(done));
    settle();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : Result<cloud::Heard>(Error("did not finish"));
  }
};

TEST_F(LocalTranscription, FormattingRules) {
  cloud::LocalFormat answer;
  answer.formatted = "Formatted.";
  answer.instruction = "translate";
  answer.turn = cloud::Turn{"turn-9", 0.002, 3.5};
  // The rows show an order of rules. Empty text is never sent, even with a translation set.
  // Command Mode and a translation ask whatever the level or length. Otherwise the level must not
  // be "off", and the text needs at least four words and something to tidy: "this sentence is
  // plain enough" has five words and stays, "um see you there" has four and is sent.
  struct Case {
    const char* text;
    Mode mode;
    const char* level;
    const char* translate_to;
    bool asks;
    bool command_flag;
  } cases[] = {
      {"two words", Mode::Dictate, "standard", "", false, false},
      {"um see you", Mode::Dictate, "standard", "", false, false},  // fewer than four words
      {"um see you there", Mode::Dictate, "standard", "", true, false},
      {"so um I think we should go now", Mode::Dictate, "standard", "", true, false},
      {"so um I think we should go now", Mode::Dictate, "off", "", false, false},
      {"this sentence is plain enough", Mode::Dictate, "standard", "", false, false},
      {"hi there", Mode::Dictate, "off", "French", true, false},  // a translation always asks
      {"delete that", Mode::Command, "off", "", true, true},     // Command Mode registers its turn
      {"", Mode::Dictate, "standard", "French", false, false},   // nothing heard, nothing sent
  };
  for (const auto& c : cases) {
    format_calls.clear();
    format_answer = answer;
    local_text = std::string(c.text);
    settings::Settings s = settings::Settings::defaults();
    s.format_level = c.level;
    s.translate_to = c.translate_to;
    auto heard = run(c.mode, s);
    ASSERT_TRUE(heard.ok()) << c.text;
    EXPECT_EQ(heard->text, c.text);
    // The duration comes from the samples and their rate, so it is the same whether or not the
    // service was asked.
    EXPECT_DOUBLE_EQ(heard->seconds, 2.0);
    ASSERT_EQ(format_calls.size(), c.asks ? 1u : 0u) << c.text;
    if (!c.asks) {
      EXPECT_FALSE(heard->turn || heard->formatted) << c.text;
      continue;
    }
    EXPECT_EQ(format_calls[0].command, c.command_flag);
    // A request carries either the command flag or a format, not both.
    EXPECT_EQ(format_calls[0].format.has_value(), !c.command_flag);
    if (format_calls[0].format) {
      EXPECT_EQ(format_calls[0].format->app, "Mail");
    }
    EXPECT_EQ(heard->turn, "turn-9");
    EXPECT_DOUBLE_EQ(heard->balance, 3.5);
    // Command Mode keeps only the turn.
    EXPECT_EQ(heard->formatted.has_value(), !c.command_flag) << c.text;
  }
}

TEST_F(LocalTranscription, Failures) {
  settings::Settings s = settings::Settings::defaults();
  // The on-device error must come out unchanged, since its sentence tells the user what to do.
  local_text = Error("Download the on-device speech model in Settings first.");
  auto missing = run(Mode::Dictate, s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().sentence(), "Download the on-device speech model in Settings first.");

  // A failed formatting call leaves the dictation as written down; in Command Mode it fails it.
  local_text = std::string("so um I think we should go now");
  format_answer = Error("Couldn't reach Pelimo. Check your connection.");
  auto unformatted = run(Mode::Dictate, s);
  ASSERT_TRUE(unformatted.ok());
  EXPECT_FALSE(unformatted->formatted.has_value());
  // Counted before the Command Mode run, so the one line belongs to the dictation.
  EXPECT_EQ(count_logs("private mode formatting skipped: Couldn't reach Pelimo. Check your connection."), 1u);
  // The same answer is fatal here because the turn comes from the formatting call, and a command
  // is sent with that turn.
  auto command = run(Mode::Command, s);
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
}

}  // namespace
}  // namespace pelimo::pipeline::test
