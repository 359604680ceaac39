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
// c_mult_dense_sparse_val would; four chains run side by side.
template <class Vals>
void tile_dots(const float* w, const uint16_t* loc, const uint16_t* cnt, int64_t e, int64_t m,
               Vals vals, float* acc) {
  auto term = [&](int64_t k) {
    if constexpr (std::is_same_v<Vals, PlainValues>)
      return w[loc[k]];
    else
      return w[loc[k]] * vals[k];
  };
  int64_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const int64_t e0 = e, e1 = e0 + cnt[i], e2 = e1 + cnt[i + 1], e3 = e2 + cnt[i + 2];
    const int64_t end = e3 + cnt[i + 3];
    float s0 = acc[i], s1 = acc[i + 1], s2 = acc[i + 2], s3 = acc[i + 3];
    const int64_t both = std::min(std::min(e1 - e0, e2 - e1), std::min(e3 - e2, end - e3));
    for (int64_t k = 0; k < both; ++k) {
      s0 = s0 + term(e0 + k);
      s1 = s1 + term(e1 + k);
      s2 = s2 + term(e2 + k);
      s3 = s3 + term(e3 + k);
    }
    // Past the shortest example the lanes still run side by side, each only
    // while it has entries: one chain alone would wait on every addition.
    const int64_t longest = std::max(std::max(e1 - e0, e2 - e1), std::max(e3 - e2, end - e3));
    for (int64_t k = both; k < longest; ++k) {
      if (e0 + k < e1) s0 = s0 + term(e0 + k);
      if (e1 + k < e2) s1 = s1 + term(e1 + k);
      if (e2 + k < e3) s2 = s2 + term(e2 + k);
      if (e3 + k < end) s3 = s3 + term(e3 + k);
    }
    acc[i] = s0;
    acc[i + 1] = s1;
    acc[i + 2] = s2;
    acc[i + 3] = s3;
    e = end;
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
