#pragma once
// What the shortcut engine and the paste service need from the desktop. The
// X11 implementation lives in src/platform/x11; tests use scripted doubles.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/keys/key_codes.h"
#include "util/error.h"

namespace pelimo::hotkey {

class Engine;

// Whether a key is down right now, asked of the system rather than of the
// engine's own bookkeeping.
class KeyState {
 public:
  virtual ~KeyState() = default;
  // True also when the answer cannot be known: the engine never drops such a key.
  virtual bool physically_down(Vk key) const = 0;
};

// The source of global key changes: a thread that hands every change to
// `Engine::handle` and keeps from the focused window what it answers to swallow.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Starts listening and returns at once.
  virtual void run(Engine& engine) = 0;
};

// One synthetic key change.
struct KeyStep {
  std::uint16_t key = 0;
  bool release = false;
  bool operator==(const KeyStep&) const = default;
};

// Sends synthetic keys marked as the program's own, so the engine never sees them.
class KeySender {
 public:
  virtual ~KeySender() = default;
  // Sends the steps in order, pausing 4 ms after each; keys that cannot be
  // made are skipped without a word.
  virtual void send_keys(const std::vector<KeyStep>& steps) = 0;
};

}  // namespace pelimo::hotkey

namespace pelimo::paste {

// The desktop clipboard, plain text only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, nullopt when it holds none; an error when the
  // clipboard cannot be reached at all.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Puts text on the clipboard; `concealed` keeps it out of clipboard-history tools.
  virtual Result<void> write_text(const std::string& text, bool concealed) = 0;
  // Empties the clipboard.
  virtual Result<void> clear() = 0;
};

// The frontmost application.
struct FrontApp {
  std::int64_t pid = 0;
  std::string name;   // what the user knows the application by
  std::string title;  // the focused window's title
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  // The frontmost application, nullopt when there is none.
  virtual std::optional<FrontApp> front() = 0;
  // Brings the application with this process id to the front; false when it
  // has no window.
  virtual bool activate(std::int64_t pid) = 0;
};

}  // namespace pelimo::paste
