// Building a map on the training set: one pivot pair per dimension, every
// training example's coordinate of that dimension, in dimension order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "transform/kernelmap_engine.hpp"
#include "transform/kernelmap_mapped.hpp"
#include "util/util_parallel.hpp"
#include "util/util_print.hpp"

namespace Kernelmap {

namespace {

using namespace engine;

// Off-diagonal kernel values K(j, x) for every training example j and one
// example x at a time; the last two are kept, since each dimension asks for
// the columns of its two pivots (and the farthest-point search for one
// column per scan).
class Columns {
 public:
  Columns(const DataSet& set, const Kernel& kernel)
      : set_(set), kernel_(kernel), n_(Data::dat_N(set)) {
    int64_t nnz = 0, top = -1;
    bool finite = true, nonneg = true;
    for (int64_t j = 0; j < n_; ++j) {
      IndexView ids = set.ids.get(j);
      nnz += static_cast<int64_t>(ids.size());
      for (int32_t f : ids) {
        if (f < 0) nonneg = false;
        if (f > top) top = f;
      }
      if (finite && !uses_dist(kernel)) finite = all_finite(or_empty(set.values, j));
    }
    f_ = top + 1;
    dense_ = n_ > 0 && nonneg && finite &&
             dense_suits(f_, static_cast<double>(nnz) / static_cast<double>(n_));
    if (!dense_) {
      sorted_.resize(static_cast<size_t>(n_));
      Util::parallel_ranges(n_, 256, [&](int64_t lo, int64_t hi) {
        for (int64_t j = lo; j < hi; ++j) {
          FloatView v = or_empty(set.values, j);
          if (reads_values(v)) check_values(set.ids.get(j), v);
          sort_example(set.ids.get(j), v, !reads_values(v), sorted_[j]);
        }
      });
    }
  }

  const std::vector<double>& column(int64_t x) {
    for (Slot& s : slots_)
      if (s.x == x) {
        // A hit on the latest column writes nothing: the farthest-point
        // searches read it from several threads.
        if (s.used != clock_) s.used = ++clock_;
        return s.col;
      }
    Slot& s = slots_[0].used <= slots_[1].used ? slots_[0] : slots_[1];
    s.x = x;
    s.used = ++clock_;
    s.col.resize(static_cast<size_t>(n_));
    if (dense_)
      fill_dense(x, s.col);
    else
      fill_sorted(x, s.col);
    return s.col;
  }

 private:
  struct Slot {
    int64_t x = -1;
    uint64_t used = 0;
    std::vector<double> col;
  };

  // Each range of lane blocks on its own thread, with its own copies of
  // the two dense tables.
  void fill_dense(int64_t x, std::vector<double>& col) {
    const int64_t blocks = (n_ + lanes - 1) / lanes;
    Util::parallel_ranges(blocks, 4, [&](int64_t lo, int64_t hi) {
      fill_dense(x, col, lo * lanes, std::min(n_, hi * lanes));
    });
  }

