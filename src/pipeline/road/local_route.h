#pragma once
// The on-device side of a dictation: the private-mode decision, the copy of
// the audio kept for the fall-back, the collection of a private recording,
// and its transcription by the on-device engine with the optional formatting
// call to the service.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "app/core/settings.h"
#include "cloud/format_context.h"
#include "cloud/stream/heard.h"
#include "input/audio/chunks.h"
#include "input/keys/hotkey_event.h"
#include "pipeline/road/ports.h"
#include "util/error.h"

namespace pelimo::pipeline {

struct Road;

// The setting `local_model` when it names a model ("base" or "small").
bool is_model_id(std::string_view model);

// Whether the dictation stays on the device: only with an installed model,
// then "always", or "apps" when a non-blank entry of `private_apps` is part
// of the target label (both lower-cased).
bool is_private(const settings::Settings& s, std::string_view label, bool model_installed);

// The formatting context the service cleans a dictation up with.
cloud::FormatContext format_context(const settings::Settings& s, const std::string& label);

// Every sample of a dictation, once its audio channel has ended.
class AudioCopy {
 public:
  explicit AudioCopy(boost::asio::any_io_executor executor);
  // Waits for the end of the audio; an empty recording when the copy failed.
  boost::asio::awaitable<audio::Chunk> samples();

 private:
  friend std::pair<audio::ChunkReceiver, AudioCopy> tee_audio(boost::asio::any_io_executor, audio::ChunkReceiver);
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, audio::Chunk)>;
  std::shared_ptr<Channel> done_;
};

// Passes every chunk on to a new channel while keeping a copy of all; the
// copy goes on when the new channel's reader is gone, and is complete when
// the input ends (which also ends the new channel).
std::pair<audio::ChunkReceiver, AudioCopy> tee_audio(boost::asio::any_io_executor executor, audio::ChunkReceiver input);

// Reads the whole recording, reporting every chunk's level.
boost::asio::awaitable<audio::Chunk> collect_audio(audio::ChunkReceiver audio, cloud::ProgressFn progress);

// Writes the recording down with the on-device engine, then formats it (or
// registers Command Mode's turn) through the service when the rules ask.
boost::asio::awaitable<Result<cloud::Heard>> transcribe_locally(std::shared_ptr<Road> road, LocalOptions options,
                                                                settings::Settings snapshot, std::string label,
                                                                audio::Chunk samples, hotkey::Mode mode);

}  // namespace pelimo::pipeline
