// Util: the vector types every unit shares, the one random generator and
// the store that holds example vectors until the process ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

// Owned dense vectors: weights, gradients, directions, example weights.
using FloatVec = std::vector<float>;
using IndexVec = std::vector<int32_t>;
// Views of one example's stored ids and values; their storage lives in the
// process-wide store and is never released before the process ends.
using FloatView = std::span<float>;
using IndexView = std::span<int32_t>;

namespace Util {

// ---- process-wide values ----
inline const FloatView empty_ba{};
inline const IndexView empty_ia{};

// Builds the process-wide values (seeds shared_rng). Called once at start-up.
void init();

// ---- the one random generator ----
std::mt19937_64& shared_rng();
// Uniform integer in [0, n); n <= 0 fails.
int64_t rand_int(int64_t n);
// Uniform double in [0, 1].
double rand_float();
void seed_rng(uint64_t seed);  // for tests

// ---- store for example vectors: large blocks, handed out as views ----
IndexView store_ids(std::span<const int32_t> src);
FloatView store_values(std::span<const float> src);
IndexView alloc_ids(size_t n);
FloatView alloc_values(size_t n);
void* store_alloc(size_t bytes, size_t align);
size_t store_bytes();  // bytes reserved by the store, for benchmarks
// Frees every block of the store, for harnesses that load many inputs in one
// process; every view handed out before dangles.
void reset_store();
// The machine's physical memory in bytes.
double physical_memory();
// Small arrays of views or doubles (explicit layout, cost labels), zeroed.
template <class T>
std::span<T> alloc_array(size_t n) {
  static_assert(std::is_trivially_destructible_v<T>);
  if (n == 0) return {};
  T* p = static_cast<T*>(store_alloc(n * sizeof(T), alignof(T)));
  for (size_t i = 0; i < n; ++i) new (p + i) T();
  return {p, n};
}

}  // namespace Util
