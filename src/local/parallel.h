#pragma once
// The engine's threads. OpenMP's team runs every parallel step and OpenBLAS
// runs single-threaded inside it: two thread pools would each keep spinning
// threads that the other's steps wait for. A matrix product is split into
// tiles, one OpenBLAS call per tile.
#include <cstddef>
#include <functional>

#include <cblas.h>

namespace pelimo::local::par {

// C (m × n) = alpha · A (m × k) · op(B) + beta · C, row-major, split into
// tiles of rows of A and columns of op(B).
void sgemm(CBLAS_TRANSPOSE trans_b, std::size_t m, std::size_t n, std::size_t k, float alpha, const float* a,
           std::size_t lda, const float* b, std::size_t ldb, float beta, float* c, std::size_t ldc);

// Calls band(first, last) for bands of [0, count) of at least `least` each,
// a few per thread of the team, taken as threads come free.
void for_bands(std::size_t count, std::size_t least, const std::function<void(std::size_t, std::size_t)>& band);

// Calls tile(i, j, slot) for every i of [0, rows) and j of [0, columns), the
// tiles taken as threads come free. `slot` (below team_size()) belongs to
// the calling thread alone for the whole call, for its working space.
void for_tiles(std::size_t rows, std::size_t columns,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& tile);

// How to cut `count` rows and `columns` columns into tiles: as many bands of
// rows (of at least 16) as threads, each cut into bands of columns (of at
// least `least_columns`) so that each thread has a few tiles.
struct Tiling {
  std::size_t row_bands, column_bands;
};
Tiling tiling(std::size_t count, std::size_t columns, std::size_t least_columns);

// How many threads the team has.
std::size_t team_size();

// Makes OpenBLAS compute in the calling thread; called before any product.
void single_threaded_blas();

// Calls piece(i) for every i of [0, pieces) on the team's threads and
// returns when all are done. Many short calls in a row (the products of one
// decoding step) are its job: the caller takes pieces too, and a thread the
// system has not scheduled yet leaves its share to the others instead of
// holding everyone up at a barrier, as OpenMP's team would.
void share(std::size_t pieces, const std::function<void(std::size_t)>& piece);

}  // namespace pelimo::local::par
