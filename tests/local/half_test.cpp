// Half-precision conversion and the half-precision and 8-bit matrix-vector products.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "local/half.h"

namespace pelimo::local {
namespace {

TEST(Half, RoundsToNearestWithTiesToEven) {
  const struct {
    float value;
    std::uint16_t half;
  } cases[] = {
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {-0.0f, 0x8000},
      {65504.0f, 0x7bff},                                          // the largest half
      {65519.0f, 0x7bff},                                          // just below the midpoint to infinity
      {65520.0f, 0x7c00},                                          // the midpoint rounds to infinity
      {1.0f + 1.0f / 2048, 0x3c00},                                // a tie goes to the even mantissa
      {1.0f + 3.0f / 2048, 0x3c02},                                // ... here upwards
      {std::ldexp(1.0f, -14), 0x0400},                             // the smallest normal
      {std::ldexp(1.0f, -24), 0x0001},                             // the smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},                             // half of it: a tie to zero
      {std::ldexp(3.0f, -25), 0x0002},                             // one and a half: a tie upwards
      {std::ldexp(1023.0f, -24) + std::ldexp(1.0f, -25), 0x0400},  // subnormal rounding into the normals
      {INFINITY, 0x7c00},
      {-INFINITY, 0xfc00},
  };
  for (const auto& c : cases) EXPECT_EQ(half_from_float(c.value), c.half) << c.value;
  EXPECT_TRUE(std::isnan(float_from_half(half_from_float(NAN))));
}

TEST(Half, EveryHalfSurvivesTheRoundTrip) {
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    const auto half = static_cast<std::uint16_t>(h);
    if ((half & 0x7c00) == 0x7c00 && (half & 0x3ff) != 0) continue;  // NaNs
    ASSERT_EQ(half_from_float(float_from_half(half)), half) << h;
  }
  EXPECT_EQ(float_from_half(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(float_from_half(0x3555), 0.333251953125f);
}

TEST(Half, ConversionOfManyValuesRoundsAsTheSingleOne) {
  // Random bit patterns cover normals, subnormals, ties and overflow; the
  // vector loop and its tail (the count is not a multiple of eight).
  std::mt19937 rng(3);
  std::vector<float> values;
  while (values.size() < 200'003) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isnan(v)) values.push_back(v);
  }
  const auto halves = to_half(values);
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(halves[i], half_from_float(values[i])) << values[i];
}

TEST(Half, MatrixVectorProductMatchesTheWideOne) {
  // Widths that use the 16-wide loop, its tail and neither.
  for (std::size_t cols : {5u, 16u, 37u, 512u}) {
    const std::size_t rows = 303;  // pieces of 64 rows, the last with a tail of three
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> w(rows * cols), x(cols);
    for (auto& v : w) v = normal(rng);
    for (auto& v : x) v = normal(rng);
    const auto half = to_half(w);
    std::vector<float> y(rows);
    gemv_half(half.data(), rows, cols, x.data(), y.data());
    for (std::size_t r = 0; r < rows; ++r) {
      double want = 0;
      for (std::size_t i = 0; i < cols; ++i) want += static_cast<double>(float_from_half(half[r * cols + i])) * x[i];
      ASSERT_NEAR(y[r], want, 1e-4 * std::sqrt(static_cast<double>(cols))) << cols << " " << r;
    }
  }
}

TEST(Half, EightBitProductStaysWithinTheRoundingOfBothSides) {
  // Widths with no tail, a tail, only a tail, and the largest model's width.
  // Each result is within scale · (½·‖x‖₁ + 63.5 · cols · step) of the
  // product of the full rows, step being x's 16-bit step.
  for (std::size_t cols : {64u, 100u, 5u, 1280u}) {
    const std::size_t rows = 131;  // pieces of 64 rows, the last of three
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> w(rows * cols), x(cols);
    for (auto& v : w) v = normal(rng);
    for (auto& v : x) v = 3.0f * normal(rng);
    w[7] = 1000.0f;  // a row with one outlier: the others round to few steps
    const auto eight = to_eight_bit(w.data(), rows, cols);
    std::vector<float> y(rows);
    const float step = gemv_eight_bit(eight.values.data(), eight.scales.data(), rows, cols, x.data(), y.data());
    double largest = 0, l1 = 0;
    for (float v : x) largest = std::max(largest, double{std::abs(v)}), l1 += std::abs(v);
    ASSERT_NEAR(step, largest / 32767, 1e-6 * step);
    for (std::size_t r = 0; r < rows; ++r) {
      double full = 0;
      for (std::size_t i = 0; i < cols; ++i) full += double{w[r * cols + i]} * x[i];
      const double bound = eight.scales[r] * (0.5 * l1 + 63.5 * static_cast<double>(cols) * step);
      ASSERT_NEAR(y[r], full, bound * 1.001) << cols << " " << r;
    }
  }
  // Every weight and value at its largest: a sum of 1,280 · 127 · 32,767
  // products, past what 32 bits hold, still comes out whole.
  const std::size_t cols = 1280;
  const std::vector<float> ones(cols, 1.0f), twos(cols, 2.0f);
  const auto eight = to_eight_bit(ones.data(), 1, cols);
  float y = 0;
  gemv_eight_bit(eight.values.data(), eight.scales.data(), 1, cols, twos.data(), &y);
  EXPECT_FLOAT_EQ(y, 2560.0f);
}

TEST(Half, StridedRowProductsMatchTheWideOnes) {
  // One attention head: `cols` values of each row, rows `stride` apart.
  for (std::size_t cols : {13u, 64u}) {
    const std::size_t rows = 50, stride = 3 * cols + 5;
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> m(rows * stride), x(cols), p(rows);
    for (auto& v : m) v = normal(rng);
    for (auto& v : x) v = normal(rng);
    for (auto& v : p) v = normal(rng);
    const auto half = to_half(m);
    std::vector<float> dots(rows), sums(cols);
    dot_rows_half(half.data(), rows, cols, stride, x.data(), 0.5f, dots.data());
    sum_rows_half(half.data(), rows, cols, stride, p.data(), sums.data());
    for (std::size_t r = 0; r < rows; ++r) {
      double want = 0;
      for (std::size_t i = 0; i < cols; ++i) want += double{float_from_half(half[r * stride + i])} * x[i];
      ASSERT_NEAR(dots[r], 0.5 * want, 1e-4) << cols << " " << r;
    }
    for (std::size_t i = 0; i < cols; ++i) {
      double want = 0;
      for (std::size_t r = 0; r < rows; ++r) want += double{float_from_half(half[r * stride + i])} * p[r];
      ASSERT_NEAR(sums[i], want, 1e-4) << cols << " " << i;
    }
  }
}

}  // namespace
}  // namespace pelimo::local
