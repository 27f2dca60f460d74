#include "local/tensor_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cblas.h>

namespace pelimo::local::ops {

void linear(const float* x, std::size_t rows, const Matrix& w, std::span<const float> bias, float* y) {
  const auto out = static_cast<int>(w.rows), in = static_cast<int>(w.cols);
  if (!bias.empty()) {
    for (std::size_t r = 0; r < rows; ++r) std::copy(bias.begin(), bias.end(), y + r * w.rows);
  }
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), out, in, 1.0f, x, in, w.data, in,
              bias.empty() ? 0.0f : 1.0f, y, out);
}

void layer_norm(float* x, std::size_t rows, std::size_t width, const Norm& norm) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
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
  for (auto& v : x) v = 0.5f * v * (1.0f + std::erf(v * static_cast<float>(M_SQRT1_2)));
}

void softmax_rows(float* x, std::size_t rows, std::size_t width) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
    const float top = *std::max_element(row, row + width);
    float sum = 0;
    for (std::size_t i = 0; i < width; ++i) sum += (row[i] = std::exp(row[i] - top));
    for (std::size_t i = 0; i < width; ++i) row[i] /= sum;
  }
}

void attention(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk, std::size_t d,
               std::size_t heads, bool causal, std::size_t first_query, float* out) {
  const std::size_t hd = d / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  std::vector<float> scores(nq * nk);
  for (std::size_t h = 0; h < heads; ++h) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(nq), static_cast<int>(nk),
                static_cast<int>(hd), scale, q + h * hd, static_cast<int>(d), k + h * hd, static_cast<int>(d), 0.0f,
                scores.data(), static_cast<int>(nk));
    if (causal) {
      for (std::size_t i = 0; i < nq; ++i)
        for (std::size_t j = first_query + i + 1; j < nk; ++j)
          scores[i * nk + j] = -std::numeric_limits<float>::infinity();
    }
    softmax_rows(scores.data(), nq, nk);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nq), static_cast<int>(hd),
                static_cast<int>(nk), 1.0f, scores.data(), static_cast<int>(nk), v + h * hd, static_cast<int>(d), 0.0f,
                out + h * hd, static_cast<int>(d));
  }
}

}  // namespace pelimo::local::ops
