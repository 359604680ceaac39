// Applying a map: each example against the map's pivots, then its
// coordinates in dimension order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "transform/kernelmap_engine.hpp"
#include "transform/kernelmap_mapped.hpp"

namespace Kernelmap {

using namespace engine;

namespace mapped {

IndexView dims(int d) {
  IndexView v = Util::alloc_ids(static_cast<size_t>(d));
  for (int t = 0; t < d; ++t) v[t] = t + 1;
  return v;
}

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
  std::fill(block.begin(), block.end(), 0.0f);
  const size_t dd = static_cast<size_t>(d);
  m.values = Arry<FloatView>::init(n, [&](int64_t j) { return block.subspan(static_cast<size_t>(j) * dd, dd); });
  return m;
}

}  // namespace mapped

struct Applier::Impl {
  Kernel kernel;
  int d = 0;
  std::vector<int64_t> slot_p, slot_q;  // per dimension
  std::vector<double> inv;
  std::vector<char> flat;
  // The distinct pivots, in order of first use.
  std::vector<IndexView> ids;
  std::vector<FloatView> vals;
  std::vector<FloatView> coords;
  int64_t slots = 0, pad = 0;

  bool dense = false;
  int64_t f = 0;  // the pivots' ids are below it
  std::vector<double> xt[2];  // pivots interleaved by id, by value mode (values, counts)
  bool xt_ready[2] = {false, false};
  std::vector<Sorted> sorted[2];
  bool sorted_ready[2] = {false, false};

  std::vector<double> a;  // the example, dense
  std::vector<int32_t> tail;
  Sorted ex;
  std::vector<double> k;  // K(example, pivot) by slot
  FloatVec own;

  Impl(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref) : kernel(map.kernel) {
    d = static_cast<int>(map.pairs.size());
    const int64_t nref = Data::dat_N(ref);
    std::unordered_map<int64_t, int64_t> slot_of;
    auto slot = [&](int64_t x) {
      auto [it, fresh] = slot_of.emplace(x, slots);
      if (fresh) {
        if (x < 0 || x >= nref) throw vorel::InvalidArgument("index out of bounds");
        FloatView z = or_empty(mapped_ref.values, x);
        if (static_cast<int64_t>(z.size()) < d) throw vorel::InvalidArgument("index out of bounds");
        ids.push_back(ref.ids.get(x));
        vals.push_back(or_empty(ref.values, x));
        coords.push_back(z);
        ++slots;
      }
      return it->second;
    };
    for (const PivotPair& pp : map.pairs) {
      slot_p.push_back(slot(pp.p));
      slot_q.push_back(slot(pp.q));
      inv.push_back(1.0 / pp.dist);
      flat.push_back(!std::isfinite(inv.back()));
    }
    pad = (slots + lanes - 1) / lanes * lanes;
    int64_t nnz = 0, top = -1;
    bool nonneg = true, finite = true;
    for (int64_t s = 0; s < slots; ++s) {
      nnz += static_cast<int64_t>(ids[s].size());
      for (int32_t id : ids[s]) {
        nonneg = nonneg && id >= 0;
        top = std::max<int64_t>(top, id);
      }
      if (!uses_dist(kernel)) finite = finite && all_finite(vals[s]);
    }
    f = top + 1;
    dense = slots > 0 && nonneg && finite && dense_suits(f, static_cast<double>(nnz) / static_cast<double>(slots)) &&
            static_cast<double>(f) * static_cast<double>(pad) <= double(1 << 25);
    k.resize(static_cast<size_t>(slots));
    own.resize(static_cast<size_t>(d));
  }

  void ready_dense(bool counts) {
    if (xt_ready[counts]) return;
    std::vector<double>& t = xt[counts];
    t.assign(static_cast<size_t>(f * pad), 0.0);
    for (int64_t s = 0; s < slots; ++s) {
      if (!counts) check_values(ids[s], vals[s]);
      scatter(ids[s], vals[s], counts, t.data() + s, pad);
    }
    xt_ready[counts] = true;
  }

  void ready_sorted(bool counts) {
    if (sorted_ready[counts]) return;
    sorted[counts].resize(static_cast<size_t>(slots));
    for (int64_t s = 0; s < slots; ++s) {
      if (!counts) check_values(ids[s], vals[s]);
      sort_example(ids[s], vals[s], counts, sorted[counts][s]);
    }
    sorted_ready[counts] = true;
  }

