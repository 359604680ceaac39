// The vector kernels: float32 dot products, norms and updates over dense and
// sparse vectors, with the floating-point modes set once at start-up.
#include <xmmintrin.h>

#include <cstdint>

#include "util/fastdot.hpp"

namespace Fastdot {

namespace {

// The cast turns a negative j into a huge unsigned number, so one comparison rejects both ends: -1
// becomes 2^64 - 1.
inline bool in_range(int64_t j, size_t n) { return static_cast<uint64_t>(j) < n; }

// Dense reduction of f(i) over i < n: a scalar head up to the 16-byte
// boundary of `base`, four float32 lanes over whole groups of four, then a
// scalar tail. The split depends only on n and the alignment of `base`.
template <class Load4, class Term>
double reduce4(const float* base, size_t n, Load4 load4, Term term) {
  float s = 0.0f;
  // Bytes up to the next 16-byte boundary: an address ending in 4 gives 12, which the next line
  // turns into 3 floats.
  size_t head = (16 - (reinterpret_cast<uintptr_t>(base) & 15)) & 15;
  head /= sizeof(float);
  // Short vectors, and those that end before the boundary, go wholly through the scalar head.
  // Otherwise, with n = 10 and a head of 3, one group of four follows and a tail of 3.
  if (n <= 5 || head > n) head = n;
  size_t i = 0;
  for (; i < head; ++i) s += term(i);
  size_t groups = (n - i) / 4;
  if (groups > 0) {
    __m128 lanes = _mm_setzero_ps();
    // i starts at the aligned position and moves by four, so load4 may use aligned loads on
    // `base`, but on no other array.
    for (size_t g = 0; g < groups; ++g, i += 4) lanes = _mm_add_ps(lanes, load4(i));
    alignas(16) float l[4];
    _mm_store_ps(l, lanes);
    // Float addition is not associative, so this pairing of lanes is part of the result; another
    // order may change the last bits.
    s += (l[0] + l[2]) + (l[1] + l[3]);
  }
  for (; i < n; ++i) s += term(i);
  return static_cast<double>(s);
}

}  // namespace

double c_mult_dense_sparse(std::span<const float> w, std::span<const int32_t> ids, int64_t off) {
  const float* wp = w.data();
  const size_t wn = w.size();
  const int32_t* ip = ids.data();
  const size_t n = ids.size();
  float s = 0.0f;
  size_t i = 0;
  // Unrolled by four; the terms still go into the one accumulator in order.
  for (; i + 4 <= n; i += 4) {
    // off is 64-bit, so the sum is formed in 64 bits and cannot wrap at the int32 limit before the
    // range test.
    int64_t j0 = ip[i] + off, j1 = ip[i + 1] + off, j2 = ip[i + 2] + off, j3 = ip[i + 3] + off;
    if (in_range(j0, wn)) s += wp[j0];
    if (in_range(j1, wn)) s += wp[j1];
    if (in_range(j2, wn)) s += wp[j2];
    if (in_range(j3, wn)) s += wp[j3];
  }
  for (; i < n; ++i) {
    int64_t j = ip[i] + off;
    if (in_range(j, wn)) s += wp[j];
  }
  return static_cast<double>(s);
}

double c_mult_dense_sparse_val(std::span<const float> w, std::span<const int32_t> ids,
                               std::span<const float> vals, int64_t off) {
  const float* wp = w.data();
  const size_t wn = w.size();
  const size_t n = ids.size();
  // Splits the entries into those with a value and those without: 3 ids with 2 values multiply the
  // first two weights and add the third as it is. Surplus values are ignored.
  const size_t m = vals.size() < n ? vals.size() : n;
  float s = 0.0f;
  size_t i = 0;
  for (; i < m; ++i) {
    int64_t j = static_cast<int64_t>(ids[i]) + off;
    if (in_range(j, wn)) s += wp[j] * vals[i];
  }
  for (; i < n; ++i) {
    int64_t j = static_cast<int64_t>(ids[i]) + off;
    if (in_range(j, wn)) s += wp[j];
  }
  return static_cast<double>(s);
}

void c_mult_dense_sparse_val4(std::span<const float> w, const std::span<const int32_t>* ids,
                              const std::span<const float>* vals, double* out) {
  const float* wp = w.data();
  const size_t wn = w.size();
  size_t n[4], m[4];
  // valued is the smallest count of entries with values among the four lanes, plain the smallest
  // entry count, and longest the largest. The first two bound the loops that need no per-lane
  // length test.
  size_t valued = SIZE_MAX, plain = SIZE_MAX, longest = 0;
  for (int l = 0; l < 4; ++l) {
    n[l] = ids[l].size();
    m[l] = vals[l].size() < n[l] ? vals[l].size() : n[l];
    valued = m[l] < valued ? m[l] : valued;
    plain = n[l] < plain ? n[l] : plain;
    longest = n[l] > longest ? n[l] : longest;
  }
  // When no lane has values, valued is 0 and the fast loop would never run, so plain bounds a loop
  // of bare additions instead. If just some lanes lack values, valued is also 0 and all the work
  // falls to the last loop.
  const bool any_values = m[0] + m[1] + m[2] + m[3] > 0;
  const int32_t *i0 = ids[0].data(), *i1 = ids[1].data(), *i2 = ids[2].data(), *i3 = ids[3].data();
  const float *v0 = vals[0].data(), *v1 = vals[1].data(), *v2 = vals[2].data(),
              *v3 = vals[3].data();
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  size_t k = 0;
  if (any_values) {
    for (; k < valued; ++k) {
      int64_t j0 = i0[k], j1 = i1[k], j2 = i2[k], j3 = i3[k];
      if (in_range(j0, wn)) s0 += wp[j0] * v0[k];
      if (in_range(j1, wn)) s1 += wp[j1] * v1[k];
      if (in_range(j2, wn)) s2 += wp[j2] * v2[k];
      if (in_range(j3, wn)) s3 += wp[j3] * v3[k];
    }
  } else {
    for (; k < plain; ++k) {
      int64_t j0 = i0[k], j1 = i1[k], j2 = i2[k], j3 = i3[k];
      if (in_range(j0, wn)) s0 += wp[j0];
      if (in_range(j1, wn)) s1 += wp[j1];
      if (in_range(j2, wn)) s2 += wp[j2];
      if (in_range(j3, wn)) s3 += wp[j3];
    }
  }
  // Past the shortest example the lanes still run side by side, each only
  // while it has entries.
  auto term = [&](float& s, const int32_t* ip, const float* vp, size_t ln, size_t lm, size_t e) {
    // A finished lane is left untouched, and a lane whose values have run out goes on with plain
    // weights. This keeps each sum equal to that of the single kernel.
    if (e >= ln) return;
    int64_t j = ip[e];
    if (in_range(j, wn)) s += e < lm ? wp[j] * vp[e] : wp[j];
  };
  // k carries on from the fast loop. With fully valued lanes of 5, 7, 7 and 9 entries, the fast
  // loop covers 0 to 4 and this one 5 to 8, where the first lane adds nothing more.
  for (; k < longest; ++k) {
    term(s0, i0, v0, n[0], m[0], k);
    term(s1, i1, v1, n[1], m[1], k);
    term(s2, i2, v2, n[2], m[2], k);
    term(s3, i3, v3, n[3], m[3], k);
  }
  out[0] = static_cast<double>(s0);
  out[1] = static_cast<double>(s1);
  out[2] = static_cast<double>(s2);
  out[3] = static_cast<double>(s3);
}

double c_norm_dense(std::span<const float> w) {
  const float* a = w.data();
  return reduce4(
      a, w.size(),
      [a](size_t i) {
        // The aligned load is valid because the same pointer is passed as the `base` of reduce4.
        __m128 x = _mm_load_ps(a + i);
        return _mm_mul_ps(x, x);
      },
      [a](size_t i) { return a[i] * a[i]; });
}

double c_mult_dense_dense(std::span<const float> a, std::span<const float> b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const float* ap = a.data();
  const float* bp = b.data();
  // The split follows the alignment of a, so b needs an unaligned load. Swapping the arguments can
  // therefore move the split and change the rounding.
  return reduce4(
      ap, n, [ap, bp](size_t i) { return _mm_mul_ps(_mm_loadu_ps(bp + i), _mm_load_ps(ap + i)); },
      [ap, bp](size_t i) { return bp[i] * ap[i]; });
}

void c_mult_dense(std::span<float> a, double s) {
  // Rounded once, before the loop, so that each product is a pure float32 operation.
  const float f = static_cast<float>(s);
  for (float& x : a) x = x * f;
}

void c_add_dense_dense(std::span<float> a, std::span<const float> b, double s1, double s2) {
  const float f1 = static_cast<float>(s1);
  const float f2 = static_cast<float>(s2);
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  float* ap = a.data();
  const float* bp = b.data();
  size_t i = 0;
  for (; i < n; ++i) ap[i] = (bp[i] * f2) + (ap[i] * f1);
  // Elements of a past the end of b are still scaled, as if b were zero there: a = {1, 2}, b =
  // {3}, s1 = 0.5, s2 = 2 gives {6.5, 1}. Extra elements of b are ignored.
  for (; i < a.size(); ++i) ap[i] = ap[i] * f1;
}

void c_add_dense_sparse(std::span<float> w, std::span<const int32_t> ids, double s, int64_t off) {
  const float f = static_cast<float>(s);
  float* wp = w.data();
  const size_t wn = w.size();
  const int32_t* ip = ids.data();
  const size_t n = ids.size();
  size_t i = 0;
  // Unrolled by four, still one update after another (ids may repeat).
  for (; i + 4 <= n; i += 4) {
    int64_t j0 = ip[i] + off, j1 = ip[i + 1] + off, j2 = ip[i + 2] + off, j3 = ip[i + 3] + off;
    // Each update reads its weight after the previous write. Loading all four weights first would
    // lose an addition when an id repeats: an id listed twice with s = 0.5 must gain 1.0.
    if (in_range(j0, wn)) wp[j0] = wp[j0] + f;
    if (in_range(j1, wn)) wp[j1] = wp[j1] + f;
    if (in_range(j2, wn)) wp[j2] = wp[j2] + f;
    if (in_range(j3, wn)) wp[j3] = wp[j3] + f;
  }
  for (; i < n; ++i) {
    int64_t j = ip[i] + off;
    if (in_range(j, wn)) wp[j] = wp[j] + f;
  }
}

void c_add_dense_sparse_val(std::span<float> w, std::span<const int32_t> ids,
                            std::span<const float> vals, double s, int64_t off) {
  const float f = static_cast<float>(s);
  float* wp = w.data();
  const size_t wn = w.size();
  const size_t n = ids.size();
  const size_t m = vals.size() < n ? vals.size() : n;
  size_t i = 0;
  for (; i < m; ++i) {
    int64_t j = static_cast<int64_t>(ids[i]) + off;
    // The value is multiplied by the scalar before the weight is added; regrouping could round
    // differently.
    if (in_range(j, wn)) wp[j] = (vals[i] * f) + wp[j];
  }
  // Entries without a value take the scalar itself, matching the implied 1.0 of the dot product.
  for (; i < n; ++i) {
    int64_t j = static_cast<int64_t>(ids[i]) + off;
    if (in_range(j, wn)) wp[j] = wp[j] + f;
  }
}

// The bits are OR-ed into the current control register, so the rounding mode and exception masks
// stay as they were.
void set_ftz_daz() { _mm_setcsr(_mm_getcsr() | 0x8040); }

}  // namespace Fastdot
