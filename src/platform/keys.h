#pragma once
// Global keys as the desktop offers them: whether a key is down, a source of
// key changes that asks a sink whether to keep each one from the focused
// window, and synthetic keys. The X11 implementation is in x11/input.h.
#include <cstdint>
#include <vector>

#include "platform/key_codes.h"

namespace pelimo::platform {

// Whether a key is down right now, asked of the system rather than of the
// caller's own bookkeeping.
class KeyState {
 public:
  virtual ~KeyState() = default;
  // True also when the answer cannot be known: a caller never drops such a key.
  virtual bool physically_down(Vk key) const = 0;
};

// Where a key source reports every change it observes.
class KeySink {
 public:
  virtual ~KeySink() = default;
  // One key (or, with `mouse`, a middle or side button) going down or up;
  // answers true to keep the change from the focused window. Called on the
  // source's own thread, so it must answer at once.
  virtual bool handle(Vk key, bool down, bool mouse) = 0;
};

// One key (or mouse button) to grab, pressed while exactly these modifier
// keys are held (Caps Lock and Num Lock aside).
struct KeyGrab {
  Vk key = 0;
  std::vector<Vk> modifiers;
  bool operator==(const KeyGrab&) const = default;
};

// What the source is to grab: single keys under their modifiers and, while
// `keyboard` is set, the whole keyboard.
struct Grabs {
  std::vector<KeyGrab> keys;
  bool keyboard = false;
  bool operator==(const Grabs&) const = default;
};

// The source of global key changes: a thread that hands every change to a
// sink. Only the keys it was told to grab can be kept from the focused window;
// every other change is observed and passes whatever the sink answers.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Starts listening and returns at once.
  virtual void run(KeySink& sink) = 0;
  // Replaces what is grabbed. Only hands the value over, so it may be called
  // under the caller's own locks, from the source's own thread, before `run` too.
  virtual void grab(Grabs grabs) = 0;
};

// One synthetic key change.
struct KeyStep {
  std::uint16_t key = 0;
  bool release = false;
  bool operator==(const KeyStep&) const = default;
};

// Sends synthetic keys marked as the program's own, so the source never
// reports them.
class KeySender {
 public:
  virtual ~KeySender() = default;
  // Sends the steps in order, pausing 4 ms after each; keys that cannot be
  // made are skipped without a word.
  virtual void send_keys(const std::vector<KeyStep>& steps) = 0;
};

}  // namespace pelimo::platform
