#include "local/parallel.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace pelimo::local::par {

namespace {
constexpr std::size_t kLeastRows = 16;
constexpr std::size_t kBandsPerThread = 3;
}  // namespace

void for_bands(std::size_t count, std::size_t least, const std::function<void(std::size_t, std::size_t)>& band) {
  const std::size_t team = team_size();
  std::size_t bands = count / (least == 0 ? 1 : least);
  if (bands > kBandsPerThread * team) bands = kBandsPerThread * team;
  if (bands <= 1 || team == 1) {
    band(0, count);
    return;
  }
  // A few bands per thread, taken as each thread comes free: a thread the
  // system runs late leaves its later bands to the others instead of keeping
  // them all waiting at the end of the step.
#pragma omp parallel for schedule(dynamic, 1)
  for (std::size_t i = 0; i < bands; ++i) band(i * count / bands, (i + 1) * count / bands);
}

void single_threaded_blas() {
  static const bool once = [] {
    openblas_set_num_threads(1);
    return true;
  }();
  (void)once;
}

std::size_t team_size() {
#ifdef _OPENMP
  return static_cast<std::size_t>(omp_get_max_threads());
#else
  return std::max(1u, std::thread::hardware_concurrency());  // for `share`; bands then run in turn
#endif
}

void for_tiles(std::size_t rows, std::size_t columns,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& tile) {
  const std::size_t tiles = rows * columns;
  if (tiles <= 1 || team_size() == 1) {
    for (std::size_t t = 0; t < tiles; ++t) tile(t / columns, t % columns, 0);
    return;
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (std::size_t t = 0; t < tiles; ++t) {
#ifdef _OPENMP
    const auto slot = static_cast<std::size_t>(omp_get_thread_num());
#else
    const std::size_t slot = 0;
#endif
    tile(t / columns, t % columns, slot);
  }
}

// Fewer, larger tiles pack less of their operands; a few per thread keep a
// thread the system runs late from holding up the step.
Tiling tiling(std::size_t count, std::size_t columns, std::size_t least_columns) {
  const std::size_t team = team_size();
  const std::size_t row_bands = std::clamp<std::size_t>(count / kLeastRows, 1, team);
  const std::size_t column_bands =
      std::clamp<std::size_t>(kBandsPerThread * team / row_bands, 1, std::max<std::size_t>(columns / least_columns, 1));
  return {row_bands, column_bands};
}

void sgemm(CBLAS_TRANSPOSE trans_b, std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
           std::size_t lda, const float* b, std::size_t ldb, float beta, float* c, std::size_t ldc) {
  single_threaded_blas();
  // Every tile packs its rows of A and its columns of op(B) once. A product
  // of a few rows (a prompt) is cut by columns alone.
  const auto [row_bands, column_bands] = tiling(m, n, kLeastRows);
  for_tiles(row_bands, column_bands, [&](std::size_t i, std::size_t j, std::size_t) {
    const std::size_t m0 = i * m / row_bands, m1 = (i + 1) * m / row_bands;
    const std::size_t n0 = j * n / column_bands, n1 = (j + 1) * n / column_bands;
    const float* b_part = trans_b == CblasTrans ? b + n0 * ldb : b + n0;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, trans_b, static_cast<int>(m1 - m0), static_cast<int>(n1 - n0),
                static_cast<int>(k), alpha, a + m0 * lda, static_cast<int>(lda), b_part, static_cast<int>(ldb), beta,
                c + m0 * ldc + n0, static_cast<int>(ldc));
  });
}

namespace {

// The threads of `share`, started on first use and kept for the process's
// life. A job is published without a lock, as the pieces of one decoding
// step are a few microseconds each: its pieces are claimed through one
// 64-bit ticket holding the job's number (high half) and the next piece (low
// half). The ticket of a job is stored before its function and piece count,
// and those are read after the job's number, so a thread that read a later
// job's function or count also finds the later job's ticket and claims
// nothing: a piece is only ever run with its own job's function.
class Sharing {
 public:
  Sharing() : workers_(std::max(1u, std::thread::hardware_concurrency()) - 1) {
    for (std::size_t i = 0; i < workers_.size(); ++i) std::thread([this, i] { work(i); }).detach();
  }

