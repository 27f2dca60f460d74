// Loading into the engine slot, the warm-up and the unload after ten minutes
// without use, with a fake clock and a watcher whose pauses the test ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>

#include "local/residency.h"
#include "log_capture.h"
#include "test_models.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lets the watcher through one pause at a time and waits until it has made
// its check (it pauses again or ends).
class Pauses {
 public:
  std::function<void()> pause() {
    return [this] {
      std::unique_lock lock(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return permits_ > 0; });
      --permits_;
      --waiting_;
    };
  }

  // One minute passes: the clock moves and the watcher checks.
  void minute(FakeClock& clock, const EngineSlot& slot) {
    clock.advance(60s);
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return waiting_ == 1; })) << "the watcher is not waiting";
    ++permits_;
    cv_.notify_all();
    // The watcher signals when it pauses again; when it ends it only clears
    // the flag, so that is polled.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!((waiting_ == 1 && permits_ == 0) || !slot.watching)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the watcher made no check";
      cv_.wait_for(lock, 2ms);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int permits_ = 0;
};

class Residence : public ::testing::Test {
 protected:
  fs::path dir = testing::test_dir("pelimo");
  FakeClock clock;
  Pauses pauses;
  Residency residency{&clock, pauses.pause()};
  std::unique_ptr<EngineSlot> owned = std::make_unique<EngineSlot>();
  EngineSlot& slot = *owned;

  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override {
    // Let the watcher end before the pauses go away.
    {
      std::lock_guard lock(slot.mu);
      slot.engine.reset();
    }
    for (int i = 0; i < 3 && slot.watching; ++i) pauses.minute(clock, slot);
    // A watcher that failed to end still refers to the slot: leave it to it.
    if (slot.watching) (void)owned.release();
    // One that ended cleared the flag under the slot's lock: taking the lock
    // once more waits until it has let go of it, before the slot goes.
    else std::lock_guard lock(slot.mu);
    fs::remove_all(dir);
  }

  std::optional<std::string> loaded() {
    std::lock_guard lock(slot.mu);
    if (!slot.engine) return std::nullopt;
    return slot.engine->model;
  }
};

TEST_F(Residence, LoadsAndUnloadsAfterTenMinutesUnused) {
  const auto base = testing::install_model(dir, "base", testing::tiny_model_files());
  testing::LogCapture log;
  {
    std::lock_guard lock(slot.mu);
    auto engine = engine_for(slot, dir, base, residency);
    ASSERT_TRUE(engine) << engine.error().sentence();
    EXPECT_EQ((*engine)->model, "base");
    EXPECT_EQ((*engine)->filters.size(), 8u * 201u);
    EXPECT_EQ((*engine)->tokenizer.id("<|endoftext|>"), 256u);
    EXPECT_EQ((*engine)->weights.config.d_model, 16u);
  }
  EXPECT_TRUE(slot.watching);
  for (int i = 0; i < 9; ++i) pauses.minute(clock, slot);
  EXPECT_EQ(loaded(), "base");

  warm_up(dir, base, slot, residency);  // 9 minutes after: postpones the unload
  for (int i = 0; i < 9; ++i) pauses.minute(clock, slot);
  EXPECT_EQ(loaded(), "base");
  EXPECT_TRUE(log.messages().empty());
  pauses.minute(clock, slot);
  EXPECT_EQ(loaded(), std::nullopt);
  EXPECT_FALSE(slot.watching);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"private mode: on-device model unloaded after 10 minutes unused"});
}

TEST_F(Residence, AFailedWarmUpEmptiesTheSlotAndAFailedLoadKeepsIt) {
  const auto base = testing::install_model(dir, "base", testing::tiny_model_files());
  auto damaged = testing::tiny_model_files();
  damaged.weights.resize(damaged.weights.size() - 4);
  const auto small = testing::install_model(dir, "small", damaged);

  warm_up(dir, base, slot, residency);
  EXPECT_EQ(loaded(), "base");
  {
    std::lock_guard lock(slot.mu);
    auto engine = engine_for(slot, dir, small, residency);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().sentence(),
              "the weights file is damaged: tensor model.decoder.layer_norm.bias lies past the end of the file");
  }
  EXPECT_EQ(loaded(), "base");

  warm_up(dir, small, slot, residency);
  EXPECT_EQ(loaded(), std::nullopt);

  auto missing = small;
  missing.files[0].size += 1;  // not installed: the warm-up does nothing
  warm_up(dir, base, slot, residency);
  warm_up(dir, missing, slot, residency);
  EXPECT_EQ(loaded(), "base");
}

TEST_F(Residence, LoadErrorsOfEachFile) {
  auto files = testing::tiny_model_files();
  struct Case {
    std::string name;
    std::function<void(testing::TestModelFiles&)> damage;
    std::string sentence;
  };
  const Case cases[] = {
      {"config key missing", [](auto& f) { f.config = R"({"num_mel_bins": 8})"; },
       "missing field `max_source_positions`"},
      {"tokenizer not JSON", [](auto& f) { f.tokenizer = "{"; }, ""},
      {"weights of another width",
       [](auto& f) {
         auto c = testing::tiny_config();
         c.d_model = 32;
         f.weights = testing::safetensors_bytes(testing::whisper_tensors(c, 1));
       },
       "the tensor model.encoder.conv1.weight has the shape [32, 8, 3] instead of [16, 8, 3]"},
  };
  for (const auto& c : cases) {
    auto broken = files;
    c.damage(broken);
    const auto row = testing::install_model(dir, "base", broken);
    std::lock_guard lock(slot.mu);
    auto engine = engine_for(slot, dir, row, residency);
    ASSERT_FALSE(engine) << c.name;
    if (c.sentence.empty()) {
      EXPECT_TRUE(engine.error().sentence().starts_with("the tokenizer file is invalid")) << c.name;
    } else {
      EXPECT_EQ(engine.error().sentence(), c.sentence) << c.name;
    }
  }
  EXPECT_FALSE(slot.watching);  // no watcher without a loaded model
}

}  // namespace
}  // namespace pelimo::local
