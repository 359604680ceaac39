// The vector kernels: every inner loop of the trainers goes through these.
// Scalars are rounded to float32 first; sums and products are float32.
// A position ids[i] + off outside the weight vector is skipped; an entry
// past the end of a values vector counts 1.0.
#pragma once
#include <cstdint>
#include <span>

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

// Sets flush-to-zero and denormals-are-zero for this thread.
void set_ftz_daz();

}  // namespace Fastdot
