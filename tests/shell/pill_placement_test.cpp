/*
 * Checks where the pill is placed and in what order a host is asked to set it up. The placement
 * tests compare the result of pill_position with points worked out by hand. The setup tests run
 * setup_pill against FakeHost, whose list of calls shows both the sequence and where it stops
 * after a failure.
 */
#include "shell/pill_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelimo::shell {
namespace {

// The expected x is area.x + (area.width - pill.width) / 2, and y is area.y + area.height -
// pill.height - 24 * scale. The first row gives (1920 - 640) / 2 = 640 and 25 + 1055 - 120 - 24 =
// 936. At scale 2 the margin is 48, so y is 50 + 2110 - 240 - 48 = 1872.
TEST(PillPosition, BottomCentreOfTheWorkAreaAboveAMarginThatScales) {
  struct Case {
    WorkArea area;
    Size pill;
    Point want;
  } cases[] = {
      {{0, 25, 1920, 1055, 1}, {640, 120}, {640, 936}},
      {{0, 50, 3840, 2110, 2}, {1280, 240}, {1280, 1872}},
      // Wider than the work area: left of its edge.
      {{100, 0, 600, 800, 1}, {640, 120}, {80, 656}},
      // Odd difference rounds toward zero, also when negative.
      {{0, 0, 1001, 800, 1}, {640, 120}, {180, 656}},
      {{0, 0, 600, 800, 1}, {641, 120}, {-20, 656}},
      // Fractional scales truncate the margin: 24 * 1.5 = 36, 24 * 1.25 = 30.
      {{0, 0, 1000, 1000, 1.5}, {200, 100}, {400, 864}},
      {{0, 0, 1000, 1000, 1.25}, {200, 100}, {400, 870}},
      // A scale that is not a number gives no margin.
      {{0, 0, 1000, 1000, std::nan("")}, {200, 100}, {400, 900}},
      // A second screen to the left of the first.
      {{-1920, 0, 1920, 1080, 1}, {640, 120}, {-1280, 936}},
  };
  for (const auto& c : cases) {
    const Point got = pill_position(c.area, c.pill);
    EXPECT_EQ(got, c.want) << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height << " @"
                           << c.area.scale << " pill " << c.pill.width << "x" << c.pill.height << " -> " << got.x
                           << "," << got.y;
  }
}

TEST(PillPosition, HugeScaleClampsTheMarginInsteadOfOverflowing) {
  // 24 * 1e12 clamps to INT32_MAX; the arithmetic then wraps like 32-bit machine code.
  const Point p = pill_position({0, 0, 1000, 1000, 1e12}, {200, 100});
  // INT32_MAX + 100 is 2147483747, which wraps to -2147483549; 1000 minus that is 2147484549,
  // which wraps to -2147482747. The sums are made in 64 bits and narrowed through uint32_t,
  // because overflowing a signed 32-bit sum would be undefined behaviour in the test itself.
  const std::int32_t margin_plus_h = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int64_t{INT32_MAX} + 100));
  EXPECT_EQ(p.y, static_cast<std::int32_t>(static_cast<std::uint32_t>(1000 - std::int64_t{margin_plus_h})));
  EXPECT_EQ(p.x, 400);
}

// Records what setup_pill asks of the window system; can fail any step.
struct FakeHost : PillHost {
  // An empty optional stands for a desktop without a primary monitor. That is a successful answer,
  // unlike a failing "monitor" step.
  std::optional<WorkArea> area = WorkArea{0, 25, 1920, 1055, 1};
  std::string fail_at;
  std::vector<std::string> calls;
  std::optional<Point> moved;

  // The name is recorded before the failure is decided, so a failing step is itself the last entry
  // in calls.
  Result<void> step(const std::string& name) {
    calls.push_back(name);
    if (fail_at == name) return Error(name + " failed");
    return {};
  }
  Result<std::optional<WorkArea>> primary_work_area() override {
    if (auto r = step("monitor"); !r.ok()) return r.error();
    return area;
  }
  Result<Size> pill_outer_size() override {
    if (auto r = step("size"); !r.ok()) return r.error();
    return Size{640, 120};
  }
  Result<void> move_pill(Point to) override {
    moved = to;
    return step("move");
  }
  Result<void> set_pill_ignores_mouse(bool ignore) override { return step(ignore ? "ignore" : "take"); }
  Result<void> set_pill_focusable(bool focusable) override { return step(focusable ? "focusable" : "unfocusable"); }
  Result<void> set_pill_on_all_workspaces() override { return step("sticky"); }
};

TEST(SetupPill, PlacesThenMakesClickThroughUnfocusableAndSticky) {
  FakeHost host;
  ASSERT_TRUE(setup_pill(host).ok());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"monitor", "size", "move", "ignore", "unfocusable", "sticky"}));
  ASSERT_TRUE(host.moved);
  EXPECT_EQ(*host.moved, (Point{640, 936}));
}

TEST(SetupPill, WithoutAPrimaryMonitorThePillStaysButKeepsItsProperties) {
  FakeHost host;
  host.area.reset();
  ASSERT_TRUE(setup_pill(host).ok());
  // Size and move are skipped, since without a work area there is nothing to place the pill
  // against.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"monitor", "ignore", "unfocusable", "sticky"}));
  EXPECT_FALSE(host.moved);
}

TEST(SetupPill, TheFirstFailureIsReturnedAndNothingAfterItRuns) {
  const std::vector<std::string> order = {"monitor", "size", "move", "ignore", "unfocusable", "sticky"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    FakeHost host;
    host.fail_at = order[i];
    auto r = setup_pill(host);
    ASSERT_FALSE(r.ok()) << order[i];
    EXPECT_EQ(r.error().sentence(), order[i] + " failed");
    // With i = 2 the move fails, and calls must be monitor, size, move: i + 1 entries.
    EXPECT_EQ(host.calls, std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(i) + 1));
  }
}

}  // namespace
}  // namespace pelimo::shell
