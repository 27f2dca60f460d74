/*
 * Starts a named thread that nobody joins. The body's exceptions are caught inside it, since one
 * that escaped a thread's function would end the whole program.
 */
#include "input/audio/audio_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

namespace pelimo::audio {

Result<void> spawn_detached(const char* name, std::function<void()> body) {
  try {
    // The name is copied because the thread may outlive the caller's string.
    std::thread([name = std::string(name), body = std::move(body)] {
      // The system keeps 15 characters of a thread's name.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        body();
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  return ok();
}

}  // namespace pelimo::audio