  // K(example, pivot) for every pivot.
  void kernels(IndexView eid, FloatView ev) {
    const bool counts = !reads_values(ev);
    if (!counts) check_values(eid, ev);
    bool use_dense = dense;
    int64_t top = -1;
    for (int32_t id : eid) {
      if (id < 0) use_dense = false;
      top = std::max<int64_t>(top, id);
    }
    if (use_dense && !counts && !uses_dist(kernel)) use_dense = all_finite(ev.first(eid.size()));
    if (use_dense) {
      ready_dense(counts);
      const int64_t need = std::max(f, top + 1);
      if (static_cast<int64_t>(a.size()) < need) a.resize(static_cast<size_t>(need), 0.0);
      scatter(eid, ev, counts, a.data(), 1);
      double out[lanes];
      for (int64_t b = 0; b < pad; b += lanes) {
        if (uses_dist(kernel))
          walk_dist(xt[counts].data() + b, pad, a.data(), f, out);
        else
          walk_dot(xt[counts].data() + b, pad, a.data(), f, out);
        for (int64_t l = 0; l < lanes && b + l < slots; ++l) k[b + l] = out[l];
      }
      if (uses_dist(kernel)) {
        // Ids no pivot has come after all of the pivots' ids.
        tail.clear();
        for (int32_t id : eid)
          if (id >= f) tail.push_back(id);
        std::sort(tail.begin(), tail.end());
        tail.erase(std::unique(tail.begin(), tail.end()), tail.end());
        for (int64_t s = 0; s < slots; ++s)
          for (int32_t id : tail) k[s] += a[id] * a[id];
      }
      clear(eid, a.data(), 1);
    } else {
      ready_sorted(counts);
      sort_example(eid, ev, counts, ex);
      for (int64_t s = 0; s < slots; ++s) {
        const Sorted& p = sorted[counts][s];
        k[s] = uses_dist(kernel) ? merge_dist(ex.id_span(), ex.val_span(), p.id_span(), p.val_span())
                                 : merge_dot(ex.id_span(), ex.val_span(), p.id_span(), p.val_span());
      }
    }
    for (double& x : k) x = kernel_of(kernel, x);
  }

  void apply(IndexView eid, FloatView ev, std::span<float> out) {
    kernels(eid, ev);
    for (int t = 0; t < d; ++t) {
      const int64_t sq = slot_q[t], sp = slot_p[t];
      double kq = k[sq], kp = k[sp];
      const float* zq = coords[sq].data();
      const float* zp = coords[sp].data();
      for (int s = 0; s < t; ++s) kq -= static_cast<double>(out[s]) * static_cast<double>(zq[s]);
      for (int s = 0; s < t; ++s) kp -= static_cast<double>(out[s]) * static_cast<double>(zp[s]);
      out[t] = mapped::coordinate(flat[t], inv[t], kp - kq);
    }
  }
};

Applier::Applier(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref)
    : impl_(std::make_unique<Impl>(map, ref, mapped_ref)), dims_(mapped::dims(static_cast<int>(map.pairs.size()))) {}
Applier::~Applier() = default;

void Applier::apply(IndexView ids, FloatView vals, std::span<float> out) { impl_->apply(ids, vals, out); }

FloatView Applier::apply(IndexView ids, FloatView vals) {
  impl_->apply(ids, vals, impl_->own);
  return impl_->own;
}

DataSet applymap(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref, const DataSet& data) {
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
    for (; written < marks && (n == 0 || written * n / marks <= j); ++written) {
      std::fputc('.', stderr);
      std::fflush(stderr);
    }
  };
  for (int64_t j = 0; j < n; ++j) {
    mark_upto(j);
    ap.apply(data.ids.get(j), or_empty(data.values, j), out.values.get(j));
  }
  mark_upto(n);
  return out;
}

std::pair<IndexVec, FloatVec> applymap1(const KernelMap& map, const DataSet& ref, const DataSet& mapped_ref,
                                        IndexView ids, FloatView vals) {
  Applier ap(map, ref, mapped_ref);
  const int d = static_cast<int>(map.pairs.size());
  FloatVec z(static_cast<size_t>(d));
  ap.apply(ids, vals, z);
  IndexVec dims(static_cast<size_t>(d));
  for (int t = 0; t < d; ++t) dims[t] = t + 1;
  return {std::move(dims), std::move(z)};
}

}  // namespace Kernelmap