  void fill_dense(int64_t x, std::vector<double>& col, int64_t from, int64_t to) {
    IndexView xi = set_.ids.get(x);
    FloatView xv = or_empty(set_.values, x);
    std::vector<double> at(static_cast<size_t>(f_) * lanes, 0.0);  // a block, interleaved by id
    std::vector<double> xd(static_cast<size_t>(f_), 0.0);          // the column's example
    bool x_scattered_counts = false, x_scattered = false;
    double out[lanes];
    for (int64_t j0 = from; j0 < to; j0 += lanes) {
      const int m = static_cast<int>(std::min<int64_t>(lanes, to - j0));
      bool any_counts = false, any_values = false;
      for (int l = 0; l < m; ++l) {
        FloatView v = or_empty(set_.values, j0 + l);
        const bool counts = !reads_values(v);
        if (!counts) check_values(set_.ids.get(j0 + l), v);
        (counts ? any_counts : any_values) = true;
        scatter(set_.ids.get(j0 + l), v, counts, at.data() + l, lanes);
      }
      // The pivot in each value mode its partners need.
      for (int pass = 0; pass < 2; ++pass) {
        const bool counts = pass == 1;
        if (counts ? !any_counts : !any_values) continue;
        if (!counts) check_values(xi, xv);
        if (x_scattered && x_scattered_counts != counts) clear(xi, xd.data(), 1);
        if (!x_scattered || x_scattered_counts != counts) {
          scatter(xi, xv, counts, xd.data(), 1);
          x_scattered = true;
          x_scattered_counts = counts;
        }
        if (uses_dist(kernel_))
          walk_dist(at.data(), lanes, xd.data(), f_, out);
        else
          walk_dot(at.data(), lanes, xd.data(), f_, out);
        for (int l = 0; l < m; ++l)
          if (reads_values(or_empty(set_.values, j0 + l)) != counts)
            col[j0 + l] = kernel_of(kernel_, out[l]);
      }
      for (int l = 0; l < m; ++l) clear(set_.ids.get(j0 + l), at.data() + l, lanes);
    }
    if (x_scattered) clear(xi, xd.data(), 1);
  }

  void fill_sorted(int64_t x, std::vector<double>& col) {
    Util::parallel_ranges(n_, 64, [&](int64_t lo, int64_t hi) { fill_sorted(x, col, lo, hi); });
  }

  void fill_sorted(int64_t x, std::vector<double>& col, int64_t from, int64_t to) {
    IndexView xi = set_.ids.get(x);
    FloatView xv = or_empty(set_.values, x);
    const bool x_counts = !reads_values(xv);
    bool other_ready = false;
    Sorted other;  // the column's example in the other value mode
    for (int64_t j = from; j < to; ++j) {
      const Sorted& a = sorted_[j];
      const bool counts = !reads_values(or_empty(set_.values, j));
      const Sorted* b = &sorted_[x];
      if (counts != x_counts) {
        if (!other_ready) {
          if (!counts) check_values(xi, xv);
          sort_example(xi, xv, counts, other);
          other_ready = true;
        }
        b = &other;
      }
      const double r = uses_dist(kernel_)
                           ? merge_dist(a.id_span(), a.val_span(), b->id_span(), b->val_span())
                           : merge_dot(a.id_span(), a.val_span(), b->id_span(), b->val_span());
      col[j] = kernel_of(kernel_, r);
    }
  }

