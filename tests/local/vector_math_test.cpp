// The vector softmax, log-sum-exp and GELU against the same functions in double precision,
// over rows with and without a tail of fewer than eight values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "local/vector_math.h"

namespace pelimo::local::vec {
namespace {

TEST(VectorMath, SoftmaxAndLogSumExpMatchTheWideOnes) {
  const float minus_inf = -std::numeric_limits<float>::infinity();
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 8.0f);
  for (std::size_t width : {1u, 7u, 8u, 13u, 1500u}) {
    std::vector<float> row(width);
    for (auto& v : row) v = normal(rng);
    // Masked entries (a causal row), and one far below the rest that underflows.
    for (std::size_t i = width / 2 + 1; i < width; i += 3) row[i] = minus_inf;
    if (width > 2) row[1] = row[0] - 120.0f;
    std::vector<float> out = row;
    softmax(out.data(), width);
    // The differences from the largest value are rounded to single
    // precision, as in any float softmax; the rest is compared in double.
    float top = minus_inf;
    for (float v : row) top = std::max(top, v);
    double sum = 0;
    for (float v : row) sum += std::exp(double{v - top});
    EXPECT_NEAR(log_sum_exp(row.data(), width), top + std::log(sum), 1e-6 * (std::abs(top) + 1)) << width;
    for (std::size_t i = 0; i < width; ++i) {
      const double want = std::exp(double{row[i] - top}) / sum;
      ASSERT_NEAR(out[i], want, 1e-6 * want + 1e-30) << width << " " << i;
      if (row[i] == minus_inf) {
        ASSERT_EQ(out[i], 0.0f);
      }
    }
  }
}

TEST(VectorMath, GeluMatchesTheErrorFunctionForm) {
  std::vector<float> x;
  for (float v = -12.0f; v <= 12.0f; v += 0.0137f) x.push_back(v);
  for (float v : {0.0f, -0.0f, 1e-20f, -1e-20f, 40.0f, -40.0f, 3e38f, -3e38f}) x.push_back(v);
  for (std::size_t n : {x.size(), x.size() - 3}) {  // a whole number of eights, and a tail
    std::vector<float> out(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    gelu(out.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = x[i], want = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
      ASSERT_NEAR(out[i], want, 2e-7 * std::max(1.0, std::abs(v))) << v;
    }
  }
}

}  // namespace
}  // namespace pelimo::local::vec
