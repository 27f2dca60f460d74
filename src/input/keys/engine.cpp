/*
 * Puts key changes and control calls in line behind one mutex and runs them on a single Hook. Keys
 * come from the source through handle or from the main window through window_key; the Hook
 * decides, and its events leave through emit. Steps that may change the bindings, the phase or the
 * capture end in sync_grabs, which keeps the source's grabs in step. Until start has installed a
 * Hook, key changes and control calls do nothing. The free functions at the end forward to one
 * process-wide engine.
 */
#include "input/keys/engine.h"

#include <algorithm>

#include "input/keys/grabs.h"

namespace pelimo::hotkey {

void Engine::start(HotkeySender sender, Bindings bindings, const KeyState& keys) {
  std::call_once(sender_once_, [&] { sender_ = std::move(sender); });
  std::lock_guard lock(mu_);
  // The fresh Hook begins with no key held, so a true left by an earlier one has to be cleared.
  mods_held_.store(false);
  hook_.emplace(std::move(bindings), HookEnv{keys, clock_, [this](HotkeyEvent e) { emit(std::move(e)); }, mods_held_});
  notify_bindings();
  sync_grabs();
}

bool Engine::handle(Vk key, bool down, bool mouse) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || !hook_) return false;
  // Outside a capture, a mouse button in no binding must not reach the Hook. It would enter the
  // held set, where one extra key keeps a binding from matching, and during Holding it would
  // cancel the dictation as a foreign key.
  if (mouse && !hook_->capture) {
    const Bindings& b = hook_->bindings;
    bool bound = false;
    for (const Keys* keys : {&b.dictate, &b.hands_free, &b.command, &b.paste_last, &b.copy_last, &b.cancel})
      bound = bound || std::find(keys->begin(), keys->end(), key) != keys->end();
    if (!bound) return false;
  }
  const bool swallow = hook_->on_input(key, down);
  sync_grabs();
  return swallow;
}

namespace {
// The main window reports left and right modifiers apart; the engine knows one of each.
Vk fold_side(Vk key) {
  switch (key) {
    case 160: case 161: return VK_SHIFT;
    case 162: case 163: return VK_CONTROL;
    case 164: case 165: return VK_OPTION;
    case 92: return VK_COMMAND;
    default: return key;
  }
}
}  // namespace

void Engine::window_key(Vk key, bool down) {
  if (key == 232) return;
  // Folded before the sets are touched, so codes 160 and 161 both count as the one VK_SHIFT that
  // bindings use.
  key = fold_side(key);
  std::lock_guard lock(mu_);
  if (!hook_) return;
  if (down)
    hook_->window_keys.insert(key);
  else
    hook_->window_keys.erase(key);
  hook_->on_input(key, down);
  sync_grabs();
}

void Engine::begin_capture() {
  std::lock_guard lock(mu_);
  if (!hook_) return;
  hook_->capture = Capture{{}, clock_.steady_now()};
  // During a capture the state machine sees no releases, so a Holding phase left standing would
  // miss the one that ends it.
  hook_->phase = Phase::Idle;
  sync_grabs();
}

void Engine::end_capture() {
  std::lock_guard lock(mu_);
  if (!hook_) return;
  hook_->capture.reset();
  sync_grabs();
}

void Engine::set_bindings(Bindings bindings) {
  std::lock_guard lock(mu_);
  if (!hook_) return;
  hook_->bindings = std::move(bindings);
  // These flags belong to the old bindings. If a slot bound to {A} matched and is now bound to {A,
  // B}, a leftover true would make the press of B look like an old match, and nothing would start.
  hook_->previous = {};
  notify_bindings();
  sync_grabs();
}

void Engine::reset() {
  std::lock_guard lock(mu_);
  if (!hook_) return;
  // The swallowed set stays as it is, so a key whose press was swallowed still has its release
  // swallowed.
  hook_->phase = Phase::Idle;
  sync_grabs();
}

// Takes no lock: the Hook calls this from on_input while mu_ is already held, and the same thread
// cannot lock a std::mutex twice.
void Engine::emit(HotkeyEvent e) { sender_.send(std::move(e)); }

void Engine::attach(platform::KeySource& source) {
  {
    std::lock_guard lock(mu_);
    source_ = &source;
    // A new source has been told nothing yet. An old value equal to the present grabs would make
    // sync_grabs skip the first call.
    told_.reset();
    sync_grabs();
  }
  // Called after the lock is released, since handle only tries the lock and would let keys through
  // while it was held here.
  source.run(*this);
}

void Engine::sync_grabs() {
  if (!source_ || !hook_) return;
  platform::Grabs now{grab_keys(hook_->bindings, hook_->phase != Phase::Idle), hook_->capture.has_value()};
  // Going from Holding to HandsFree, for example, changes nothing here, as both phases count as
  // recording.
  if (told_ == now) return;
  told_ = now;
  source_->grab(std::move(now));
}

void Engine::on_bindings(std::function<void(const Bindings&)> listener) {
  std::lock_guard lock(mu_);
  // A listener added after start gets the bindings at once; one added before gets them from start.
  // Both happen under the lock, so no change slips in between.
  if (hook_) listener(hook_->bindings);
  listeners_.push_back(std::move(listener));
}

void Engine::notify_bindings() {
  for (auto& l : listeners_) l(hook_->bindings);
}

Engine& engine() {
  // Never destroyed: the key thread may still call in while the process exits.
  static Engine* e = new Engine(SystemClock::instance());
  return *e;
}

void start(HotkeySender sender, Bindings bindings, const KeyState& keys, platform::KeySource& source) {
  // The Hook comes first, so that attach has bindings to make grabs from and the first keys find
  // an engine that can answer.
  engine().start(std::move(sender), std::move(bindings), keys);
  engine().attach(source);
}

bool handle(Vk key, bool down, bool mouse) { return engine().handle(key, down, mouse); }
void window_key(Vk key, bool down) { engine().window_key(key, down); }
void begin_capture() { engine().begin_capture(); }
void end_capture() { engine().end_capture(); }
void set_bindings(Bindings bindings) { engine().set_bindings(std::move(bindings)); }
void reset() { engine().reset(); }
void emit(HotkeyEvent e) { engine().emit(std::move(e)); }
bool mods_held() { return engine().mods_held(); }

}  // namespace pelimo::hotkey
