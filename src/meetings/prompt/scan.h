#pragma once
// The scan of the programs recording from a microphone: which call
// applications capture it now, logging each newly recording program once.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "meetings/prompt/call_apps.h"
#include "platform/mic_users.h"

namespace pelimo::meetings {

// The sound server's recording streams (the program passes the PulseAudio
// one; tests script it). Blocking; an unreachable server answers nothing.
using MicScan = std::function<std::vector<platform::audio::MicUser>()>;

// The identifiers that recorded at the previous scan (`meetings::RECORDING`),
// so that each new one is logged once.
class Recorders {
 public:
  // Logs every identifier not in the previous list, then keeps this list.
  void note(const std::vector<std::string>& identifiers);

 private:
  std::mutex mu_;
  std::vector<std::string> previous_;
};

// The process-wide list the scan uses.
Recorders& recorders();

// One scan: the calls now, in the order their programs were listed. Blocking
// (run it on the pool); never fails.
std::vector<Call> calls_now(const MicScan& scan, Recorders& seen = recorders());

}  // namespace pelimo::meetings