  void run(std::size_t pieces, const std::function<void(std::size_t)>& piece, std::size_t helpers) {
    std::lock_guard one_job(running_);
    if (++job_ == 0) ++job_;
    const std::uint32_t job = job_;
    ticket_.store(static_cast<std::uint64_t>(job) << 32, std::memory_order_release);
    piece_.store(&piece, std::memory_order_release);
    pieces_.store(pieces, std::memory_order_release);
    helpers_.store(helpers, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    published_.store(job, std::memory_order_seq_cst);
    // The team's sleeping workers need the lock and a notification; spinning
    // ones see the number. A worker marks itself asleep before it checks the
    // number a last time, so one of the two always sees the other.
    for (std::size_t i = 0; i < std::min(helpers, workers_.size()); ++i) {
      if (!workers_[i].asleep.load(std::memory_order_seq_cst)) continue;
      { std::lock_guard lock(mu_); }
      workers_[i].wake.notify_one();
    }
    take(job, piece, pieces);
    while (done_.load(std::memory_order_acquire) != pieces) _mm_pause();
  }

 private:
  // Claims and runs pieces of `job` until none is left.
  void take(std::uint32_t job, const std::function<void(std::size_t)>& piece, std::size_t pieces) {
    for (;;) {
      std::uint64_t t = ticket_.load(std::memory_order_acquire);
      do {
        if ((t >> 32) != job || (t & 0xffffffffu) >= pieces) return;
      } while (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel));
      piece(static_cast<std::size_t>(t & 0xffffffffu));
      done_.fetch_add(1, std::memory_order_release);
    }
  }

  // A job this worker may take part in, other than `seen`, or 0.
  std::uint32_t next(std::size_t index, std::uint32_t seen) const {
    const std::uint32_t job = published_.load(std::memory_order_seq_cst);
    return job != seen && index < helpers_.load(std::memory_order_relaxed) ? job : 0;
  }

  void work(std::size_t index) {
    std::uint32_t seen = 0;
    for (;;) {
      // A spin first, as the jobs of one step come in quick succession;
      // then sleep until woken.
      std::uint32_t job = 0;
      for (int i = 0; i < 4000 && (job = next(index, seen)) == 0; ++i) _mm_pause();
      if (job == 0) {
        auto& self = workers_[index];
        std::unique_lock lock(mu_);
        self.asleep.store(true, std::memory_order_seq_cst);
        self.wake.wait(lock, [&] { return (job = next(index, seen)) != 0; });
        self.asleep.store(false, std::memory_order_relaxed);
      }
      seen = job;
      const auto* piece = piece_.load(std::memory_order_acquire);
      const std::size_t pieces = pieces_.load(std::memory_order_acquire);
      take(job, *piece, pieces);
    }
  }

  struct Worker {
    std::atomic<bool> asleep{false};
    std::condition_variable wake;
  };
  std::vector<Worker> workers_;
  std::mutex running_;     // one job at a time
  std::uint32_t job_ = 0;  // the last job's number; wraps past 0, which no job gets
  std::mutex mu_;          // for sleeping and waking only
  std::atomic<const std::function<void(std::size_t)>*> piece_{nullptr};
  std::atomic<std::size_t> pieces_{0};
  std::atomic<std::size_t> helpers_{0};
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<std::uint32_t> published_{0};
  std::atomic<std::size_t> done_{0};
};

}  // namespace

void share(std::size_t pieces, const std::function<void(std::size_t)>& piece) {
  const std::size_t helpers = team_size() - 1;
  if (pieces <= 1 || helpers == 0) {
    for (std::size_t i = 0; i < pieces; ++i) piece(i);
    return;
  }
  static Sharing* const sharing = new Sharing;  // never destroyed: its threads live as long as the process
  sharing->run(pieces, piece, helpers);
}

}  // namespace pelimo::local::par
