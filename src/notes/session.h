#pragma once
// The transcription of a notes session: a chunker cuts the interleaved audio
// into chunks of about a minute at a pause, and a transcriber, running beside
// it, trims each channel, uploads it to the service and turns the answers
// into transcript lines. Used live (the capture of a meeting or a
// thinking-out-loud session) and in upload mode (an imported recording,
// chosen by giving its total length).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "input/audio/notes_capture.h"
#include "notes/note.h"
#include "util/error.h"

namespace pelimo::app {
struct App;
}
namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::notes {

inline constexpr std::string_view RECONNECTING = "Connection dropped. Reconnecting… nothing said is lost.";

// The back-off wait between two attempts of a service call. It may end early
// once `stop` (when given) is set.
using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds, const std::atomic<bool>* stop)>;

// A steady timer that looks at `stop` every 100 ms.
boost::asio::awaitable<void> backoff_sleep(std::chrono::milliseconds duration, const std::atomic<bool>* stop);

struct SessionSetup {
  std::uint64_t workspace = 0;  // read once when the session started
  std::string kind;
  std::string language;
  std::vector<std::string> key_terms;
  std::optional<double> total_seconds;  // present in upload mode, and selects it
  std::uint16_t channels = 1;
};

struct SessionSteps {
  // For each new line, in time order.
  std::function<void(const Line&)> line;
  // After each chunk's lines: its offset and its samples in channel 0. None in live mode.
  std::function<void(std::uint64_t offset, std::span<const std::int16_t> channel0)> chunk;
  // Upload mode: the user's stop. Once set, a failed call is not tried again
  // and a back-off wait ends, so stopping never waits on an unreachable service.
  std::shared_ptr<const std::atomic<bool>> stop;
  Sleep sleep = backoff_sleep;
};

struct SessionResult {
  std::optional<std::string> permit;
  double cost = 0;                     // dollars
  std::optional<std::string> problem;  // upload mode: why the upload stopped partway
};

// Where a session's interleaved frames come from: the next delivery, or
// nothing once the audio has ended. The session drops it when it stops
// listening, which tells the producer that nobody takes its audio any more.
using FrameSource = std::function<boost::asio::awaitable<std::optional<audio::Frames>>()>;

// Runs until the frames end and the service session is finished, or until
// the transcriber failed for good and the chunker has noticed.
boost::asio::awaitable<Result<SessionResult>> run_session(app::App& app, std::shared_ptr<cloud::HttpClient> client,
                                                          SessionSetup setup, audio::FramesReceiver frames,
                                                          SessionSteps steps);
boost::asio::awaitable<Result<SessionResult>> run_session(app::App& app, std::shared_ptr<cloud::HttpClient> client,
                                                          SessionSetup setup, FrameSource frames, SessionSteps steps);

// A line's time in milliseconds from the start of the recording: the chunk's
// offset and the utterance's position in the chunk's channel, both in
// samples, each turned into whole milliseconds (saturating).
std::uint64_t line_at(std::uint64_t offset, std::uint64_t channel_position);

}  // namespace pelimo::notes
