#pragma once
// A desktop for the paste service's tests: an in-memory clipboard that logs
// every operation with the fake clock's time, a recording key sender, a fake
// foreground and a sleeper that moves the clock instead of sleeping.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/keys/paste.h"

namespace pelimo::paste::testing {

inline std::int64_t ms(const FakeClock& c) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(c.steady_now().time_since_epoch()).count();
}

struct ClipboardOp {
  std::int64_t at;
  std::string op;  // "read", "write", "clear"
  std::optional<std::string> text;
  bool concealed = false;
  bool operator==(const ClipboardOp&) const = default;
};

class MemoryClipboard : public Clipboard {
 public:
  explicit MemoryClipboard(const FakeClock& c) : clock_(c) {}
  std::optional<std::string> text;
  bool concealed = false;
  bool unreachable = false;
  bool refuse_writes = false;
  std::vector<ClipboardOp> log;

  Result<std::optional<std::string>> read_text() override {
    if (unreachable) return Error("no display");
    log.push_back({ms(clock_), "read", text});
    return text;
  }
  Result<void> write_text(const std::string& t, bool c) override {
    if (unreachable || refuse_writes) return Error("the clipboard refused the text");
    log.push_back({ms(clock_), "write", t, c});
    text = t;
    concealed = c;
    return ok();
  }
  Result<void> clear() override {
    if (unreachable) return Error("no display");
    log.push_back({ms(clock_), "clear", std::nullopt});
    text.reset();
    return ok();
  }
  // The published selection; nothing: this desktop cannot tell.
  std::optional<platform::Selection> published;
  std::optional<platform::Selection> selection() override { return published; }

 private:
  const FakeClock& clock_;
};

struct SentKeys {
  std::int64_t at;
  Steps steps;
};

// Records what is sent; each step takes 4 ms as the real sender does.
class RecordingSender : public platform::KeySender {
 public:
  explicit RecordingSender(FakeClock& c) : clock_(c) {}
  std::vector<SentKeys> sent;
  std::function<void(const Steps&)> on_send;

  void send_keys(const Steps& steps) override {
    sent.push_back({ms(clock_), steps});
    if (on_send) on_send(steps);
    clock_.advance(std::chrono::milliseconds(4 * steps.size()));
  }
  Steps all() const {
    Steps out;
    for (auto& s : sent) out.insert(out.end(), s.steps.begin(), s.steps.end());
    return out;
  }

 private:
  FakeClock& clock_;
};

class FakeForeground : public Foreground {
 public:
  std::optional<FrontApp> app;
  std::vector<std::int64_t> activated;
  bool activation_works = true;
  std::optional<FrontApp> front() override { return app; }
  bool activate(std::int64_t pid) override {
    activated.push_back(pid);
    if (!activation_works) return false;
    app = FrontApp{pid, "Target", ""};
    return true;
  }
};

class FakeSleeper : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& c) : clock_(c) {}
  // Called after every sleep with the new time, e.g. to let go of a modifier.
  std::function<void(std::int64_t)> on_time;
  struct Later {
    std::int64_t due;
    std::function<void()> fn;
  };
  std::vector<Later> later;

  void sleep(std::chrono::milliseconds d) override {
    clock_.advance(d);
    if (on_time) on_time(ms(clock_));
  }
  void after(std::chrono::milliseconds d, std::function<void()> fn) override {
    later.push_back({ms(clock_) + d.count(), std::move(fn)});
  }
  // Runs every scheduled task at its due time, in order.
  void run_later() {
    for (auto& l : later) {
      if (l.due > ms(clock_)) clock_.advance(std::chrono::milliseconds(l.due - ms(clock_)));
      l.fn();
    }
    later.clear();
  }

 private:
  FakeClock& clock_;
};

constexpr std::int64_t OWN_PID = 4242;

struct FakeDesktop {
  FakeClock clock{0};
  MemoryClipboard clipboard{clock};
  RecordingSender keys{clock};
  FakeForeground foreground;
  FakeSleeper sleeper{clock};
  std::atomic<bool> mods{false};
  Service service{Desktop{clipboard, foreground, keys, mods, clock, sleeper, OWN_PID}};

  FakeDesktop() { foreground.app = FrontApp{100, "Text Editor", "notes.txt"}; }
};

}  // namespace pelimo::paste::testing
