/*
 * Runs one dictation from opening the socket to the finished result. Helper coroutines pump audio,
 * read the socket and wait on the timer; they post events to a channel in the shared Session, and
 * one loop takes these out in turn and does the writing. The end of the audio leads to a flush and
 * a drain deadline, then to the close message and a grace deadline. A Turn gathers what the
 * service sends and gives the result when the socket closes or the grace runs out. It all runs on
 * one strand, as the connection demands.
 */
#include "cloud/stream/transcribe.h"

#include <algorithm>
#include <limits>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

#include "app/core/keychain.h"
#include "app/core/workspace.h"
#include "cloud/stream/messages.h"
#include "cloud/stream/turn.h"
#include "input/audio/downsampler.h"
#include "pelimo/build_config.h"
#include "util/use_tuple.h"

namespace pelimo::cloud {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The lower of this and the input rate is streamed: 48000 Hz goes out as 16000, while 8000 stays
// 8000.
constexpr std::uint32_t kMaxStreamRate = 16000;

// Everything the loop waits for arrives through one queue: the audio pump,
// the socket reader and the deadline timer each post their events, so the
// loop never cancels a read that has half-arrived.
struct Event {
  // The kind decides which other member counts: the chunk for Audio, the text for Text, the error
  // for ReadError and the number for Deadline. AudioEnd and Closed carry nothing.
  enum class Kind { Audio, AudioEnd, Text, Closed, ReadError, Deadline } kind;
  audio::Chunk chunk;
  std::string text;
  boost::system::error_code error;
  unsigned deadline = 0;  // which deadline fired; an older one is stale
};

// The loop and its helpers share ownership, so a helper that finishes after the result was
// returned still finds its channel, timer and socket alive.
struct Session {
  explicit Session(asio::any_io_executor strand)
      : events(strand, std::numeric_limits<std::size_t>::max()), timer(strand) {}

  // Posting does not wait. The channel's capacity is the largest possible size, so a slow loop
  // makes the queue grow instead of losing events.
  void post(Event e) { events.try_send(boost::system::error_code{}, std::move(e)); }

