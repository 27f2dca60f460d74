#pragma once
// The programs that record from a microphone right now, as the sound server
// names them. The PulseAudio implementation is in pulse/pulse_host.h.
#include <string>
#include <vector>

namespace pelimo::platform::audio {

// One recording stream on a microphone (never on the monitor of an output).
// Either name may be empty when the program did not give it.
struct MicUser {
  std::string app_id;  // the stream's application id ("org.mozilla.firefox")
  std::string binary;  // the recording process's executable name ("firefox")
  bool operator==(const MicUser&) const = default;
};

}  // namespace pelimo::platform::audio
