/*
 * Runs one transcription session as two coroutines joined by a bounded queue. The chunker collects
 * samples per channel, cuts them into numbered chunks and queues them; the transcriber starts the
 * remote session, uploads the chunks in order, hands out timed lines and finishes the session.
 * Failed requests share one retry rule, which tightens once the chunker has marked the audio as
 * finished. Either side can end first: the chunker sends an end marker, while the transcriber
 * closes the queue so that the chunker cannot wait on it for good.
 */
#include "notes/session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app.h"
#include "cloud/rest/notes_session.h"
#include "notes/chunks.h"
#include "platform/shell.h"
#include "util/log.h"

namespace pelimo::notes {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t CHUNK_AT = 960'000;       // 60 s of channel 0
constexpr std::size_t MIN_LAST_CHUNK = 16'000;  // 1 s
// Counted in chunks. A live session gets ample room so that slow requests do not hold up the
// taking of frames. An upload gets room for two, so a reader that is faster than the network is
// made to wait instead of filling memory.
constexpr std::size_t LIVE_QUEUE = 4'096;
constexpr std::size_t UPLOAD_QUEUE = 2;
constexpr std::uint32_t ATTEMPTS_AFTER_STOP = 5;

// Audio cut at the same point in all channels. The offset is the chunk's start, in samples per
// channel from the start of the recording.
struct Chunk {
  std::vector<std::vector<std::int16_t>> channels;
  std::uint32_t index = 0;
  std::uint64_t offset = 0;
};

// The chunker ends the queue with an eof message behind its last chunk (a
// closed channel drops what it holds); the transcriber closes it when it
// ends early, which fails the chunker's next send.
using ChunkQueue = asio::experimental::concurrent_channel<void(boost::system::error_code, Chunk)>;

// State held by both coroutines through a shared_ptr, so it lasts until the later one ends. The
// queue's size is taken from the member setup, as the parameter has been moved from by then; setup
// must therefore stay declared before queue.
struct Shared {
  Shared(app::App& a, std::shared_ptr<cloud::HttpClient> c, SessionSetup s, SessionSteps st, asio::any_io_executor ex)
      : app(a),
        client(std::move(c)),
        setup(std::move(s)),
        steps(std::move(st)),
        queue(ex, setup.total_seconds ? UPLOAD_QUEUE : LIVE_QUEUE) {}

  bool upload_mode() const { return setup.total_seconds.has_value(); }
  // Without a stop flag the session never counts as stopped.
  bool stopped() const { return steps.stop && steps.stop->load(); }

