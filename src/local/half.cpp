/*
 * Converts weight matrices to half precision or 8 bits and multiplies them by vectors. The two
 * gemv functions cut a matrix into pieces of rows and share them out through par::share, while
 * dot_rows_half() and sum_rows_half() stay in the calling thread. The kernels come in a vector and
 * a portable form, chosen at run time from the processor's features. The scalar conversions at the
 * top serve the portable forms and also finish the values left over by the half-precision vector
 * loops.
 */
#include "local/half.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "local/parallel.h"

namespace pelimo::local {

// Works on the bits of the float: the sign is set aside and the magnitude is sorted by range. For
// 1.0f the magnitude is 0x3f800000; less 0x38000000 and shifted by 13 it gives 0x3c00, which is
// 1.0 as a half.
std::uint16_t half_from_float(float f) {
  const auto x = std::bit_cast<std::uint32_t>(f);
  const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  const std::uint32_t mag = x & 0x7fffffff;
  // The extra bit 0x200 keeps the mantissa of a NaN nonzero; without it a NaN would turn into
  // infinity.
  if (mag >= 0x7f800000) return sign | 0x7c00 | (mag > 0x7f800000 ? 0x200 : 0);  // infinity, NaN
  // 65,520 lies midway between 65,504, the largest finite half, and 65,536. The tie goes to the
  // even side, which is infinity.
  if (mag >= 0x477ff000) return sign | 0x7c00;                                   // 65,520 and above round to infinity
  if (mag < 0x38800000) {  // below 2^-14: a subnormal half, in steps of 2^-24
    // Scaling by 2^24 is exact, so the only rounding is nearbyint's, to even on ties in the
    // default rounding mode: 1.5 steps become 2. A value just below 2^-14 may round to 1,024
    // steps, which is 0x400, the smallest normal half, so that edge needs no case of its own.
    const float steps = std::nearbyint(std::bit_cast<float>(mag) * 16777216.0f);
    return sign | static_cast<std::uint16_t>(steps);
  }
  std::uint32_t h = (mag - 0x38000000) >> 13;  // exponent bias 127 → 15, 10 bits of mantissa
  const std::uint32_t rest = mag & 0x1fff;
  // The 13 dropped bits are compared with half a unit, 0x1000. Halves near 2,048 are 2 apart:
  // 2,049 is a tie with h even and stays at 2,048, while 2,051 is a tie with h odd and goes up to
  // 2,052.
  if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;  // a carry moves into the exponent, as it should
  return sign | static_cast<std::uint16_t>(h);
}

// Exact for every finite half, since a float has room for all of them.
float float_from_half(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  if (exponent == 0) {
    // Zeros and subnormals have no implicit leading bit, so the value is the mantissa times 2^-24.
    // The sign is applied by negation, so 0x8000 becomes −0.
    const float v = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
    return sign ? -v : v;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000 | (mantissa << 13));
  // 112 is the difference of the exponent biases, 127 − 15: the half 0x3c00 has exponent 15, which
  // becomes 127, giving 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

namespace {

// The processor's conversion rounds to nearest with ties to even, as
// half_from_float does; NaNs may keep other payload bits.
__attribute__((target("avx2,fma,f16c"))) void to_half_f16c(const float* in, std::uint16_t* out, std::size_t n) {
  std::size_t i = 0;
  // Takes only full groups of eight, so nothing is read or written past n. With n = 20 two steps
  // convert 16 values and the scalar loop the last 4.
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  for (; i < n; ++i) out[i] = half_from_float(in[i]);
}

void to_half_portable(const float* in, std::uint16_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = half_from_float(in[i]);
}

// All three features are required because the kernels are compiled for all three, and a processor
// without one of them could stop on an illegal instruction. The answer is kept after the first
// call.
bool has_half_instructions() {
  static const bool fast =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  return fast;
}

}  // namespace

void to_half(const float* in, std::size_t n, std::uint16_t* out) {
  (has_half_instructions() ? to_half_f16c : to_half_portable)(in, out, n);
}

std::vector<std::uint16_t> to_half(std::span<const float> values) {
  std::vector<std::uint16_t> out(values.size());
  constexpr std::size_t kBlock = 16384;
  // Rounds up, so a shorter last block is included: 40,000 values make blocks of 16,384, 16,384
  // and 7,232. Blocks write separate ranges of out and need no lock. Up to four blocks run in the
  // calling thread.
  const std::size_t n = values.size(), blocks = (n + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(static) if (blocks > 4)
  for (std::size_t b = 0; b < blocks; ++b)
    to_half(values.data() + b * kBlock, std::min(kBlock, n - b * kBlock), out.data() + b * kBlock);
  return out;
}

namespace {

// gemv_eight_bit() also sizes its stack buffer of sums by this, so a piece must never hold more
// rows.
constexpr std::size_t kRowsPerPiece = 64;

// Eight halves of `p`, widened.
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const std::uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The sums of the eight lanes of a, b, c and d, in that order.
__attribute__((target("avx2,fma,f16c"))) inline __m128 sum4(__m256 a, __m256 b, __m256 c, __m256 d) {
  // hadd adds neighbours within each 128-bit half. After two rounds the low half holds the sums of
  // lanes 0 to 3 of a, b, c and d, and the high half those of lanes 4 to 7, so adding the halves
  // completes all four.
  const __m256 s = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
  return _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
}

__attribute__((target("avx2,fma,f16c"))) inline float sum8(__m256 a) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  s = _mm_hadd_ps(s, s);
  s = _mm_hadd_ps(s, s);
  return _mm_cvtss_f32(s);
}

// y[r] = scale · (row r · x) for `rows` rows `stride` apart. Long rows go
// one at a time, 32 columns per step in four sums: the matrix is then read
// in one sequential stream, which the processor's prefetcher follows best,
// and x stays in the first-level cache. Short rows (attention heads) go four
// at a time, sharing each load of x, with four sums in flight so the loop
// waits on neither the adder's latency nor a reload of x.
__attribute__((target("avx2,fma,f16c"))) void dot_rows_avx2(const std::uint16_t* m, std::size_t rows, std::size_t cols,
                                                            std::size_t stride, const float* x, float scale, float* y) {
  const std::size_t whole = cols - cols % 8;
  std::size_t r = 0;
  // This path handles all the rows, which leaves nothing for the loops below. 384 columns come
  // here; 300 are no multiple of 32 and go four rows at a time, with 296 columns in vectors and 4
  // one by one.
  if (cols >= 256 && cols % 32 == 0) {
    for (; r < rows; ++r) {
      const std::uint16_t* row = m + r * stride;
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      for (std::size_t i = 0; i < cols; i += 32) {
        a0 = _mm256_fmadd_ps(load8(row + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(load8(row + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(load8(row + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(load8(row + i + 24), _mm256_loadu_ps(x + i + 24), a3);
      }
      y[r] = scale * sum8(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    }
  }
  for (; r + 4 <= rows; r += 4) {
    const std::uint16_t *m0 = m + r * stride, *m1 = m0 + stride, *m2 = m1 + stride, *m3 = m2 + stride;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t i = 0; i < whole; i += 8) {
      const __m256 xi = _mm256_loadu_ps(x + i);
      a0 = _mm256_fmadd_ps(load8(m0 + i), xi, a0);
      a1 = _mm256_fmadd_ps(load8(m1 + i), xi, a1);
      a2 = _mm256_fmadd_ps(load8(m2 + i), xi, a2);
      a3 = _mm256_fmadd_ps(load8(m3 + i), xi, a3);
    }
    // _mm_store_ps needs an address aligned to 16 bytes.
    alignas(16) float sums[4];
    _mm_store_ps(sums, sum4(a0, a1, a2, a3));
    // Adds the columns past the last full group of eight, then scales, so the scale applies to the
    // complete sum.
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint16_t* row = m + (r + k) * stride;
      for (std::size_t i = whole; i < cols; ++i) sums[k] += float_from_half(row[i]) * x[i];
      y[r + k] = scale * sums[k];
    }
  }
  // The up to three rows that don't fill a group of four.
  for (; r < rows; ++r) {
    const std::uint16_t* row = m + r * stride;
    __m256 a = _mm256_setzero_ps();
    for (std::size_t i = 0; i < whole; i += 8) a = _mm256_fmadd_ps(load8(row + i), _mm256_loadu_ps(x + i), a);
    float sum = sum8(a);
    for (std::size_t i = whole; i < cols; ++i) sum += float_from_half(row[i]) * x[i];
    y[r] = scale * sum;
  }
}

// Adds strictly from left to right, while the vector form keeps several partial sums, so the last
// bits of the results may differ between the two.
void dot_rows_portable(const std::uint16_t* m, std::size_t rows, std::size_t cols, std::size_t stride, const float* x,
                       float scale, float* y) {
  for (std::size_t r = 0; r < rows; ++r) {
    float sum = 0;
    for (std::size_t i = 0; i < cols; ++i) sum += float_from_half(m[r * stride + i]) * x[i];
    y[r] = scale * sum;
  }
}

// y = Σ p[r] · row r, 32 columns at a time in four sums (one pass over the
// rows for each 32 columns), then 8 at a time, then one by one.
__attribute__((target("avx2,fma,f16c"))) void sum_rows_avx2(const std::uint16_t* m, std::size_t rows, std::size_t cols,
                                                            std::size_t stride, const float* p, float* y) {
  std::size_t i = 0;
  for (; i + 32 <= cols; i += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    // The sums stay in registers over all rows and y is written once per group of columns, so its
    // old contents don't matter and zero rows give zeros.
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint16_t* row = m + r * stride + i;
      const __m256 pr = _mm256_broadcast_ss(p + r);
      a0 = _mm256_fmadd_ps(load8(row), pr, a0);
      a1 = _mm256_fmadd_ps(load8(row + 8), pr, a1);
      a2 = _mm256_fmadd_ps(load8(row + 16), pr, a2);
      a3 = _mm256_fmadd_ps(load8(row + 24), pr, a3);
    }
    _mm256_storeu_ps(y + i, a0);
    _mm256_storeu_ps(y + i + 8, a1);
    _mm256_storeu_ps(y + i + 16, a2);
    _mm256_storeu_ps(y + i + 24, a3);
  }
  for (; i + 8 <= cols; i += 8) {
    __m256 a = _mm256_setzero_ps();
    for (std::size_t r = 0; r < rows; ++r)
      a = _mm256_fmadd_ps(load8(m + r * stride + i), _mm256_broadcast_ss(p + r), a);
    _mm256_storeu_ps(y + i, a);
  }
  for (; i < cols; ++i) {
    float sum = 0;
    for (std::size_t r = 0; r < rows; ++r) sum += float_from_half(m[r * stride + i]) * p[r];
    y[i] = sum;
  }
}

void sum_rows_portable(const std::uint16_t* m, std::size_t rows, std::size_t cols, std::size_t stride, const float* p,
                       float* y) {
  // The rows are added into y one after another, so it has to start from zero; with no rows it
  // stays zero, as in the vector form.
  for (std::size_t i = 0; i < cols; ++i) y[i] = 0;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < cols; ++i) y[i] += float_from_half(m[r * stride + i]) * p[r];
}

}  // namespace

void dot_rows_half(const std::uint16_t* m, std::size_t rows, std::size_t cols, std::size_t stride, const float* x,
                   float scale, float* y) {
  if (has_half_instructions()) {
    dot_rows_avx2(m, rows, cols, stride, x, scale, y);
  } else {
    dot_rows_portable(m, rows, cols, stride, x, scale, y);
  }
}

void sum_rows_half(const std::uint16_t* m, std::size_t rows, std::size_t cols, std::size_t stride, const float* p,
                   float* y) {
  (has_half_instructions() ? sum_rows_avx2 : sum_rows_portable)(m, rows, cols, stride, p, y);
}

void gemv_half(const std::uint16_t* w, std::size_t rows, std::size_t cols, const float* x, float* y) {
  // The piece count is rounded up: 150 rows make pieces of 64, 64 and 22. The rows are packed, so
  // the stride is cols, and each piece writes only its own part of y.
  par::share((rows + kRowsPerPiece - 1) / kRowsPerPiece, [&](std::size_t piece) {
    const std::size_t first = piece * kRowsPerPiece, last = std::min(rows, first + kRowsPerPiece);
    dot_rows_half(w + first * cols, last - first, cols, cols, x, 1.0f, y + first);
  });
}

// Each row gets its own scale, so one row of large weights doesn't coarsen the others. A row of
// 0.5 and −1.27 has the scale 0.01 and is stored as 50 and −127.
EightBit to_eight_bit(const float* m, std::size_t rows, std::size_t cols) {
  EightBit out;
  out.values.resize(rows * cols);
  out.scales.resize(rows);
#pragma omp parallel for schedule(static) if (rows * cols > 65536)
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = m + r * cols;
    float largest = 0;
    for (std::size_t i = 0; i < cols; ++i) largest = std::max(largest, std::abs(row[i]));
    const float scale = largest / 127.0f;
    out.scales[r] = scale;
    for (std::size_t i = 0; i < cols; ++i) {
      // A row of zeros has the scale 0; the test avoids dividing by it and stores zeros.
      const float q = scale > 0 ? std::nearbyint(row[i] / scale) : 0.0f;
      // The clamp keeps −128 out as well, which the overflow bound of the integer sums relies on.
      out.values[r * cols + i] = static_cast<std::int8_t>(std::clamp(q, -127.0f, 127.0f));
    }
  }
  return out;
}

namespace {

// y[r] = row r · p over 8-bit rows and 16-bit p, in exact integer sums. Each
// 32-bit lane of the four sums gathers at most cols / 8 products of at most
// 127 · 32,767, so rows of up to 4,096 values cannot overflow it.
constexpr std::size_t kMostIntegerCols = 4096;

// The sums of pairs of the products of 16 bytes of `w` and 16 values of `p`.
__attribute__((target("avx2"))) inline __m256i products16(const std::int8_t* w, const std::int16_t* p) {
  return _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w))),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

__attribute__((target("avx2"))) void dot_rows_int_avx2(const std::int8_t* m, std::size_t rows, std::size_t cols,
                                                       const std::int16_t* p, std::int64_t* y) {
  const std::size_t whole = cols - cols % 64;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int8_t* row = m + r * cols;
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t i = 0; i < whole; i += 64) {
      // Each 32-bit lane receives the sum of two products per step.
      a0 = _mm256_add_epi32(a0, products16(row + i, p + i));
      a1 = _mm256_add_epi32(a1, products16(row + i + 16, p + i + 16));
      a2 = _mm256_add_epi32(a2, products16(row + i + 32, p + i + 32));
      a3 = _mm256_add_epi32(a3, products16(row + i + 48, p + i + 48));
    }
    alignas(32) std::int32_t lanes[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), a0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), a1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), a2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), a3);
    // The lanes are added in 64 bits because 32 of them together could exceed what one 32-bit lane
    // holds.
    std::int64_t sum = 0;
    for (const auto& lane : lanes)
      for (std::int32_t v : lane) sum += v;
    for (std::size_t i = whole; i < cols; ++i) sum += std::int32_t{row[i]} * p[i];
    y[r] = sum;
  }
}

