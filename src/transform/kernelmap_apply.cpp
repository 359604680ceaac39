// Applying a map: each example against the map's pivots, then its
// coordinates in dimension order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "transform/kernelmap_engine.hpp"
#include "transform/kernelmap_mapped.hpp"
#include "util/util_parallel.hpp"

namespace Kernelmap {

using namespace engine;

namespace mapped {

// Ids start at 1, so d = 3 gives 1, 2, 3.
IndexView dims(int d) {
  IndexView v = Util::alloc_ids(static_cast<size_t>(d));
  for (int t = 0; t < d; ++t) v[t] = t + 1;
  return v;
}

// All n examples share one ids view, and their values are consecutive slices of one n * d block:
// with d = 3, example 2 owns entries 6 to 8. Ids run from 1 to d, which is why num_features is d +
// 1.
DataSet make_set(const DataSet& src, int64_t n, int d) {
  DataSet m;
  m.bernoulli = false;
  m.implicit = true;
  m.sampled = false;
  m.num_classes = src.num_classes;
  m.num_features = d + 1;
  m.task = src.task;
  m.weight = src.weight;
  m.ids = Arry<IndexView>::make(n, dims(d));
  FloatView block = Util::alloc_values(static_cast<size_t>(n) * static_cast<size_t>(d));
  // The zeros matter: the map builder skips a flat dimension without writing it and relies on
  // finding 0.0 there.
  std::fill(block.begin(), block.end(), 0.0f);
  const size_t dd = static_cast<size_t>(d);
  m.values = Arry<FloatView>::init(
      n, [&](int64_t j) { return block.subspan(static_cast<size_t>(j) * dd, dd); });
  return m;
}

}  // namespace mapped

namespace engine {

PivotKernels::PivotKernels(const Kernel& kernel, std::vector<IndexView> ids,
                           std::vector<FloatView> vals)
    : kernel_(kernel), ids_(std::move(ids)), vals_(std::move(vals)) {
  slots_ = static_cast<int64_t>(ids_.size());
  // Rounds the slot count up to whole blocks of lanes; if lanes were 4, 5 slots would be padded to
  // 8.
  pad_ = (slots_ + lanes - 1) / lanes * lanes;
  int64_t nnz = 0, top = -1;
  bool nonneg = true, finite = true;
  for (int64_t s = 0; s < slots_; ++s) {
    nnz += static_cast<int64_t>(ids_[s].size());
    for (int32_t id : ids_[s]) {
      nonneg = nonneg && id >= 0;
      top = std::max<int64_t>(top, id);
    }
    // Only dot products need finite values: the dense walk also multiplies ids that one side
    // lacks, and 0 times infinity is NaN, whereas a merge of sorted ids skips them.
    if (!uses_dist(kernel)) finite = finite && all_finite(vals_[s]);
  }
  f_ = top + 1;
  // The slots_ > 0 test comes first because the average below divides by it. The last condition
  // caps a table at 2^25 doubles, which is 256 MiB, and there can be one table for each value
  // mode.
  dense_ = slots_ > 0 && nonneg && finite &&
           dense_suits(f_, static_cast<double>(nnz) / static_cast<double>(slots_)) &&
           static_cast<double>(f_) * static_cast<double>(pad_) <= double(1 << 25);
}

// Builds the table of one value mode on first use, with id f of slot s at f * pad_ + s. Several
// threads may arrive together: the acquire load pairs with the release store, and the second check
// under the lock stops a waiting thread from building again. The flag is set last, so an exception
// leaves it unset and the next caller starts from zeros.
void PivotKernels::ready_dense(bool counts) {
  if (xt_ready_[counts].load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(build_);
  if (xt_ready_[counts].load(std::memory_order_relaxed)) return;
  std::vector<double>& t = xt_[counts];
  t.assign(static_cast<size_t>(f_ * pad_), 0.0);
  for (int64_t s = 0; s < slots_; ++s) {
    if (!counts) check_values(ids_[s], vals_[s]);
    scatter(ids_[s], vals_[s], counts, t.data() + s, pad_);
  }
  xt_ready_[counts].store(true, std::memory_order_release);
}

void PivotKernels::ready_sorted(bool counts) {
  if (sorted_ready_[counts].load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(build_);
  if (sorted_ready_[counts].load(std::memory_order_relaxed)) return;
  sorted_[counts].resize(static_cast<size_t>(slots_));
  for (int64_t s = 0; s < slots_; ++s) {
    if (!counts) check_values(ids_[s], vals_[s]);
    sort_example(ids_[s], vals_[s], counts, sorted_[counts][s]);
  }
  sorted_ready_[counts].store(true, std::memory_order_release);
}

// Fills k[s] with the kernel of the example and pivot s, for every slot. The example decides the
// value mode, and the pivots are read in that same mode. Both branches leave a raw dot product or
// squared distance in k, which the final loop turns into kernel values.
void PivotKernels::kernels(IndexView eid, FloatView ev, double* k, Scratch& sc) {
  const bool counts = !reads_values(ev);
  if (!counts) check_values(eid, ev);
  bool use_dense = dense_;
  int64_t top = -1;
  for (int32_t id : eid) {
    // A negative id would index before the start of the dense array.
    if (id < 0) use_dense = false;
    top = std::max<int64_t>(top, id);
  }
  if (use_dense && !counts && !uses_dist(kernel_)) use_dense = all_finite(ev.first(eid.size()));
  if (use_dense) {
    ready_dense(counts);
    // The array must also hold the example's ids beyond the pivots' range, since scatter writes
    // them all.
    const int64_t need = std::max(f_, top + 1);
    std::vector<double>& a = sc.a;
    if (static_cast<int64_t>(a.size()) < need) a.resize(static_cast<size_t>(need), 0.0);
    scatter(eid, ev, counts, a.data(), 1);
    double out[lanes];
    for (int64_t b = 0; b < pad_; b += lanes) {
      if (uses_dist(kernel_))
        walk_dist(xt_[counts].data() + b, pad_, a.data(), f_, out);
      else
        walk_dot(xt_[counts].data() + b, pad_, a.data(), f_, out);
      // The padding lanes of the last block belong to no pivot and are dropped.
      for (int64_t l = 0; l < lanes && b + l < slots_; ++l) k[b + l] = out[l];
    }
    if (uses_dist(kernel_)) {
      // Ids no pivot has come after all of the pivots' ids.
      std::vector<int32_t>& tail = sc.tail;
      tail.clear();
      for (int32_t id : eid)
        if (id >= f_) tail.push_back(id);
      std::sort(tail.begin(), tail.end());
      // A repeated id is already summed in a, so it may count only once: id 12 given with values 1
      // and 2 has a[12] = 3 and adds 9 to each distance. Dot products need no such step, as the
      // pivots are zero there.
      tail.erase(std::unique(tail.begin(), tail.end()), tail.end());
      for (int64_t s = 0; s < slots_; ++s)
        for (int32_t id : tail) k[s] += a[id] * a[id];
    }
    // The scratch array has to be all zeros again before the next example is scattered into it.
    clear(eid, a.data(), 1);
  } else {
    ready_sorted(counts);
    const Sorted& ex = sc.ex;
    sort_example(eid, ev, counts, sc.ex);
    for (int64_t s = 0; s < slots_; ++s) {
      const Sorted& p = sorted_[counts][s];
      k[s] = uses_dist(kernel_) ? merge_dist(ex.id_span(), ex.val_span(), p.id_span(), p.val_span())
                                : merge_dot(ex.id_span(), ex.val_span(), p.id_span(), p.val_span());
    }
  }
  for (int64_t s = 0; s < slots_; ++s) k[s] = kernel_of(kernel_, k[s]);
}

}  // namespace engine

struct Applier::Impl {
  int d = 0;
  std::vector<int64_t> slot_p, slot_q;  // per dimension
  std::vector<double> inv;
  std::vector<char> flat;
  std::vector<FloatView> coords;  // of the distinct pivots, in order of first use
  std::unique_ptr<PivotKernels> pk;
  // One caller's work space: K(example, pivot) by slot, and the kernels'.
  struct Worker {
    std::vector<double> k;
    PivotKernels::Scratch sc;
  };
  Worker own_work;
  FloatVec own;

  Impl(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref) {
    d = static_cast<int>(map.pairs.size());
    const int64_t nref = Data::dat_N(ref);
    std::unordered_map<int64_t, int64_t> slot_of;
    std::vector<IndexView> ids;
    std::vector<FloatView> vals;
    // Gives each distinct pivot one slot, so its kernel is computed once per example however many
    // pairs use it. Pairs (5, 9) and (9, 2) yield slot_p = 0, 1 and slot_q = 1, 2.
    auto slot = [&](int64_t x) {
      auto [it, fresh] = slot_of.emplace(x, static_cast<int64_t>(ids.size()));
      if (fresh) {
        if (x < 0 || x >= nref) throw vorel::InvalidArgument("index out of bounds");
        FloatView z = or_empty(mapped_ref.values, x);
        // apply() reads these coordinates through raw pointers, so a short row must be rejected
        // here.
        if (static_cast<int64_t>(z.size()) < d) throw vorel::InvalidArgument("index out of bounds");
        ids.push_back(ref.ids.get(x));
        vals.push_back(or_empty(ref.values, x));
        coords.push_back(z);
      }
      return it->second;
    };
    for (const PivotPair& pp : map.pairs) {
      slot_p.push_back(slot(pp.p));
      slot_q.push_back(slot(pp.q));
      inv.push_back(1.0 / pp.dist);
      // A zero dist gives an infinite inverse and a NaN one stays NaN; both mark the dimension
      // flat.
      flat.push_back(!std::isfinite(inv.back()));
    }
    pk = std::make_unique<PivotKernels>(map.kernel, std::move(ids), std::move(vals));
    own.resize(static_cast<size_t>(d));
  }

  // Computes the coordinates in order, because dimension t subtracts the products of all earlier
  // ones, read back from out as float32. With kp = 5, kq = 2, out[0] = 1, zp[0] = 2 and zq[0] = 1,
  // dimension 1 is left with 3 - 1 = 2 before scaling. Threads may share the Impl as long as each
  // brings its own Worker.
  void apply(IndexView eid, FloatView ev, std::span<float> out, Worker& w) {
    w.k.resize(static_cast<size_t>(pk->size()));
    const double* k = w.k.data();
    pk->kernels(eid, ev, w.k.data(), w.sc);
    for (int t = 0; t < d; ++t) {
      const int64_t sq = slot_q[t], sp = slot_p[t];
      double kq = k[sq], kp = k[sp];
      const float* zq = coords[sq].data();
      const float* zp = coords[sp].data();
      for (int s = 0; s < t; ++s) {
        const double a = out[s];
        kq -= a * static_cast<double>(zq[s]);
        kp -= a * static_cast<double>(zp[s]);
      }
      out[t] = mapped::coordinate(flat[t], inv[t], kp - kq);
    }
  }
};

Applier::Applier(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref)
    : impl_(std::make_unique<Impl>(map, ref, mapped_ref)),
      dims_(mapped::dims(static_cast<int>(map.pairs.size()))) {}
Applier::~Applier() = default;

// Uses the applier's single work space, so one Applier must not be called from two threads at
// once.
void Applier::apply(IndexView ids, FloatView vals, std::span<float> out) {
  impl_->apply(ids, vals, out, impl_->own_work);
}

FloatView Applier::apply(IndexView ids, FloatView vals) {
  impl_->apply(ids, vals, impl_->own, impl_->own_work);
  return impl_->own;
}

DataSet applymap(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref,
                 const DataSet& data) {
  if (!data.implicit) vorel::fail("cannot run kernelmap on explicit data");
  if (data.sampled) vorel::fail("cannot run kernelmap on sampled data");
  const int d = static_cast<int>(map.pairs.size());
  const int64_t n = Data::dat_N(data);
  DataSet out = mapped::make_set(data, n, d);
  std::fputc(':', stderr);
  Applier ap(map, ref, mapped_ref);
  // Examples are mapped whole, one after the other; the marks keep their
  // number and are spread over the examples.
  const int64_t marks = d / progress_interval(d);
  int64_t written = 0;
  auto mark_upto = [&](int64_t j) {
    // Mark i is due once example i * n / marks is reached: 4 marks over 10 examples fall at 0, 2,
    // 5 and 7.
    for (; written < marks && (n == 0 || written * n / marks <= j); ++written) {
      std::fputc('.', stderr);
      std::fflush(stderr);
    }
  };
  // Blocks of examples on all threads, the marks after each block: a
  // failing example still shows the marks of the examples before it.
  const int64_t block = std::max<int64_t>(1024, int64_t{64} * Util::num_threads());
  for (int64_t b0 = 0; b0 < n; b0 += block) {
    const int64_t b1 = std::min(n, b0 + block);
    // Starts past the block's last example, so that any failing index is smaller.
    int64_t first_failed = b1;
    try {
      Util::parallel_ranges(b1 - b0, 16, [&](int64_t lo, int64_t hi) {
        Applier::Impl::Worker w;
        for (int64_t j = b0 + lo; j < b0 + hi; ++j) {
          try {
            ap.impl_->apply(data.ids.get(j), or_empty(data.values, j), out.values.get(j), w);
          } catch (...) {
            // Ranges are disjoint: the lowest failing range holds the
            // first failing example; its index is kept beside the error.
#pragma omp critical(kernelmap_apply_failure)
            first_failed = std::min(first_failed, j);
            throw;
          }
        }
      });
    } catch (...) {
      mark_upto(first_failed);
      throw;
    }
    mark_upto(b1 - 1);
  }
  // Matters for an empty data set, where no block ran and all marks are still due; otherwise the
  // last block has already written them.
  mark_upto(n);
  return out;
}

std::pair<IndexVec, FloatVec> applymap1(const KernelMap& map, const DataSet& ref,
                                        const DataSet& mapped_ref, IndexView ids, FloatView vals) {
  // Sets up a whole Applier for a single example; for many examples, keeping one Applier avoids
  // repeating that work.
  Applier ap(map, ref, mapped_ref);
  const int d = static_cast<int>(map.pairs.size());
  FloatVec z(static_cast<size_t>(d));
  ap.apply(ids, vals, z);
  IndexVec dims(static_cast<size_t>(d));
  for (int t = 0; t < d; ++t) dims[t] = t + 1;
  return {std::move(dims), std::move(z)};
}

}  // namespace Kernelmap