  app::App& app;
  std::shared_ptr<cloud::HttpClient> client;
  SessionSetup setup;
  SessionSteps steps;
  ChunkQueue queue;
  // Set by the chunker when no more audio will be queued. The transcriber reads it to limit
  // retries and to decide whether a failed live upload ends the session.
  std::atomic<bool> finished{false};
};

// Dividing first detects overflow without causing it; the test for zero guards that division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The first `cut` samples of every channel (fewer when a channel is shorter),
// taken out of the buffers.
std::vector<std::vector<std::int16_t>> take_front(std::vector<std::vector<std::int16_t>>& buffers, std::size_t cut) {
  std::vector<std::vector<std::int16_t>> out;
  out.reserve(buffers.size());
  for (auto& buffer : buffers) {
    const auto n = static_cast<std::ptrdiff_t>(std::min(cut, buffer.size()));
    out.emplace_back(buffer.begin(), buffer.begin() + n);
    // What lies behind the cut stays and becomes the start of the next chunk.
    buffer.erase(buffer.begin(), buffer.begin() + n);
  }
  return out;
}

// False means that the transcriber has cancelled or closed the queue, so no further chunk can be
// delivered.
asio::awaitable<bool> queue_chunk(Shared& s, Chunk chunk) {
  auto [ec] =
      co_await s.queue.async_send(boost::system::error_code{}, std::move(chunk), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<void> chunker(std::shared_ptr<Shared> s, FrameSource frames_in) {
  std::optional<FrameSource> frames(std::move(frames_in));
  // At least one buffer, because the code below uses buffers[0] and takes a remainder by count.
  const std::size_t count = std::max<std::size_t>(s->setup.channels, 1);
  std::vector<std::vector<std::int16_t>> buffers(count);
  std::uint32_t index = 0;
  std::uint64_t offset = 0;
  bool gone = false;
  while (!gone) {
    auto delivery = (*frames)();
    std::optional<audio::Frames> frame = co_await std::move(delivery);
    if (!frame) break;
    // Samples arrive interleaved: with two channels, 0, 2, 4 go to the first buffer and 1, 3, 5 to
    // the second. This relies on each delivery starting with channel 0.
    for (std::size_t k = 0; k < frame->size(); ++k) buffers[k % count].push_back((*frame)[k]);
    if (buffers[0].size() < CHUNK_AT) continue;
    const std::size_t cut = notes_chunks::cut_point(buffers, buffers[0].size());
    Chunk chunk{take_front(buffers, cut), index, offset};
    if (!co_await queue_chunk(*s, std::move(chunk))) {
      gone = true;
      break;
    }
    ++index;
    // Advances by the samples cut, not by the amount buffered. With 960,000 buffered and a cut at
    // 950,000, the next chunk starts at offset 950,000 and already holds 10,000 samples.
    offset += cut;
  }
  // A remainder shorter than one second is dropped.
  if (!gone && buffers[0].size() >= MIN_LAST_CHUNK) {
    Chunk last{take_front(buffers, buffers[0].size()), index, offset};
    gone = !co_await queue_chunk(*s, std::move(last));
  }
  s->finished.store(true);
  frames.reset();  // the capture or the reader learns that nobody listens
  if (!gone && !s->queue.try_send(asio::error::eof, Chunk{})) {
    // The queue is full (or closed, which fails at once): wait for room for the end marker.
    auto [ec] = co_await s->queue.async_send(asio::error::eof, Chunk{}, asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}

// The retry rule: whether to call again, after the back-off wait.
asio::awaitable<bool> try_again(Shared& s, const cloud::RetryableError& failure, std::uint32_t& counter) {
  if (!failure.retry || s.stopped()) co_return false;
  // The limit applies once the audio has ended; until then a retryable failure is tried again
  // without limit. With the audio already finished, failures one to five each lead to another call
  // and the sixth gives up.
  if (s.finished.load() && counter >= ATTEMPTS_AFTER_STOP) co_return false;
  ++counter;
  if (counter == 2) s.app.shell.emit("main", "notes-audio", json::Ordered(std::string(RECONNECTING)));
  log::write(fmt::format("notes: request failed ({}); retrying (attempt {})", failure.error.sentence(), counter));
  // The counter was just raised, so the waits run 2, 4, 8 and then 15 seconds, 16 being cut to 15.
  // The inner limit keeps the shift small however long the retries go on.
  const auto wait = std::chrono::seconds(std::min<std::uint32_t>(1u << std::min<std::uint32_t>(counter, 4), 15));
  co_await s.steps.sleep(wait, s.steps.stop.get());
  co_return !s.stopped();
}

// Ends the chunk queue from the transcriber's side. Closing alone leaves a
// chunker that already waits for room waiting for good, so its send is
// cancelled first.
void end_queue(Shared& s) {
  s.queue.cancel();
  s.queue.close();
}

// Ends the chunk queue when the transcriber ends, however it ends.
struct CloseQueue {
  Shared& s;
  ~CloseQueue() { end_queue(s); }
};

asio::awaitable<Result<SessionResult>> transcriber(std::shared_ptr<Shared> s) {
  // A local, so it is destroyed before the parameter s that keeps its target alive. It covers each
  // co_return below as well as exceptions.
  CloseQueue closer{*s};
  const SessionSetup& setup = s->setup;
  cloud::HttpClient& client = *s->client;

  std::string id;
  // Each request has its own counter, so its waits and its limit start afresh.
  for (std::uint32_t counter = 0;;) {
    auto started = co_await cloud::notes_start(client, setup.workspace, setup.kind, setup.language, setup.key_terms,
                                               setup.total_seconds);
    if (started) {
      id = std::move(started.value());
      break;
    }
    if (!co_await try_again(*s, started.failure(), counter)) co_return started.failure().error;
  }
  log::write("notes: session started");

  SessionResult result;
  for (;;) {
    auto [ec, chunk] = co_await s->queue.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;  // the chunker's end, or the queue closed
    // The length of the untrimmed chunk, passed on for each channel even though the samples sent
    // are trimmed.
    const double seconds = static_cast<double>(chunk.channels[0].size()) / 16'000.0;
    std::vector<Line> lines;
    bool stopped_partway = false;
    for (std::size_t c = 0; c < chunk.channels.size() && !stopped_partway; ++c) {
      auto trimmed = notes_chunks::trim(chunk.channels[c]);
      // Nothing left after trimming, so no request is made for this channel.
      if (!trimmed) continue;
      // In an upload all channels count as "them". In a live session channel 1 does, and channel 0
      // is the microphone.
      const bool them = s->upload_mode() || c == 1;
      const std::uint8_t number = them ? 1 : 0;
      cloud::Notes<std::vector<cloud::NotesUtterance>> uploaded;
      for (std::uint32_t counter = 0;;) {
        uploaded =
            co_await cloud::notes_upload(client, setup.workspace, id, trimmed->samples, chunk.index, number, seconds);
        if (uploaded || !co_await try_again(*s, uploaded.failure(), counter)) break;
      }
      if (uploaded) {
        for (auto& u : uploaded.value()) {
          // The service times an utterance within the trimmed samples. The map leads back to the
          // position in the untrimmed channel, and line_at adds the chunk's offset.
          const std::uint64_t position = notes_chunks::map_back(trimmed->map, notes_chunks::sample_position(u.start));
          lines.push_back(Line{them ? "them" : "me", std::move(u.text), line_at(chunk.offset, position),
                               them ? u.speaker : std::nullopt});
        }
        continue;
      }
      const Error& error = uploaded.failure().error;
      // Retries are used up or not allowed. An upload keeps the lines already handed out and notes
      // the problem; a live session still taking audio fails as a whole; one whose audio has ended
      // loses this channel's part of the chunk and goes on.
      if (s->upload_mode()) {
        log::write(fmt::format("notes: upload stopped partway: {}", error.sentence()));
        result.problem = error.sentence();
        stopped_partway = true;
      } else if (!s->finished.load()) {
        co_return error;
      } else {
        log::write(fmt::format("notes: dropped a chunk after stop: {}", error.sentence()));
      }
    }
    if (stopped_partway) {
      // Done now rather than left to closer, because the finish request is still to come. A
      // chunker waiting for room is released and sets finished, which brings the retry limit into
      // force for that request.
      end_queue(*s);
      break;
    }
    // Channels were read one after the other, so their lines are merged by time here. Stability
    // keeps channel 0 first when two lines start together.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
    for (const Line& line : lines)
      if (s->steps.line) s->steps.line(line);
    if (s->steps.chunk) s->steps.chunk(chunk.offset, chunk.channels[0]);
  }

  // Also reached after a partial upload, whose result keeps its problem text next to the permit
  // and cost.
  for (std::uint32_t counter = 0;;) {
    auto finished = co_await cloud::notes_finish(client, setup.workspace, id);
    if (finished) {
      result.permit = finished.value().permit;
      result.cost = finished.value().cost;
      co_return result;
    }
    if (!co_await try_again(*s, finished.failure(), counter)) co_return finished.failure().error;
  }
}

}  // namespace

// Turns sample counts at 16,000 per second into milliseconds: offset 960,000 and position 8,000
// give 60,000 + 500 = 60,500. Each part is rounded down separately, and huge values are capped
// instead of wrapping.
std::uint64_t line_at(std::uint64_t offset, std::uint64_t channel_position) {
  return saturating_add(saturating_mul(offset, 1'000) / 16'000, saturating_mul(channel_position, 1'000) / 16'000);
}

asio::awaitable<void> backoff_sleep(std::chrono::milliseconds duration, const std::atomic<bool>* stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!(stop && stop->load())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // Sleeps in slices of at most 100 ms so that a stop is noticed soon: 250 ms becomes about 100,
    // 100 and 50. The deadline is fixed beforehand, so late wake-ups do not add up.
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(until - now, 100ms));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Result<SessionResult>> run_session(app::App& app, std::shared_ptr<cloud::HttpClient> client,
                                                   SessionSetup setup, audio::FramesReceiver frames,
                                                   SessionSteps steps) {
  // Not a coroutine itself, so after it returns only the source keeps the receiver alive. Dropping
  // the source in the chunker thus releases the receiver too.
  auto receiver = std::make_shared<audio::FramesReceiver>(std::move(frames));
  FrameSource source = [receiver] { return receiver->receive(); };
  return run_session(app, std::move(client), std::move(setup), std::move(source), std::move(steps));
}

asio::awaitable<Result<SessionResult>> run_session(app::App& app, std::shared_ptr<cloud::HttpClient> client,
                                                   SessionSetup setup, FrameSource frames, SessionSteps steps) {
  using namespace asio::experimental::awaitable_operators;
  // try_again calls sleep without a check, so the default must be in place before the steps move
  // into the shared state.
  if (!steps.sleep) steps.sleep = backoff_sleep;
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>(app, std::move(client), std::move(setup), std::move(steps), executor);
  auto cutting = chunker(shared, std::move(frames));
  auto transcribing = transcriber(shared);
  // Waits for both and yields the transcriber's result, as the chunker returns nothing. A failure
  // returned as a value does not cancel the other side; closing the queue is what makes the
  // chunker end.
  auto both = std::move(cutting) && std::move(transcribing);
  co_return co_await std::move(both);
}

}  // namespace pelimo::notes
