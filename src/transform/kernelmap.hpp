// Kernelmap: kernel maps. Every example is replaced by d coordinates, each
// its projection onto a pair of training examples (a pivot pair) in the
// feature space of a kernel, after the earlier coordinates have been
// projected out; the map travels in the model file as its own section.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_numeric.hpp"

struct PivotPair {
  int64_t p = 0;
  int64_t q = 0;
  double dist = -1.0;  // coordinates are divided by it
};

// Pivot numbers index the reference examples the map is applied with: the
// training set of a built map, the pivot sets of a loaded one.
struct KernelMap {
  Kernel kernel;
  std::vector<PivotPair> pairs;  // pair t defines feature t + 1
};

struct LoadedKernelMap {
  KernelMap map;
  DataSet pivots;         // the pivots' features as read
  DataSet mapped_pivots;  // their coordinates as read
};

namespace Kernelmap {

using Util::or_empty;

// An example is treated as the vector that the linear models see: its ids
// sorted, the values of a repeated id added up. Values are read only when
// the first example has some; otherwise every stored id counts 1.0 in both.
// Sums run in ascending id order, in double, from +0.0.
double dot(IndexView ids_a, FloatView vals_a, IndexView ids_b, FloatView vals_b);
double dist(IndexView ids_a, FloatView vals_a, IndexView ids_b, FloatView vals_b);  // squared

// Diagonal kernel values by instance number, kept narrowed to float32.
struct KernelCache {
  FloatVec diag;
  FloatVec flags;  // 1.0 once slot i holds a value, else -1.0
};
KernelCache new_cache(int64_t n);
double compute_kernel(KernelCache& cache, const Kernel& kernel, int64_t i, int64_t j,
                      IndexView ids_i, FloatView vals_i, IndexView ids_j, FloatView vals_j);
double compute_kernel0(const Kernel& kernel, IndexView ids_a, FloatView vals_a, IndexView ids_b,
                       FloatView vals_b);
// The kernel's value from the dot product or squared distance of a pair.
double kernel_of(const Kernel& kernel, double dot_or_dist);

// ---- pivot selection ----
// k(a, b): the kernel of the current dimension between two instances.
using KernelFn = std::function<double(int64_t, int64_t)>;
using Pair = std::pair<int64_t, int64_t>;

inline double sqr(double x) { return x * x; }
// The farthest-point searches ask k for (i, x), (x, x) and (i, i) of each
// candidate i in turn: the first candidate's on the caller's thread, the
// others' on several threads at once when there are many.
int64_t most_distant_point(int64_t n, const KernelFn& k, int64_t x);
int64_t most_distant_point_class(std::span<const int64_t> candidates, int64_t unused,
                                 const KernelFn& k, int64_t x);
Pair select_uar(int64_t n, const KernelFn& k);
Pair select_dist(int64_t n, const KernelFn& k);
template <class L>
Pair select_uar_class(const Arry<L>& labels, int64_t n, const KernelFn& k);
template <class L>
Pair select_dist_class(const Arry<L>& labels, int64_t n, const KernelFn& k);

// ---- building and applying ----
// Progress marks of a map of d dimensions: one before every `interval`-th.
int64_t progress_interval(int64_t d);

template <class L>
std::pair<KernelMapPtr, DataSet> kernelmap(bool by_distance, bool by_class, const Kernel& kernel,
                                           int d, const DataSet& train, const Arry<L>& labels);
DataSet applymap(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref,
                 const DataSet& data);
// One example; returns fresh vectors (ids 1 .. d and the coordinates).
std::pair<IndexVec, FloatVec> applymap1(const KernelMap& map, const DataSet& ref,
                                        const DataSet& mapped_ref, IndexView ids, FloatView vals);

// Maps examples one at a time against fixed reference examples, reusing
// its work space: what a prediction run needs per example.
class Applier {
 public:
  Applier(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref);
  ~Applier();
  Applier(const Applier&) = delete;
  Applier& operator=(const Applier&) = delete;
  // Writes the d coordinates of the example into out (length d).
  void apply(IndexView ids, FloatView vals, std::span<float> out);
  // The same with the applier's own buffer, valid until the next call.
  FloatView apply(IndexView ids, FloatView vals);
  // The ids 1 .. d of every mapped example.
  IndexView dims() const { return dims_; }

 private:
  friend DataSet applymap(const KernelMap&, const DataSet&, const DataSet&, const DataSet&);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  IndexView dims_;
};

// ---- the model-file section ----
// The section as text; the driver writes it ahead of the weights.
std::string printmap(const KernelMap& map, const DataSet& train, const DataSet& mapped_train);
LoadedKernelMap readkernelmap(Util::InChannel& ch, std::string_view line);

}  // namespace Kernelmap
