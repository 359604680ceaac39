// Internal to Kernelmap: example vectors in sorted form, the merges over
// them, and the dense walks that compute the same sums for many pairs at
// once. Every path gives the same bits for the same pair.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "transform/kernelmap.hpp"

namespace Kernelmap::engine {

// Fails like an array read past its end.
void check_values(IndexView ids, FloatView vals);

// Whether a pair is read with values: decided by the first example.
inline bool reads_values(FloatView first_vals) { return !first_vals.empty(); }

// An example as sorted distinct ids with one double each: the sum of its
// values at that id, or the id's count when `counts`.
struct Sorted {
  std::vector<int32_t> ids;
  std::vector<double> vals;
  std::span<const int32_t> id_span() const { return ids; }
  std::span<const double> val_span() const { return vals; }
};
void sort_example(IndexView ids, FloatView vals, bool counts, Sorted& out);

double merge_dot(std::span<const int32_t> ia, std::span<const double> va,
                 std::span<const int32_t> ib, std::span<const double> vb);
double merge_dist(std::span<const int32_t> ia, std::span<const double> va,
                  std::span<const int32_t> ib, std::span<const double> vb);

inline bool uses_dist(const Kernel& k) { return k.kind == Kernel::Rbf; }

// Lanes of the dense walks: sixteen sums at once hide the latency of the
// additions, each lane still adding its terms in ascending id order.
constexpr int lanes = 16;

// For l < 16: out[l] = sum over f < n of (T[f * stride + l] - v[f])^2, or
// of T[f * stride + l] * v[f] for the dot product, f ascending from +0.0.
// Ids absent from both sides are zeros there and add nothing; a zero
// times an infinity would not be zero, so the dot walk needs finite values.
void walk_dist(const double* T, int64_t stride, const double* v, int64_t n, double* out);
void walk_dot(const double* T, int64_t stride, const double* v, int64_t n, double* out);

// Adds each example's values (or 1.0 per id) at T[id * stride]; clear
// undoes it.
void scatter(IndexView ids, FloatView vals, bool counts, double* T, int64_t stride);
void clear(IndexView ids, double* T, int64_t stride);

// Whether dense walks over ids [0, f) suit examples of about `nnz` ids.
bool dense_suits(int64_t f, double nnz);

bool all_finite(FloatView v);

}  // namespace Kernelmap::engine

namespace Kernelmap::engine {

// Kernel values of one example (first) against a fixed list of pivots
// (second), all pivots at once: interleaved dense pivots when their ids are
// few enough, sorted merges otherwise. The pivot tables are shared; each
// thread brings its own Scratch.
class PivotKernels {
 public:
  // One caller's work space.
  struct Scratch {
    std::vector<double> a;  // the example, dense
    std::vector<int32_t> tail;
    Sorted ex;
  };

  PivotKernels(const Kernel& kernel, std::vector<IndexView> ids, std::vector<FloatView> vals);
  PivotKernels(const PivotKernels&) = delete;
  PivotKernels& operator=(const PivotKernels&) = delete;
  int64_t size() const { return slots_; }
  // out[s] = K(example, pivot s). Safe to call from several threads with
  // distinct scratches.
  void kernels(IndexView eid, FloatView ev, double* out, Scratch& sc);
  void kernels(IndexView eid, FloatView ev, double* out) { kernels(eid, ev, out, own_); }

 private:
  void ready_dense(bool counts);
  void ready_sorted(bool counts);

  Kernel kernel_;
  std::vector<IndexView> ids_;
  std::vector<FloatView> vals_;
  int64_t slots_ = 0, pad_ = 0;
  bool dense_ = false;
  int64_t f_ = 0;              // the pivots' ids are below it
  std::vector<double> xt_[2];  // pivots interleaved by id, by value mode (values, counts)
  std::vector<Sorted> sorted_[2];
  // Built on first use under the lock; a build that fails is tried (and
  // fails) again by the next caller.
  std::mutex build_;
  std::atomic<bool> xt_ready_[2] = {false, false};
  std::atomic<bool> sorted_ready_[2] = {false, false};
  Scratch own_;
};

}  // namespace Kernelmap::engine
