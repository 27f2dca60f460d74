// The key source hands every key change of the desktop to the engine on its
// own thread, so a step must stay close to the cost of taking the lock. The
// baseline is the try-lock alone; compare the two in the same run.
#include <mutex>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "input/keys/engine.h"

namespace {

using namespace pelimo;

struct AllDown : hotkey::KeyState {
  bool physically_down(hotkey::Vk) const override { return true; }
};

// An engine with the default bindings and a channel nobody reads from.
struct Running {
  boost::asio::io_context io;
  AllDown keys;
  hotkey::Engine engine{SystemClock::instance()};
  hotkey::HotkeyReceiver rx;
  Running() {
    auto [tx, r] = hotkey::make_channel(io.get_executor());
    rx = std::move(r);
    engine.start(tx, hotkey::Bindings::defaults(), keys);
  }
};

void BM_Baseline_TryLock(benchmark::State& state) {
  std::mutex mu;
  for (auto _ : state) {
    std::unique_lock lock(mu, std::try_to_lock);
    benchmark::DoNotOptimize(lock.owns_lock());
  }
}
BENCHMARK(BM_Baseline_TryLock);

// Typing that matches no shortcut: a letter pressed and released.
void BM_Handle_Typing(benchmark::State& state) {
  Running r;
  auto& engine = r.engine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.handle(75, true, false));
    benchmark::DoNotOptimize(engine.handle(75, false, false));
  }
}
BENCHMARK(BM_Handle_Typing);

// A whole dictation: hold Control and Option, release; two events sent.
void BM_Handle_Dictation(benchmark::State& state) {
  Running r;
  auto& engine = r.engine;
  for (auto _ : state) {
    engine.handle(17, true, false);
    engine.handle(18, true, false);
    engine.handle(18, false, false);
    engine.handle(17, false, false);
    while (r.rx.try_receive()) {
    }
  }
}
BENCHMARK(BM_Handle_Dictation);

}  // namespace
