#pragma once
// One dictation's streaming transcription: the microphone's chunks go to the
// service's "/v1/listen" socket as 16-bit mono at no more than 16 kHz while
// the running transcript and the input level go to the progress callback;
// the service's final text, formatted text, turn, cost and balance come back
// as a Heard.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cloud/stream/connection.h"
#include "cloud/stream/heard.h"
#include "input/audio/chunks.h"
#include "util/error.h"

namespace pelimo::cloud {

// Whom and where to ask.
struct StreamService {
  std::string origin;               // the API origin ("http://127.0.0.1:8787")
  std::optional<std::string> token; // the session token; none means signed out
  std::uint64_t workspace = 0;      // 0 for none
  stream::TlsRoots roots;           // the carried public roots unless given
};

// The time limits of one call.
struct StreamLimits {
  std::chrono::milliseconds drain{7000};       // after the flush, until the close message
  std::chrono::milliseconds close_grace{1500}; // after the close message, until giving up
  std::chrono::milliseconds level_every{50};   // least time between two level reports
  std::chrono::milliseconds open{10000};       // connect, TLS and the upgrade
  std::chrono::milliseconds idle{15000};       // a peer that sends nothing, not even a pong
  std::chrono::milliseconds close_answer{2000};// wait for the close frame's answer
};

struct StreamRequest {
  std::uint32_t input_rate = 16000;  // Hz, the rate of the chunks
  std::string language;
  std::vector<std::string> keyterms;
  std::optional<FormatContext> format;
  ProgressFn progress;
};

// Runs the whole session. Consumes `audio`; the call's own work runs on a
// strand of the awaiting coroutine's executor.
boost::asio::awaitable<Result<Heard>> transcribe(StreamService service, audio::ChunkReceiver audio,
                                                 StreamRequest request, StreamLimits limits = {});

// The program's call: the build's API origin, the keychain item "session" and
// the current workspace, read once.
boost::asio::awaitable<Result<Heard>> transcribe(audio::ChunkReceiver audio, StreamRequest request);

}  // namespace pelimo::cloud
