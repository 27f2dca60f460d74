#pragma once
// The element-wise functions the model applies to long rows (the softmax of
// the encoder's attention, the GELU of its MLP, the normaliser of a decoding
// step's log-probabilities), eight at a time where the
// processor has AVX2 and FMA. The vector exponential and error function are
// within a few units in the last place of the library's.
#include <cstddef>

namespace pelimo::local::vec {

// Softmax of `width` values in place.
void softmax(float* row, std::size_t width);

// log Σ exp(row[i]) over `width` (at least one) values, computed from the
// largest so that nothing overflows.
float log_sum_exp(const float* row, std::size_t width);

// The exact (error-function) GELU of `n` values in place.
void gelu(float* x, std::size_t n);

}  // namespace pelimo::local::vec