// Sums in 64 bits from the start, so it isn't bound by kMostIntegerCols and also serves wider
// rows.
void dot_rows_int_portable(const std::int8_t* m, std::size_t rows, std::size_t cols, const std::int16_t* p,
                           std::int64_t* y) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < cols; ++i) sum += std::int32_t{m[r * cols + i]} * p[i];
    y[r] = sum;
  }
}

}  // namespace

// Rounds x to 16-bit integers once, lets the threads sum integer products row by row and turns
// each sum back into a float. For x of 1.0 and 0.25 the step is 1 / 32,767 and the integers are
// 32,767 and 8,192.
float gemv_eight_bit(const std::int8_t* values, const float* scales, std::size_t rows, std::size_t cols, const float* x,
                     float* y) {
  float largest = 0;
  for (std::size_t i = 0; i < cols; ++i) largest = std::max(largest, std::abs(x[i]));
  const float step = largest / 32767.0f;
  // When x is all zeros the step is 0 and the division is skipped; p stays zero and so does every
  // sum.
  std::vector<std::int16_t> p(cols, 0);
  if (step > 0)
    for (std::size_t i = 0; i < cols; ++i)
      p[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(x[i] / step), -32767.0f, 32767.0f));
  // The integer kernel needs AVX2 alone, so has_half_instructions() would ask for too much here.
  const auto rows_of =
      __builtin_cpu_supports("avx2") && cols <= kMostIntegerCols ? dot_rows_int_avx2 : dot_rows_int_portable;
  par::share((rows + kRowsPerPiece - 1) / kRowsPerPiece, [&](std::size_t piece) {
    const std::size_t first = piece * kRowsPerPiece, last = std::min(rows, first + kRowsPerPiece);
    // Filled from index 0 for each piece, hence r − first below. Being local, it is separate for
    // each piece running at the same time.
    std::int64_t sums[kRowsPerPiece];
    rows_of(values + first * cols, last - first, cols, p.data(), sums);
    // The sums can pass 2^24, beyond which a float no longer holds every integer, so the scaling
    // is done in double and narrowed to float once, at the end.
    for (std::size_t r = first; r < last; ++r)
      y[r] = static_cast<float>(static_cast<double>(sums[r - first]) * (static_cast<double>(scales[r]) * step));
  });
  return step;
}

}  // namespace pelimo::local
