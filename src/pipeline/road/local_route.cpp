/*
 * Decides whether a dictation stays on the device, and turns recorded audio into a transcript
 * there. The audio arrives as a channel of chunks, which is either read to its end by
 * collect_audio() or split by tee_audio() into a live stream and a full copy that can be asked for
 * later. The full recording then goes through transcribe_locally(), which runs the engine on the
 * blocking pool and may send the resulting text, but not the audio, to the service. Cost, balance
 * and turn id get into the result just when the service answers with a turn.
 */
#include "pipeline/road/local_route.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cloud/stream/turn.h"
#include "pipeline/road/road.h"
#include "text/formatting.h"
#include "text/snippets.h"
#include "text/voice_prompts.h"
#include "util/async.h"
#include "util/unicode.h"

namespace pelimo::pipeline {

namespace asio = boost::asio;

bool is_model_id(std::string_view model) { return model == "base" || model == "small"; }

// The match is a plain substring test: an entry " Term " is trimmed and lower-cased to "term" and
// fits the label "My Terminal".
bool is_private(const settings::Settings& s, std::string_view label, bool model_installed) {
  if (!model_installed) return false;
  if (s.private_mode == "always") return true;
  if (s.private_mode != "apps") return false;
  const std::string target = text::lower(label);
  for (const auto& entry : s.private_apps) {
    const std::string_view trimmed = text::trim(entry);
    // An empty string is found in every label, so a blank entry would make all apps private.
    if (trimmed.empty()) continue;
    if (target.find(text::lower(trimmed)) != std::string::npos) return true;
  }
  return false;
}

cloud::FormatContext format_context(const settings::Settings& s, const std::string& label) {
  cloud::FormatContext format;
  format.level = s.format_level;
  format.app = label;
  format.vocabulary = s.vocabulary;
  format.snippet_triggers = snippet_triggers(s.snippets);
  format.translate_to = s.translate_to;
  return format;
}

// Room for one message lets tee() leave the finished recording behind before anyone asks for it.
AudioCopy::AudioCopy(asio::any_io_executor executor) : done_(std::make_shared<Channel>(executor, 1)) {}

// The recording is handed over once. The channel stays open after a good copy, so a second call
// would go on waiting.
asio::awaitable<audio::Chunk> AudioCopy::samples() {
  auto [ec, all] = co_await done_->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return audio::Chunk{};
  co_return std::move(all);
}

namespace {

// The turn the service billed, with its cost and balance.
void take_turn(cloud::Heard& heard, const cloud::LocalFormat& answer) {
  // Without a billed turn the id, cost and balance keep their initial values, and finish() then
  // sends no new balance.
  if (!answer.turn) return;
  heard.turn = answer.turn->id;
  heard.cost = answer.turn->cost;
  heard.balance = answer.turn->balance;
}

using CopyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, audio::Chunk)>;

// The coroutine owns both channel ends and shares the result channel, so it can outlive the
// tee_audio() call and even the AudioCopy.
asio::awaitable<void> tee(audio::ChunkReceiver input, audio::ChunkSender output, std::shared_ptr<CopyChannel> done) {
  audio::Chunk all;
  bool failed = false;
  try {
    while (auto chunk = co_await input.receive()) {
      // The copy is made first, because the next line moves the chunk away.
      all.insert(all.end(), chunk->begin(), chunk->end());
      output.send(std::move(*chunk));
    }
  } catch (const std::exception&) {
    failed = true;
  }
  // Dropping the sender ends the stream for its reader.
  { auto ended = std::move(output); }
  if (failed) {
    // Closing wakes a waiting samples() with an error; without it the reader would wait forever.
    // The part copied so far is dropped.
    done->close();
  } else {
    done->try_send(boost::system::error_code{}, std::move(all));
  }
}

}  // namespace

std::pair<audio::ChunkReceiver, AudioCopy> tee_audio(asio::any_io_executor executor, audio::ChunkReceiver input) {
  auto [sender, receiver] = audio::make_chunk_channel();
  AudioCopy copy(executor);
  // The result channel is shared with the task here, before the copy is moved out to the caller.
  asio::co_spawn(executor, tee(std::move(input), std::move(sender), copy.done_), asio::detached);
  return {std::move(receiver), std::move(copy)};
}

asio::awaitable<audio::Chunk> collect_audio(audio::ChunkReceiver audio, cloud::ProgressFn progress) {
  audio::Chunk all;
  while (auto chunk = co_await audio.receive()) {
    if (progress) progress(cloud::Progress::level(cloud::stream::level_of(*chunk)));
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  co_return all;
}

asio::awaitable<Result<cloud::Heard>> transcribe_locally(std::shared_ptr<Road> road, LocalOptions options,
                                                         settings::Settings snapshot, std::string label,
                                                         audio::Chunk samples, hotkey::Mode mode) {
  cloud::Heard heard;
  // The length is taken before the samples move into the job: 32000 samples at a rate of 16000
  // give 2.0 seconds. A rate of 0 gives 0.0 instead of a division by zero.
  heard.seconds = options.rate == 0 ? 0.0 : static_cast<double>(samples.size()) / static_cast<double>(options.rate);

  auto engine = road->ports.local_transcribe;
  auto write_down = [engine, options, samples = std::move(samples)] { return engine(options, samples); };
  auto job = co_await start_blocking(road->app.blocking, std::move(write_down), "on-device transcription");
  // Two layers can fail: first the job on the blocking pool, then the engine inside it.
  if (!job) co_return job.error();
  if (!*job) co_return job->error();
  heard.text = std::move(job->value());
  // Nothing was said, so the service is not called; finish() puts the pill back to idle on an
  // empty text.
  if (heard.text.empty()) co_return heard;

  if (mode == hotkey::Mode::Command) {
    LocalFormatCall call{heard.text, heard.seconds, std::nullopt, true};
    auto answer = co_await road->ports.format_local(std::move(call));
    // Here a failed call ends the transcription with its error, unlike the dictation path below,
    // which can do without the service.
    if (!answer) co_return answer.error();
    take_turn(heard, *answer);
    co_return heard;
  }

  const std::string spoken = strip_press_enter(heard.text).text;
  const bool prompted = transcript::prompt_for(spoken, snapshot.translate_to).has_value();
  // A dictation of three words skips the service, unless prompt_for() finds a prompt in it: that
  // sends even a short text, and also when the level is "off".
  if (!prompted && (snapshot.format_level == "off" || text::word_count(spoken) < 4 || !transcript::needs_formatting(spoken)))
    co_return heard;

  // The full text goes, with any spoken "press enter" still in it.
  LocalFormatCall call{heard.text, heard.seconds, format_context(snapshot, label), false};
  auto answer = co_await road->ports.format_local(std::move(call));
  // The transcript is already there, so a failed formatting call costs just the clean-up: the
  // plain text is returned as a success.
  if (!answer) {
    road->ports.log("private mode formatting skipped: " + answer.error().chain());
    co_return heard;
  }
  take_turn(heard, *answer);
  heard.formatted = std::move(answer->formatted);
  heard.instruction = std::move(answer->instruction);
  co_return heard;
}

}  // namespace pelimo::pipeline
