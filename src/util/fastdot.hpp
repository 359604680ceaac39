// The vector kernels: every inner loop of the trainers goes through these.
// Scalars are rounded to float32 first; sums and products are float32.
// A position ids[i] + off outside the weight vector is skipped; an entry
// past the end of a values vector counts 1.0.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>

namespace Fastdot {

double c_mult_dense_sparse(std::span<const float> w, std::span<const int32_t> ids, int64_t off);
double c_mult_dense_sparse_val(std::span<const float> w, std::span<const int32_t> ids,
                               std::span<const float> vals, int64_t off);
// Four c_mult_dense_sparse_val at once, off 0, into out[0..3]: each sum is
// the one the single kernel returns, the four float32 chains only run side
// by side to hide the latency of their additions.
void c_mult_dense_sparse_val4(std::span<const float> w, const std::span<const int32_t>* ids,
                              const std::span<const float>* vals, double* out);
double c_norm_dense(std::span<const float> w);
double c_mult_dense_dense(std::span<const float> a, std::span<const float> b);
void c_mult_dense(std::span<float> a, double s);
void c_add_dense_dense(std::span<float> a, std::span<const float> b, double s1, double s2);
void c_add_dense_sparse(std::span<float> w, std::span<const int32_t> ids, double s, int64_t off);
void c_add_dense_sparse_val(std::span<float> w, std::span<const int32_t> ids,
                            std::span<const float> vals, double s, int64_t off);

// No values: every entry adds the plain weight.
struct PlainValues {};

// acc[i] += the block's terms of example i, for i < m: example i has cnt[i]
// entries from entry e on, each the slot loc[e] of `w` with value vals[e].
// Every example's float32 chain adds its terms in entry order, as
// c_mult_dense_sparse_val would; four chains run side by side, so that an
// addition's latency is hidden behind the other chains' (eight run slower:
// their tails branch more).
template <class Vals>
void tile_dots(const float* w, const uint16_t* loc, const uint16_t* cnt, int64_t e, int64_t m,
               Vals vals, float* acc) {
  auto term = [&](int64_t k) {
    if constexpr (std::is_same_v<Vals, PlainValues>)
      return w[loc[k]];
    else
      return w[loc[k]] * vals[k];
  };
  constexpr int L = 4;
  int64_t i = 0;
  for (; i + L <= m; i += L) {
    int64_t at[L + 1];
    at[0] = e;
#pragma GCC unroll 4
    for (int l = 0; l < L; ++l) at[l + 1] = at[l] + cnt[i + l];
    float s[L];
    int64_t both = at[1] - at[0], longest = both;
#pragma GCC unroll 4
    for (int l = 0; l < L; ++l) {
      s[l] = acc[i + l];
      both = std::min(both, at[l + 1] - at[l]);
      longest = std::max(longest, at[l + 1] - at[l]);
    }
    for (int64_t k = 0; k < both; ++k) {
#pragma GCC unroll 4
      for (int l = 0; l < L; ++l) s[l] = s[l] + term(at[l] + k);
    }
    // Past the shortest example the lanes still run side by side, each only
    // while it has entries: one chain alone would wait on every addition.
    for (int64_t k = both; k < longest; ++k) {
#pragma GCC unroll 4
      for (int l = 0; l < L; ++l)
        if (at[l] + k < at[l + 1]) s[l] = s[l] + term(at[l] + k);
    }
#pragma GCC unroll 4
    for (int l = 0; l < L; ++l) acc[i + l] = s[l];
    e = at[L];
  }
  for (; i < m; ++i) {
    float s = acc[i];
    for (const int64_t end = e + cnt[i]; e < end; ++e) s = s + term(e);
    acc[i] = s;
  }
}

// Sets flush-to-zero and denormals-are-zero for this thread.
void set_ftz_daz();

}  // namespace Fastdot