  std::shared_ptr<stream::Connection> socket;
  asio::experimental::channel<void(boost::system::error_code, Event)> events;
  asio::steady_timer timer;
  asio::cancellation_signal stop_pump;
};

asio::awaitable<void> pump_audio(std::shared_ptr<Session> s, std::shared_ptr<audio::ChunkReceiver> audio) {
  try {
    for (;;) {
      auto chunk = co_await audio->receive();
      if (!chunk) {
        // The end goes through the same queue as the chunks, so the flush cannot overtake audio
        // that is still waiting there.
        s->post({Event::Kind::AudioEnd, {}, {}, {}});
        co_return;
      }
      s->post({Event::Kind::Audio, std::move(*chunk), {}, {}});
    }
  } catch (const boost::system::system_error&) {
    // Stopped by the loop: the rest of the audio is not wanted.
  }
}

asio::awaitable<void> read_socket(std::shared_ptr<Session> s) {
  for (;;) {
    boost::beast::flat_buffer buffer;
    bool is_text = false;
    auto ec = co_await s->socket->read(buffer, is_text);
    // An orderly close and a bare end of stream both count as a normal end, so the loop still
    // returns what was heard; other errors fail the session.
    if (ec == boost::beast::websocket::error::closed || ec == asio::error::eof) {
      s->post({Event::Kind::Closed, {}, {}, {}});
      co_return;
    }
    if (ec) {
      s->post({Event::Kind::ReadError, {}, {}, ec});
      co_return;
    }
    if (is_text) s->post({Event::Kind::Text, {}, boost::beast::buffers_to_string(buffer.data()), {}});
  }
}

asio::awaitable<void> wait_deadline(std::shared_ptr<Session> s, unsigned which) {
  auto [ec] = co_await s->timer.async_wait(use_tuple);
  // A cancelled wait posts nothing. One that had already expired when the timer was reset can
  // still post, and its number then gives it away.
  if (!ec) s->post({Event::Kind::Deadline, {}, {}, {}, which});
}

// The low byte goes first on any machine: the sample -2 is 0xFFFE and becomes FE FF.
std::vector<std::uint8_t> little_endian(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (auto s : samples) {
    auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

// The socket loop of one open session, from the start message on.
asio::awaitable<Result<Heard>> stream_session(std::shared_ptr<Session> s, audio::ChunkReceiver audio,
                                              const StreamRequest& request, const StreamLimits& limits) {
  auto& socket = *s->socket;
  auto strand = s->timer.get_executor();
  const std::uint32_t stream_rate = std::min(request.input_rate, kMaxStreamRate);
  audio::Downsampler downsampler(request.input_rate, stream_rate);
  const json::Value format = request.format ? to_json(*request.format) : json::Value(nullptr);
  auto report = [&](Progress p) {
    if (request.progress) request.progress(p);
  };

  // This write finishes before the audio pump is spawned, so no audio can go out ahead of the
  // start message. It names the rate after downsampling, which is the one the sent bytes have.
  if (auto ec = co_await socket.write_text(
          stream::start_message(format, request.keyterms, request.language, stream_rate)))
    co_return stream::socket_error(ec);

  stream::Turn turn;
  // Counts samples before downsampling, because finish divides them by the input rate.
  std::uint64_t samples = 0;
  auto last_level = Clock::now();
  bool draining = false;
  bool close_sent = false;
  unsigned deadline = 0;
  // Raising the number makes events from earlier waits stale. The expiry has to be set before the
  // new wait begins, as setting it later would cancel that wait too.
  auto set_deadline = [&](std::chrono::milliseconds after) {
    s->timer.expires_after(after);  // cancels the wait for an earlier one
    asio::co_spawn(strand, wait_deadline(s, ++deadline), asio::detached);
  };

  // The slot lets the cleanup end a pump that is still waiting for a chunk.
  asio::co_spawn(strand, pump_audio(s, std::make_shared<audio::ChunkReceiver>(std::move(audio))),
                 asio::bind_cancellation_slot(s->stop_pump.slot(), asio::detached));
  asio::co_spawn(strand, read_socket(s), asio::detached);

  for (;;) {
    Event e = co_await s->events.async_receive(asio::use_awaitable);
    switch (e.kind) {
      case Event::Kind::Audio: {
        if (draining) break;
        samples += e.chunk.size();
        auto now = Clock::now();
        // Chunks in between are sent but not measured: with 10 ms chunks and the default 50 ms,
        // about one in five is reported.
        if (now - last_level >= limits.level_every) {
          report(Progress::level(stream::level_of(e.chunk)));
          last_level = now;
        }
        if (auto ec = co_await socket.write_binary(little_endian(downsampler.push(e.chunk))))
          co_return stream::socket_error(ec);
        break;
      }
      case Event::Kind::AudioEnd:
        if (auto ec = co_await socket.write_text(stream::flush_message(format))) co_return stream::socket_error(ec);
        draining = true;
        // Messages that arrive while draining do not extend this limit. With the defaults the two
        // deadlines add up to about 8.5 seconds after the flush.
        set_deadline(limits.drain);
        break;
      case Event::Kind::Deadline:
        if (e.deadline != deadline) break;
        // The first deadline asks the service to close. The second gives up waiting, which is
        // still a success with whatever has been heard.
        if (close_sent) co_return turn.finish(samples, request.input_rate);
        (void)co_await socket.write_text(stream::kCloseMessage);  // a failure changes nothing
        close_sent = true;
        set_deadline(limits.close_grace);
        break;
      case Event::Kind::Text: {
        auto msg = stream::read_server_msg(e.text);
        // An unreadable message is skipped and the session goes on.
        if (!msg) break;
        if (auto* t = std::get_if<stream::Transcript>(&*msg)) {
          if (auto shown = turn.take(*t)) report(Progress::text(std::move(*shown)));
        } else if (auto* summary = std::get_if<stream::Summary>(&*msg)) {
          turn.take(*summary);
        } else {
          // An error from the service ends the session at once, and the transcript gathered so far
          // is not returned.
          co_return Error(std::get<stream::ServiceError>(*msg).message);
        }
        break;
      }
      case Event::Kind::Closed:
        co_return turn.finish(samples, request.input_rate);
      case Event::Kind::ReadError:
        co_return stream::socket_error(e.error);
    }
  }
}

asio::awaitable<Result<Heard>> run(StreamService service, audio::ChunkReceiver audio, StreamRequest request,
                                   StreamLimits limits) {
  if (!service.token) co_return Error("Sign in to Pelimo to start dictating");
  // A zero rate has to be refused here because finish later divides by it.
  if (request.input_rate == 0) co_return Error("invalid sample rate 0");
  if (!stream::valid_header_value(*service.token)) co_return Error("invalid HTTP header value");
  auto address = stream::listen_address(service.origin);
  if (!address) co_return Error("Couldn't reach Pelimo. Check your connection.");

  // This is the strand that transcribe spawned the coroutine on, so the socket, timer and channel
  // share it.
  auto strand = co_await asio::this_coro::executor;
  stream::OpenRequest open_request{*address, *service.token, service.workspace, service.roots, limits.open};
  auto opened = co_await stream::open(strand, open_request);
  if (!opened) co_return opened.error();

  auto s = std::make_shared<Session>(strand);
  s->socket = *opened;
  s->socket->set_running_limits(limits.idle, limits.close_answer);

  // However the loop ends, the helpers stop. A finished session closes the
  // socket with a close frame in the background; a failed or abandoned one
  // drops it.
  struct Cleanup {
    std::shared_ptr<Session> s;
    bool finished = false;
    // Runs on every way out, exceptions included. A destructor cannot await, so the orderly close
    // becomes a coroutine of its own, whose copy of the pointer keeps the session alive until it
    // is done.
    ~Cleanup() {
      s->stop_pump.emit(asio::cancellation_type::terminal);
      s->timer.cancel();
      if (!finished) {
        s->socket->drop();
        return;
      }
      asio::co_spawn(
          s->timer.get_executor(), [s = s]() -> asio::awaitable<void> { co_await s->socket->close(); },
          asio::detached);
    }
  } cleanup{s};

  auto result = co_await stream_session(s, std::move(audio), request, limits);
  // Stays false when the line above throws, so the socket is then dropped.
  cleanup.finished = result.ok();
  co_return result;
}

}  // namespace

asio::awaitable<Result<Heard>> transcribe(StreamService service, audio::ChunkReceiver audio, StreamRequest request,
                                          StreamLimits limits) {
  // A fresh strand for each call keeps its handlers from overlapping even when the caller's
  // executor runs on several threads.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run(std::move(service), std::move(audio), std::move(request), limits),
                                    asio::use_awaitable);
}

asio::awaitable<Result<Heard>> transcribe(audio::ChunkReceiver audio, StreamRequest request) {
  StreamService service{build::API_ORIGIN, settings::get_key("session"), WORKSPACE.load(), {}};
  co_return co_await transcribe(std::move(service), std::move(audio), std::move(request));
}

}  // namespace pelimo::cloud
