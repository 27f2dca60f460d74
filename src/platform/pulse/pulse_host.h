#pragma once
// The audio host over the PulseAudio client library (PipeWire serves the same
// protocol through pipewire-pulse). Sources that are not monitors are the input
// devices; sinks are the output devices, captured through their monitors.
#include <memory>

#include <vector>

#include "platform/audio_host.h"
#include "platform/mic_users.h"

namespace pelimo::platform::audio {

// A host that connects to the user's sound server for each query and keeps one
// connection per open stream. Never starts a sound server of its own.
std::shared_ptr<Host> make_pulse_host();

// The recording streams on sources that are not monitors, in the server's
// order. Nothing when the server cannot be reached or listed.
std::vector<MicUser> mic_users();

}  // namespace pelimo::platform::audio
