#pragma once
// Half-precision (IEEE binary16) and 8-bit copies of weight matrices, for
// the matrix-vector products of decoding: each decoded token reads every
// decoder weight once, so fewer bytes per weight make it faster.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelimo::local {

// Rounded to nearest, ties to even; beyond the half range becomes infinity.
std::uint16_t half_from_float(float f);
float float_from_half(std::uint16_t h);

std::vector<std::uint16_t> to_half(std::span<const float> values);
// The same for n values into `out`, in the calling thread.
void to_half(const float* in, std::size_t n, std::uint16_t* out);

// y (rows) = w (rows × cols, half precision, row-major) · x (cols), shared
// among the engine's threads, with the processor's conversion instructions
// where it has them.
void gemv_half(const std::uint16_t* w, std::size_t rows, std::size_t cols, const float* x, float* y);

// A matrix in 8 bits: each row as integers −127 … 127 times the row's scale
// (its largest magnitude / 127, rounded to nearest).
struct EightBit {
  std::vector<std::int8_t> values;
  std::vector<float> scales;
};
EightBit to_eight_bit(const float* m, std::size_t rows, std::size_t cols);

// y (rows) = the 8-bit matrix (rows × cols: `values`, one scale per row) ·
// x (cols), shared among the engine's threads. x is rounded to 16-bit
// integers times one step (its largest magnitude / 32,767), and the products
// are summed exactly in integers; returns that step: each x_i used is within
// half of it of the given one.
float gemv_eight_bit(const std::int8_t* values, const float* scales, std::size_t rows, std::size_t cols,
                     const float* x, float* y);

// For the attention of one query over half-precision keys and values, `rows`
// rows of `cols` values, `stride` apart: y[r] = scale · (m_r · x), and
// y = Σ p[r] · m_r. Single-threaded (the heads are shared instead).
void dot_rows_half(const std::uint16_t* m, std::size_t rows, std::size_t cols, std::size_t stride, const float* x,
                   float scale, float* y);
void sum_rows_half(const std::uint16_t* m, std::size_t rows, std::size_t cols, std::size_t stride, const float* p,
                   float* y);

}  // namespace pelimo::local
