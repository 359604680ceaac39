// Kernel values of example pairs and the diagonal cache.
#include <algorithm>
#include <cmath>

#include "transform/kernelmap_engine.hpp"

namespace Kernelmap {

namespace engine {

// Computes the kernel value of one pair of sparse examples and keeps a cache of the diagonal ones.
// compute_kernel serves i == j from the cache and hands other pairs to compute_kernel0, which
// picks dot or dist by the kernel's kind. Both sort the two examples into one per-thread scratch
// pair and merge them into a single sum, which kernel_of turns into the kernel value. The dense
// walks form the same sums for sixteen interleaved columns of a table indexed by id, which scatter
// fills and clear resets.
void check_values(IndexView ids, FloatView vals) {
  if (vals.size() < ids.size()) throw vorel::InvalidArgument("index out of bounds");
}

void sort_example(IndexView ids, FloatView vals, bool counts, Sorted& out) {
  out.ids.clear();
  out.vals.clear();
  const size_t n = ids.size();
  // With counts set, vals is not touched and may be empty; otherwise it is read unchecked, so
  // callers run check_values first.
  auto value = [&](size_t i) { return counts ? 1.0 : static_cast<double>(vals[i]); };
  bool ascending = true;
  // The strict comparison sends repeated ids to the slow path too: 2, 5, 5 is not ascending here.
  for (size_t i = 1; i < n && ascending; ++i) ascending = ids[i - 1] < ids[i];
  if (ascending) {
    out.ids.assign(ids.begin(), ids.end());
    // Adding to 0.0 turns a -0.0 into +0.0, as the slow path does by summing from 0.0.
    for (size_t i = 0; i < n; ++i) out.vals.push_back(0.0 + value(i));
    return;
  }
  // Stable by position, so repeated ids add up in stored order.
  thread_local std::vector<std::pair<int32_t, uint32_t>> order;
  order.clear();
  for (size_t i = 0; i < n; ++i) order.emplace_back(ids[i], static_cast<uint32_t>(i));
  // Pairs compare by id, then by position, so an unstable sort suffices. Ids 5, 2, 5 with values
  // 1, 3, 4 become (2,1), (5,0), (5,2), giving ids 2, 5 with values 3, 5.
  std::sort(order.begin(), order.end());
  for (const auto& [id, pos] : order) {
    if (out.ids.empty() || out.ids.back() != id) {
      out.ids.push_back(id);
      out.vals.push_back(0.0);
    }
    out.vals.back() += value(pos);
  }
}

// Both id lists must be strictly ascending. An id on one side only is skipped, so an empty example
// gives 0.0.
double merge_dot(std::span<const int32_t> ia, std::span<const double> va,
                 std::span<const int32_t> ib, std::span<const double> vb) {
  double s = 0.0;
  size_t i = 0, j = 0;
  while (i < ia.size() && j < ib.size()) {
    if (ia[i] == ib[j]) {
      s += va[i] * vb[j];
      ++i;
      ++j;
    } else if (ia[i] < ib[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return s;
}

// An id on one side only is met by an implied zero and adds its own square: {1: 2, 3: 1} against
// {3: 4} gives 4 + 9 = 13.
double merge_dist(std::span<const int32_t> ia, std::span<const double> va,
                  std::span<const int32_t> ib, std::span<const double> vb) {
  double s = 0.0;
  size_t i = 0, j = 0;
  while (i < ia.size() && j < ib.size()) {
    if (ia[i] == ib[j]) {
      const double d = va[i] - vb[j];
      s += d * d;
      ++i;
      ++j;
    } else if (ia[i] < ib[j]) {
      s += va[i] * va[i];
      ++i;
    } else {
      s += vb[j] * vb[j];
      ++j;
    }
  }
  // At most one of these two loops runs, since the merge ends when either side is used up; the
  // terms stay in ascending id order.
  for (; i < ia.size(); ++i) s += va[i] * va[i];
  for (; j < ib.size(); ++j) s += vb[j] * vb[j];
  return s;
}

// Vector types of the compiler: one IEEE operation per lane, nothing fused
// (-ffp-contract=off), and plain scalar code where the target has no SIMD.
// Where the processor has AVX2 a second copy of the walk uses it; the
// lanes and their sums are the same.
typedef double v4d __attribute__((vector_size(32)));

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VOREL_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VOREL_WIDE_CLONES
#endif

// One body for both clones of each walk: a clone cannot call into code
// compiled for the other target.
#define VOREL_WALK(TERM)                                    \
  v4d s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0; \
  for (int64_t f = 0; f < n; ++f) {                         \
    const double* t = T + f * stride;                       \
    const v4d x = {v[f], v[f], v[f], v[f]};                 \
    v4d t0, t1, t2, t3;                                     \
    __builtin_memcpy(&t0, t, sizeof t0);                    \
    __builtin_memcpy(&t1, t + 4, sizeof t1);                \
    __builtin_memcpy(&t2, t + 8, sizeof t2);                \
    __builtin_memcpy(&t3, t + 12, sizeof t3);               \
    TERM(s0, t0);                                           \
    TERM(s1, t1);                                           \
    TERM(s2, t2);                                           \
    TERM(s3, t3);                                           \
  }                                                         \
  for (int l = 0; l < 4; ++l) {                             \
    out[l] = s0[l];                                         \
    out[4 + l] = s1[l];                                     \
    out[8 + l] = s2[l];                                     \
    out[12 + l] = s3[l];                                    \
  }

// Uses the x declared in the walk body. The difference may have the opposite sign to the one in
// merge_dist, but its square is the same.
#define VOREL_DIST_TERM(s, t) \
  do {                        \
    const v4d dd = t - x;     \
    s += dd * dd;             \
  } while (0)
#define VOREL_DOT_TERM(s, t) s += t * x

// The walk body is written out as four vectors of four doubles, so a different lane count needs a
// different body.
static_assert(lanes == 16);

// Row f starts at T + f * stride and must have sixteen readable doubles, even if fewer lanes are
// wanted. The copies in the body let T be unaligned. With n == 0 all sixteen outputs are 0.0.
VOREL_WIDE_CLONES void walk_dist_impl(const double* T, int64_t stride, const double* v, int64_t n,
                                      double* out){VOREL_WALK(VOREL_DIST_TERM)} VOREL_WIDE_CLONES
    void walk_dot_impl(const double* T, int64_t stride, const double* v, int64_t n, double* out) {
  VOREL_WALK(VOREL_DOT_TERM)
}

#undef VOREL_WALK
#undef VOREL_DIST_TERM
#undef VOREL_DOT_TERM

}  // namespace

void walk_dist(const double* T, int64_t stride, const double* v, int64_t n, double* out) {
  walk_dist_impl(T, stride, v, n, out);
}
void walk_dot(const double* T, int64_t stride, const double* v, int64_t n, double* out) {
  walk_dot_impl(T, stride, v, n, out);
}

// Repeated ids add up in stored order, matching sort_example, provided the touched cells start at
// 0.0.
void scatter(IndexView ids, FloatView vals, bool counts, double* T, int64_t stride) {
  if (counts) {
    for (int32_t f : ids) T[f * stride] += 1.0;
  } else {
    for (size_t i = 0; i < ids.size(); ++i) T[ids[i] * stride] += static_cast<double>(vals[i]);
  }
}

// Costs time by the number of ids, not by the table's size, but must get the same ids, T and
// stride as the scatter it undoes.
void clear(IndexView ids, double* T, int64_t stride) {
  for (int32_t f : ids) T[f * stride] = 0.0;
}

// About 10 ids per example allow f up to 8 * 10 + 64 = 144; however many ids there are, f may not
// pass 2^20.
bool dense_suits(int64_t f, double nnz) { return f <= (int64_t{1} << 20) && f <= 8.0 * nnz + 64.0; }

bool all_finite(FloatView v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace engine

namespace {

using engine::Sorted;

// The two examples of a pair in sorted form, in the pair's value mode.
struct SortedPair {
  Sorted a, b;
  // The first example alone sets the mode: if its values are empty, the second one's values are
  // ignored and both count ids.
  void set(IndexView ids_a, FloatView vals_a, IndexView ids_b, FloatView vals_b) {
    const bool counts = !engine::reads_values(vals_a);
    if (!counts) {
      engine::check_values(ids_a, vals_a);
      engine::check_values(ids_b, vals_b);
    }
    engine::sort_example(ids_a, vals_a, counts, a);
    engine::sort_example(ids_b, vals_b, counts, b);
  }
};

// The next dot or dist on the same thread overwrites this pair, so no reference or span into it
// may be kept across calls.
SortedPair& scratch() {
  thread_local SortedPair p;
  return p;
}

}  // namespace

double dot(IndexView ids_a, FloatView vals_a, IndexView ids_b, FloatView vals_b) {
  SortedPair& p = scratch();
  p.set(ids_a, vals_a, ids_b, vals_b);
  return engine::merge_dot(p.a.id_span(), p.a.val_span(), p.b.id_span(), p.b.val_span());
}

// Returns the squared distance; no root is taken.
double dist(IndexView ids_a, FloatView vals_a, IndexView ids_b, FloatView vals_b) {
  SortedPair& p = scratch();
  p.set(ids_a, vals_a, ids_b, vals_b);
  return engine::merge_dist(p.a.id_span(), p.a.val_span(), p.b.id_span(), p.b.val_span());
}

// x must be the squared distance for Rbf and the dot product for the other kinds. Poly with param
// 2 and x = 3 gives 16; Rbf at x = 0 gives 1.
double kernel_of(const Kernel& kernel, double x) {
  switch (kernel.kind) {
    case Kernel::Linear:
      return x;
    case Kernel::Poly:
      return std::pow(1.0 + x, kernel.param);
    case Kernel::Rbf:
      return std::exp(-(x * kernel.param));
  }
  return x;
}

double compute_kernel0(const Kernel& kernel, IndexView ids_a, FloatView vals_a, IndexView ids_b,
                       FloatView vals_b) {
  return kernel_of(kernel, engine::uses_dist(kernel) ? dist(ids_a, vals_a, ids_b, vals_b)
                                                     : dot(ids_a, vals_a, ids_b, vals_b));
}

KernelCache new_cache(int64_t n) {
  // Checked before the cast, which would turn a negative n into a huge size.
  if (n < 0) throw vorel::InvalidArgument("negative vector length");
  // Neither fill value is above 0, so every entry starts out as not yet computed.
  return KernelCache{FloatVec(static_cast<size_t>(n), 0.0f),
                     FloatVec(static_cast<size_t>(n), -1.0f)};
}

// A hit looks at neither the kernel nor the examples, so one cache must serve a single kernel and
// a single set of examples.
double compute_kernel(KernelCache& cache, const Kernel& kernel, int64_t i, int64_t j,
                      IndexView ids_i, FloatView vals_i, IndexView ids_j, FloatView vals_j) {
  if (i != j) return compute_kernel0(kernel, ids_i, vals_i, ids_j, vals_j);
  if (i < 0 || static_cast<size_t>(i) >= cache.flags.size())
    throw vorel::InvalidArgument("index out of bounds");
  // Hits return the float32 copy, while the call that fills the entry returns k in full double
  // precision.
  if (cache.flags[i] > 0.0f) return static_cast<double>(cache.diag[i]);
  const double k = compute_kernel0(kernel, ids_i, vals_i, ids_j, vals_j);
  cache.flags[i] = 1.0f;
  cache.diag[i] = static_cast<float>(k);
  return k;
}

}  // namespace Kernelmap
