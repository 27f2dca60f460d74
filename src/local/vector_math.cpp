/*
 * Computes softmax, log-sum-exp and GELU over float arrays, each in an AVX2 form and a plain
 * scalar form. The public functions at the end pick one by asking the processor. The vector forms
 * take whole groups of eight and then the remainder, mostly through a lane mask, so they never
 * touch memory past the row.
 */
#include "local/vector_math.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace pelimo::local::vec {

namespace {

// Lets single functions use these instructions while the rest of the file is built for the
// baseline processor. Functions marked with it may run only after has_avx2() has returned true.
#define PELIMO_AVX2 __attribute__((target("avx2,fma")))

// e^x for eight values: x = n·ln 2 + r with |r| ≤ ln 2 / 2, e^r by a
// polynomial of degree 7 (Cephes' single-precision coefficients), and 2^n put
// into the exponent bits. Below ln(FLT_MIN) the result is 0, as e^−∞ is.
PELIMO_AVX2 inline __m256 exp8(__m256 x) {
  const __m256 lowest = _mm256_set1_ps(-87.33654f);
  // Taken before the clamp, which would hide which lanes were too small.
  const __m256 under = _mm256_cmp_ps(x, lowest, _CMP_LT_OQ);
  // The bounds keep n between −126 and 127, the exponents of normal floats. Inputs above 88
  // therefore give e^88, not infinity.
  x = _mm256_min_ps(_mm256_max_ps(x, lowest), _mm256_set1_ps(88.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 in two parts, so that n·ln 2 is subtracted without rounding away r.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  // 0.693359375 is 355/512, slightly more than ln 2, so the second constant is negative and gives
  // the excess back.
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // 127 is the exponent bias of a float: n = 3 gives 130 in the exponent field, which reads as
  // 8.0.
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_andnot_ps(under, _mm256_mul_ps(p, _mm256_castsi256_ps(scale)));
}

// 0.5·x·(1 + erf(x/√2)) for eight values; erf by Abramowitz and Stegun's
// 7.1.26 (absolute error below 1.5e-7).
PELIMO_AVX2 inline __m256 gelu8(__m256 x) {
  const __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
  // The approximation holds for non-negative arguments. As erf is odd, it is computed for |z| and
  // the sign bit put back afterwards.
  const __m256 sign = _mm256_and_ps(z, _mm256_set1_ps(-0.0f));
  const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), z);
  const __m256 t =
      _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(a, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
  __m256 p = _mm256_set1_ps(1.061405429f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
  p = _mm256_mul_ps(p, t);
  // a² is x²/2. For large |x| this term vanishes and erf becomes ±1, so 10 stays 10 and −10 goes
  // to zero.
  const __m256 e = exp8(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
  const __m256 erf = _mm256_or_ps(sign, _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f)));
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(_mm256_set1_ps(1.0f), erf));
}

// Folds eight lanes to four, two and one.
PELIMO_AVX2 float max8(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  return _mm_cvtss_f32(m);
}

PELIMO_AVX2 float sum8(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_hadd_ps(s, s);
  s = _mm_hadd_ps(s, s);
  return _mm_cvtss_f32(s);
}

// The tail of a row (fewer than eight values) as a masked load and store.
PELIMO_AVX2 inline __m256i tail_mask(std::size_t n) {
  // Lane i is all ones where i < n: n = 3 selects lanes 0 to 2, and n = 0 selects none.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), lanes);
}

// The largest of `width` values.
PELIMO_AVX2 float largest_avx2(const float* row, std::size_t width) {
  const std::size_t whole = width - width % 8;
  const __m256i tail = tail_mask(width - whole);
  const __m256 minus_inf = _mm256_set1_ps(-INFINITY);
  __m256 top = minus_inf;
  for (std::size_t i = 0; i < whole; i += 8) top = _mm256_max_ps(top, _mm256_loadu_ps(row + i));
  // A masked load puts 0 in the unused lanes, which would beat a row of negative values such as
  // {−5, −2}; they are replaced by −∞. When the width is a multiple of eight, the whole vector is
  // −∞ and changes nothing.
  top =
      _mm256_max_ps(top, _mm256_blendv_ps(minus_inf, _mm256_maskload_ps(row + whole, tail), _mm256_castsi256_ps(tail)));
  return max8(top);
}

// Σ exp(row[i] − m), each exponential also written to `out` unless it is null.
PELIMO_AVX2 float exp_sum_avx2(const float* row, std::size_t width, float m, float* out) {
  const std::size_t whole = width - width % 8;
  const __m256i tail = tail_mask(width - whole);
  const __m256 shift = _mm256_set1_ps(m);
  __m256 sum = _mm256_setzero_ps();
  for (std::size_t i = 0; i < whole; i += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(row + i), shift));
    if (out != nullptr) _mm256_storeu_ps(out + i, e);
    sum = _mm256_add_ps(sum, e);
  }
  if (whole < width) {
    // The unused lanes hold exp(0 − m), not 0, and must be cleared before they reach the sum.
    const __m256 e =
        _mm256_and_ps(exp8(_mm256_sub_ps(_mm256_maskload_ps(row + whole, tail), shift)), _mm256_castsi256_ps(tail));
    if (out != nullptr) _mm256_maskstore_ps(out + whole, tail, e);
    sum = _mm256_add_ps(sum, e);
  }
  return sum8(sum);
}

