#pragma once
// The few tensor operations a Whisper forward pass needs, over row-major
// single-precision matrices, with the products done by OpenBLAS.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "local/whisper_weights.h"

namespace pelimo::local::ops {

// y (rows × w.rows) = x (rows × w.cols) · wᵀ + bias (bias may be empty).
void linear(const float* x, std::size_t rows, const Matrix& w, std::span<const float> bias, float* y);

// Normalises each row of x (rows × width) in place: zero mean, unit variance
// (epsilon 1e-5), then scaled and shifted by the norm's weight and bias.
void layer_norm(float* x, std::size_t rows, std::size_t width, const Norm& norm);

// The exact (error-function) GELU, in place.
void gelu(std::span<float> x);

// Softmax of each row in place.
void softmax_rows(float* x, std::size_t rows, std::size_t width);

// Multi-head attention of q (nq × d) over k and v (nk × d) into out (nq × d),
// head by head; q is scaled by 1/√head_width here. With `causal`, query i
// (at absolute position first_query + i) sees keys 0 … first_query + i only.
// `scores` is working space, sized here.
void attention(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk, std::size_t d,
               std::size_t heads, bool causal, std::size_t first_query, float* out, std::vector<float>& scores);

// The attention of one query q (d) over keys and values held in half
// precision into out (d), the heads shared among the threads. The keys and
// values are head after head (heads × nk × d/heads each), so that each head
// reads one contiguous block.
void attention_one_half(const float* q, const std::uint16_t* k, const std::uint16_t* v, std::size_t nk,
                        std::size_t d, std::size_t heads, float* out, std::vector<float>& scores);

}  // namespace pelimo::local::ops