  const DataSet& set_;
  Kernel kernel_;
  int64_t n_;
  int64_t f_ = 0;
  bool dense_ = false;
  std::vector<Sorted> sorted_;
  Slot slots_[2];
  uint64_t clock_ = 0;
};

}  // namespace

int64_t progress_interval(int64_t d) { return d >= 20 ? d / 20 : 1; }

template <class L>
std::pair<KernelMapPtr, DataSet> kernelmap(bool by_distance, bool by_class, const Kernel& kernel,
                                           int d, const DataSet& train, const Arry<L>& labels) {
  if (!train.implicit) vorel::fail("cannot run kernelmap on explicit data");
  if (train.sampled) vorel::fail("cannot run kernelmap on sampled data");
  if (d < 0) throw vorel::InvalidArgument("negative vector length");
  const int64_t n = Data::dat_N(train);
  if (d > 0 && n < 2)
    vorel::fail("cannot build a kernel map from fewer than two training examples");

  auto map = std::make_shared<KernelMap>();
  map->kernel = kernel;
  map->pairs.resize(static_cast<size_t>(d));
  DataSet mapped = mapped::make_set(train, n, d);
  KernelCache cache = new_cache(n);

  auto z = [&](int64_t j) { return mapped.values.get(j); };
  auto diag = [&](int64_t a) {
    IndexView ids = train.ids.get(a);
    FloatView v = or_empty(train.values, a);
    return compute_kernel(cache, kernel, a, a, ids, v, ids, v);
  };
  // Dimensions below t are projected out.
  auto residual = [&](int t, int64_t a, double k, int64_t b) {
    FloatView za = z(a), zb = z(b);
    for (int s = 0; s < t; ++s) k -= static_cast<double>(za[s]) * static_cast<double>(zb[s]);
    return k;
  };

  const int64_t every = progress_interval(d);
  auto mark = [&](int t) {
    if ((t + 1) % every == 0) {
      std::fputc('.', stderr);
      std::fflush(stderr);
    }
  };
  // Dimension t of pair (p, q): its distance, then each example's
  // coordinate from k(j, q) and k(j, p) side by side. kx(j, x) is K(j, x)
  // off the diagonal, safe to call from several threads.
  struct Dim {
    int t;
    int64_t p, q;
    double inv, dq, dp;  // both pivots' diagonals are cached
    bool flat;
  };
  auto pair_of = [&](int t, int64_t p, int64_t q, auto&& kx) {
    auto k = [&](int64_t a, int64_t b) { return residual(t, a, a == b ? diag(a) : kx(a, b), b); };
    const double kpq = k(p, q), kqq = k(q, q), kpp = k(p, p);
    const double sq = std::fabs((kpp + kqq) - 2.0 * kpq);
    const double dq = diag(q), dp = diag(p);
    const double dist_t =
        mapped::at_rounding_level(sq, kpp, kqq, kpq, dp, dq) ? 0.0 : std::sqrt(sq);
    map->pairs[t] = PivotPair{p, q, dist_t};
    const double inv = 1.0 / dist_t;
    return Dim{t, p, q, inv, dq, dp, !std::isfinite(inv)};
  };
  auto coordinate = [&](const Dim& m, int64_t j, auto&& kx) {
    if (m.flat) return;  // its coordinates stay 0.0
    double kq = j == m.q ? m.dq : kx(j, m.q);
    double kp = j == m.p ? m.dp : kx(j, m.p);
    const FloatView zj = z(j), zq = z(m.q), zp = z(m.p);
    for (int s = 0; s < m.t; ++s) {
      const double a = zj[s];
      kq -= a * static_cast<double>(zq[s]);
      kp -= a * static_cast<double>(zp[s]);
    }
    zj[m.t] = mapped::coordinate(m.flat, m.inv, kp - kq);
  };
  auto dimension = [&](int t, int64_t p, int64_t q, auto&& kx) {
    const Dim m = pair_of(t, p, q, kx);
    Util::parallel_ranges(n, 512, [&](int64_t lo, int64_t hi) {
      for (int64_t j = lo; j < hi; ++j) coordinate(m, j, kx);
    });
  };

  if (!by_distance) {
    // These selectors never look at the kernel, so every pair can be drawn
    // first (the same draws in the same order) and the kernel values of a
    // run of dimensions computed example by example against all their
    // pivots at once.
    std::vector<Pair> drawn;
    const KernelFn no_k = [](int64_t, int64_t) -> double {
      throw vorel::InvalidArgument("kernel");
    };
    for (int t = 0; t < d; ++t)
      drawn.push_back(by_class ? select_uar_class(labels, n, no_k) : select_uar(n, no_k));
    const int run =
        static_cast<int>(std::clamp<int64_t>((int64_t{1} << 22) / std::max<int64_t>(n, 1), 1, 16));
    std::vector<double> kbuf;
    for (int t0 = 0; t0 < d; t0 += run) {
      const int t1 = std::min(d, t0 + run);
      std::vector<int64_t> pivots;
      std::vector<IndexView> ids;
      std::vector<FloatView> vals;
      auto slot = [&](int64_t x) {
        for (size_t s = 0; s < pivots.size(); ++s)
          if (pivots[s] == x) return static_cast<int64_t>(s);
        pivots.push_back(x);
        ids.push_back(train.ids.get(x));
        vals.push_back(or_empty(train.values, x));
        return static_cast<int64_t>(pivots.size() - 1);
      };
      std::vector<std::pair<int64_t, int64_t>> slots;
      for (int t = t0; t < t1; ++t) {
        const int64_t sp = slot(drawn[t].first);
        slots.emplace_back(sp, slot(drawn[t].second));
      }
      const int64_t width = static_cast<int64_t>(pivots.size());
      PivotKernels pk(kernel, std::move(ids), std::move(vals));
      kbuf.resize(static_cast<size_t>(n * width));
      Util::parallel_ranges(n, 64, [&](int64_t lo, int64_t hi) {
        PivotKernels::Scratch sc;
        for (int64_t j = lo; j < hi; ++j)
          pk.kernels(train.ids.get(j), or_empty(train.values, j), &kbuf[j * width], sc);
      });
      // A coordinate needs the earlier ones of its example and of its two
      // pivots: the pivots' coordinates first, dimension by dimension, then
      // every other example's whole run on all threads at once.
      std::vector<Dim> run_dims;
      std::vector<char> is_pivot(static_cast<size_t>(n), 0);
      for (int64_t x : pivots) is_pivot[x] = 1;
      auto kx_of = [&](int t) {
        // Plain copies: clang before 16 cannot capture structured bindings.
        const int64_t p = drawn[t].first, sp = slots[t - t0].first, sq = slots[t - t0].second;
        return [&kbuf, width, p, sp, sq](int64_t a, int64_t b) {
          return kbuf[a * width + (b == p ? sp : sq)];
        };
      };
      for (int t = t0; t < t1; ++t) {
        mark(t);
        run_dims.push_back(pair_of(t, drawn[t].first, drawn[t].second, kx_of(t)));
        for (int64_t x : pivots) coordinate(run_dims.back(), x, kx_of(t));
      }
      Util::parallel_ranges(n, 64, [&](int64_t lo, int64_t hi) {
        for (int64_t j = lo; j < hi; ++j)
          if (!is_pivot[j])
            for (const Dim& m : run_dims) coordinate(m, j, kx_of(m.t));
      });
    }
  } else {
    Columns cols(train, kernel);
    for (int t = 0; t < d; ++t) {
      mark(t);
      // The searches call it on the threads once the first candidate has
      // filled what x needs (its column, its diagonal): each other candidate
      // then writes only its own diagonal slot.
      const KernelFn k = [&](int64_t a, int64_t b) {
        if (a < 0 || a >= n || b < 0 || b >= n) throw vorel::InvalidArgument("index out of bounds");
        return residual(t, a, a == b ? diag(a) : cols.column(b)[a], b);
      };
      // Plain names, not a structured binding: the lambda below captures them.
      const auto pivots = by_class ? select_dist_class(labels, n, k) : select_dist(n, k);
      const int64_t p = pivots.first, q = pivots.second;
      // Both columns stay cached; reading them directly keeps the cache
      // untouched by the threads.
      const std::vector<double>& cq = cols.column(q);
      const std::vector<double>& cp = cols.column(p);
      dimension(t, p, q, [&](int64_t a, int64_t b) { return (b == p ? cp : cq)[a]; });
    }
  }
  // A non-finite kernel value makes pair distances NaN or infinite; their
  // dimensions map every example to 0 and the model would be silently wrong.
  int64_t bad = 0;
  for (const PivotPair& pp : map->pairs) bad += !std::isfinite(pp.dist);
  if (bad != 0)
    Util::fail_non_finite(bad, map->pairs.size(), "kernel-map distances",
                          "the kernel has no finite value for some pairs of training examples");
  return {std::move(map), std::move(mapped)};
}

#define VOREL_KERNELMAP(L)                                                               \
  template std::pair<KernelMapPtr, DataSet> kernelmap<L>(bool, bool, const Kernel&, int, \
                                                         const DataSet&, const Arry<L>&);
VOREL_KERNELMAP(int32_t)
VOREL_KERNELMAP(double)
VOREL_KERNELMAP(Label)
#undef VOREL_KERNELMAP

}  // namespace Kernelmap