PELIMO_AVX2 void softmax_avx2(float* row, std::size_t width) {
  // The largest value is found before exp_sum_avx2 starts overwriting the row with its
  // exponentials. A row {1, 1} becomes {1, 1} with sum 2, then {0.5, 0.5}.
  const __m256 scale = _mm256_set1_ps(1.0f / exp_sum_avx2(row, width, largest_avx2(row, width), row));
  const std::size_t whole = width - width % 8;
  for (std::size_t i = 0; i < whole; i += 8) _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), scale));
  for (std::size_t i = whole; i < width; ++i) row[i] *= _mm256_cvtss_f32(scale);
}

PELIMO_AVX2 float log_sum_exp_avx2(const float* row, std::size_t width) {
  const float largest = largest_avx2(row, width);
  // For {1000, 1000} this is 1000 + ln 2, although e^1000 is far beyond a float. The null output
  // leaves the row unchanged.
  return largest + std::log(exp_sum_avx2(row, width, largest, nullptr));
}

PELIMO_AVX2 void gelu_avx2(float* x, std::size_t n) {
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
  if (whole < n) {
    const __m256i tail = tail_mask(n - whole);
    // The unused lanes need no clearing here, as they are computed but never stored.
    _mm256_maskstore_ps(x + whole, tail, gelu8(_mm256_maskload_ps(x + whole, tail)));
  }
}

void softmax_portable(float* row, std::size_t width) {
  const float top = *std::max_element(row, row + width);
  float sum = 0;
  // Stores each exponential in place while summing, so the second loop has only to scale.
  for (std::size_t i = 0; i < width; ++i) sum += (row[i] = std::exp(row[i] - top));
  const float scale = 1.0f / sum;
  for (std::size_t i = 0; i < width; ++i) row[i] *= scale;
}

float log_sum_exp_portable(const float* row, std::size_t width) {
  const float top = *std::max_element(row, row + width);
  float sum = 0;
  for (std::size_t i = 0; i < width; ++i) sum += std::exp(row[i] - top);
  return top + std::log(sum);
}

void gelu_portable(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * static_cast<float>(M_SQRT1_2)));
}

bool has_avx2() {
  // Both features are required because the vector functions are compiled for both. The answer is
  // found once and then reused.
  static const bool fast = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return fast;
}

}  // namespace

void softmax(float* row, std::size_t width) {
  // An empty row has no largest element to read, so it must stop here.
  if (width == 0) return;
  (has_avx2() ? softmax_avx2 : softmax_portable)(row, width);
}

float log_sum_exp(const float* row, std::size_t width) {
  return (has_avx2() ? log_sum_exp_avx2 : log_sum_exp_portable)(row, width);
}

// Zero values are fine in either form, as no loop runs.
void gelu(float* x, std::size_t n) { (has_avx2() ? gelu_avx2 : gelu_portable)(x, n); }

}  // namespace pelimo::local::vec
