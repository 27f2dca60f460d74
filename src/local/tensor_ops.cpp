/*
 * The dense arithmetic of a transformer layer over row-major float arrays owned by the caller.
 * Large inputs are split by rows, blocks or heads, and the pieces write to separate parts of the
 * output, so they need no locks. Both attention functions resize `scores` before any thread
 * starts, because a resize may move the storage the threads point into.
 */
#include "local/tensor_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cblas.h>

#include "local/half.h"
#include "local/parallel.h"
#include "local/vector_math.h"

namespace pelimo::local::ops {

// A row computed alone through the half-precision copy can differ slightly from the same row
// computed in a batch, which reads the full weights. `bias` must hold no more than w.rows values.
void linear(const float* x, std::size_t rows, const Matrix& w, std::span<const float> bias, float* y) {
  const std::size_t out = w.rows, in = w.cols;
  par::single_threaded_blas();
  // One row (a decoding step) is a matrix-vector product, on the
  // half-precision copy where the matrix has one.
  if (rows == 1) {
    if (w.half != nullptr) {
      gemv_half(w.half, out, in, x, y);
    } else {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(out), static_cast<int>(in), 1.0f, w.data,
                  static_cast<int>(in), x, 1, 0.0f, y, 1);
    }
    for (std::size_t i = 0; i < bias.size(); ++i) y[i] += bias[i];
    return;
  }
  if (!bias.empty()) {
    for (std::size_t r = 0; r < rows; ++r) std::copy(bias.begin(), bias.end(), y + r * out);
  }
  // The factor for y is 1 when the bias was laid down beforehand, so the product adds to it, and 0
  // otherwise, so whatever y held is ignored.
  par::sgemm(CblasTrans, rows, out, in, 1.0f, x, in, w.data, in, bias.empty() ? 0.0f : 1.0f, y, out);
}

void layer_norm(float* x, std::size_t rows, std::size_t width, const Norm& norm) {
#pragma omp parallel for schedule(static) if (rows > 16)
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
    // The sums run in double so that a long row loses little to rounding. The variance divides by
    // the width itself: a row {1, 3} has mean 2 and variance 1 and becomes about {−1, 1} before
    // weight and bias.
    double mean = 0, var = 0;
    for (std::size_t i = 0; i < width; ++i) mean += row[i];
    mean /= static_cast<double>(width);
    for (std::size_t i = 0; i < width; ++i) var += (row[i] - mean) * (row[i] - mean);
    var /= static_cast<double>(width);
    const auto scale = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
    const auto m = static_cast<float>(mean);
    for (std::size_t i = 0; i < width; ++i) row[i] = (row[i] - m) * scale * norm.weight[i] + norm.bias[i];
  }
}

void gelu(std::span<float> x) {
  constexpr std::size_t kBlock = 4096;
  // Rounded up, so 10,000 values make 3 blocks, the last with 1,808. Threads join in above 16,384
  // values.
  const std::size_t blocks = (x.size() + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(static) if (blocks > 4)
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b * kBlock;
    vec::gelu(x.data() + first, std::min(kBlock, x.size() - first));
  }
}

void softmax_rows(float* x, std::size_t rows, std::size_t width) {
#pragma omp parallel for schedule(static) if (rows * width > 16384)
  for (std::size_t r = 0; r < rows; ++r) vec::softmax(x + r * width, width);
}

void attention(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk, std::size_t d,
               std::size_t heads, bool causal, std::size_t first_query, float* out, std::vector<float>& scores) {
  // Each row of q, k and v holds the heads side by side, so head h starts at column h · hd and its
  // rows lie d apart. With d = 384 and 6 heads, hd is 64 and the scale 1/8. `d` must be a multiple
  // of `heads`, or the last columns of `out` stay unwritten.
  const std::size_t hd = d / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  par::single_threaded_blas();
  if (nq == 1) {
    // One query (a decoding step): two matrix-vector products per head, the
    // heads shared among the threads.
    const std::size_t seen = causal ? std::min(nk, first_query + 1) : nk;
    scores.resize(heads * nk);
    par::share(heads, [&](std::size_t h) {
      float* row = scores.data() + h * nk;
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(seen), static_cast<int>(hd), scale, k + h * hd,
                  static_cast<int>(d), q + h * hd, 1, 0.0f, row, 1);
      vec::softmax(row, seen);
      cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(seen), static_cast<int>(hd), 1.0f, v + h * hd,
                  static_cast<int>(d), row, 1, 0.0f, out + h * hd, 1);
    });
    return;
  }
  // Tiles of a band of queries and a group of heads; each thread works in
  // its own rows of `scores`.
  const auto [bands, groups] = par::tiling(nq, heads, 1);
  // The largest band, rounded up: 10 queries in 4 bands start at 0, 2, 5 and 7, so none exceeds 3
  // rows. Each slot gets room for that many.
  const std::size_t most_rows = (nq + bands - 1) / bands;
  scores.resize(par::team_size() * most_rows * nk);
  par::for_tiles(bands, groups, [&](std::size_t b, std::size_t g, std::size_t slot) {
    const std::size_t first = b * nq / bands, last = (b + 1) * nq / bands;
    const auto rows = static_cast<int>(last - first);
    float* band = scores.data() + slot * most_rows * nk;
    for (std::size_t h = g * heads / groups; h < (g + 1) * heads / groups; ++h) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, static_cast<int>(nk), static_cast<int>(hd), scale,
                  q + first * d + h * hd, static_cast<int>(d), k + h * hd, static_cast<int>(d), 0.0f, band,
                  static_cast<int>(nk));
      for (std::size_t i = first; i < last; ++i) {
        float* row = band + (i - first) * nk;
        // `i` counts from the first query of the call, not of the band. With first_query = 0, i =
        // 2 and nk = 5, keys 3 and 4 become −∞ and get weight 0.
        if (causal)
          std::fill(row + std::min(nk, first_query + i + 1), row + nk, -std::numeric_limits<float>::infinity());
        vec::softmax(row, nk);
      }
      // A tile writes just its own rows and its heads' columns of `out`, so tiles never overlap.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, static_cast<int>(hd), static_cast<int>(nk), 1.0f,
                  band, static_cast<int>(nk), v + h * hd, static_cast<int>(d), 0.0f, out + first * d + h * hd,
                  static_cast<int>(d));
    }
  });
}

void attention_one_half(const float* q, const std::uint16_t* k, const std::uint16_t* v, std::size_t nk, std::size_t d,
                        std::size_t heads, float* out, std::vector<float>& scores) {
  const std::size_t hd = d / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  scores.resize(heads * nk);
  par::share(heads, [&](std::size_t h) {
    float* row = scores.data() + h * nk;
    // Head h owns the block from h · nk · hd, its rows hd apart rather than d as in `attention`.
    dot_rows_half(k + h * nk * hd, nk, hd, hd, q + h * hd, scale, row);
    vec::softmax(row, nk);
    sum_rows_half(v + h * nk * hd, nk, hd, hd, row, out + h * hd);
  });
}

}  // namespace pelimo::local::ops
