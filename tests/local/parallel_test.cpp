// The engine's parallel steps: every piece, band and tile runs exactly once,
// each tile in its thread's own slot, and a product split into tiles equals
// the whole one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "local/parallel.h"

namespace pelimo::local::par {
namespace {

TEST(Parallel, ShareRunsEveryPieceOnceAcrossManyQuickJobs) {
  // Jobs in quick succession, as a decoding step's products come: a thread
  // that wakes late must not run a piece of the next job with this one's work.
  // Now and then the caller idles long enough for the workers to go to
  // sleep, and the next job must wake them (or run without them).
  for (std::size_t job = 0; job < 3000; ++job) {
    if (job % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::size_t pieces = 1 + job % 53;
    std::vector<std::atomic<int>> runs(pieces);
    share(pieces, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < pieces; ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << job << " piece " << i;
  }
}

TEST(Parallel, BandsCoverTheRangeOnce) {
  for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 100u, 1500u}) {
    std::vector<std::atomic<int>> seen(count);
    for_bands(count, 16, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << count << " " << i;
  }
}

TEST(Parallel, TilesRunOnceEachAndNoTwoRunningShareASlot) {
  for (const auto& [rows, columns] : {std::pair<std::size_t, std::size_t>{1, 1}, {8, 3}, {5, 7}, {1, 24}}) {
    std::vector<std::atomic<int>> runs(rows * columns);
    std::vector<std::atomic<bool>> busy(team_size());
    std::atomic<int> clashes{0};
    for_tiles(rows, columns, [&](std::size_t i, std::size_t j, std::size_t slot) {
      ASSERT_LT(slot, busy.size());
      if (busy[slot].exchange(true)) ++clashes;
      runs[i * columns + j].fetch_add(1);
      volatile double sink = 0;
      for (int k = 0; k < 20000; ++k) sink = sink + k;  // long enough for tiles to overlap
      busy[slot].store(false);
    });
    EXPECT_EQ(clashes.load(), 0) << rows << "×" << columns;
    for (std::size_t t = 0; t < runs.size(); ++t) ASSERT_EQ(runs[t].load(), 1) << rows << "×" << columns << " " << t;
  }
}

TEST(Parallel, TiledProductEqualsTheWholeOne) {
  // Bands of rows alone, rows and columns, and columns alone (a prompt's few rows).
  const struct {
    std::size_t m, n, k;
  } shapes[] = {{37, 23, 19}, {100, 90, 7}, {4, 200, 19}};
  for (const auto [m, n, k] : shapes) {
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> a(m * k), b(k * n), bt(n * k);
    for (auto& v : a) v = normal(rng);
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = 0; j < n; ++j) bt[j * k + i] = b[i * n + j] = normal(rng);
    std::vector<float> plain(m * n, 1.0f), transposed(m * n, 1.0f);
    sgemm(CblasNoTrans, m, n, k, 2.0f, a.data(), k, b.data(), n, 1.0f, plain.data(), n);
    sgemm(CblasTrans, m, n, k, 2.0f, a.data(), k, bt.data(), k, 1.0f, transposed.data(), n);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        double want = 1.0;
        for (std::size_t x = 0; x < k; ++x) want += 2.0 * a[i * k + x] * b[x * n + j];
        ASSERT_NEAR(plain[i * n + j], want, 1e-4) << m << "×" << n << " " << i << " " << j;
        ASSERT_NEAR(transposed[i * n + j], want, 1e-4) << m << "×" << n << " " << i << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace pelimo::local::par
