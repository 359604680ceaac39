// Small in-memory sets and a literal, one-request-at-a-time reference map
// for the kernel-map tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support.hpp"
#include "transform/kernelmap.hpp"
#include "util/util_vocab.hpp"

namespace kmtest {

using Ex = testsupport::Example;

// Examples with ids in [1, f] in random order, some repeated, and values in
// [-2, 2] with zeros among them; the last one has no features.
inline std::vector<Ex> random_examples(int n, int f, int len, bool values, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<Ex> xs(n);
  for (int i = 0; i + 1 < n; ++i) {
    const int k = 1 + static_cast<int>(g() % (2 * len));
    for (int j = 0; j < k; ++j) {
      xs[i].ids.push_back(1 + static_cast<int32_t>(g() % f));
      if (values)
        xs[i].vals.push_back(g() % 7 == 0 ? 0.0f : static_cast<float>((g() % 4001) / 1000.0 - 2.0));
    }
  }
  return xs;
}

inline std::vector<float> row(const DataSet& s, int64_t j) {
  FloatView v = s.values.get(j);
  return {v.begin(), v.end()};
}

// The map as the construction describes it, every kernel value requested
// one at a time through the cache.
struct Reference {
  std::vector<PivotPair> pairs;
  std::vector<std::vector<float>> z;
};

inline Reference reference_map(bool by_distance, const Kernel& kernel, int d, const DataSet& s) {
  const int64_t n = s.ids.length();
  Kernelmap::KernelCache cache = Kernelmap::new_cache(n);
  Reference r;
  r.z.assign(n, std::vector<float>(d, 0.0f));
  auto k0 = [&](int64_t a, int64_t b) {
    return Kernelmap::compute_kernel(cache, kernel, a, b, s.ids.get(a),
                                     Kernelmap::or_empty(s.values, a), s.ids.get(b),
                                     Kernelmap::or_empty(s.values, b));
  };
  for (int t = 0; t < d; ++t) {
    Kernelmap::KernelFn k = [&](int64_t a, int64_t b) {
      double v = k0(a, b);
      for (int u = 0; u < t; ++u)
        v -= static_cast<double>(r.z[a][u]) * static_cast<double>(r.z[b][u]);
      return v;
    };
    auto [p, q] = by_distance ? Kernelmap::select_dist(n, k) : Kernelmap::select_uar(n, k);
    const double kpq = k(p, q), kqq = k(q, q), kpp = k(p, p);
    const double sq = std::fabs((kpp + kqq) - 2.0 * kpq);
    // A distance at the rounding level of the pair's kernel values is 0, and
    // so are the coordinates of its dimension.
    const double level = 0x1p-20 * (std::fabs(k0(p, p)) + std::fabs(k0(q, q)));
    const double zp = kpp - kpq, zq = kpq - kqq;
    const bool zero = sq <= level || zp * zp > sq * (kpp + level) || zq * zq > sq * (kqq + level);
    const double dist = zero ? 0.0 : std::sqrt(sq);
    r.pairs.push_back({p, q, dist});
    if (zero) continue;
    for (int64_t j = 0; j < n; ++j) {
      const double kq = k(j, q), kp = k(j, p);
      r.z[j][t] = static_cast<float>((1.0 / dist) * (kp - kq));
    }
  }
  return r;
}

inline std::vector<float> reference_apply(const KernelMap& map, const DataSet& ref,
                                          const DataSet& mref, IndexView ids, FloatView vals) {
  const int d = static_cast<int>(map.pairs.size());
  std::vector<float> z(d, 0.0f);
  for (int t = 0; t < d; ++t) {
    auto k = [&](int64_t x) {
      double v = Kernelmap::compute_kernel0(map.kernel, ids, vals, ref.ids.get(x),
                                            Kernelmap::or_empty(ref.values, x));
      FloatView zx = mref.values.get(x);
      for (int u = 0; u < t; ++u) v -= static_cast<double>(z[u]) * static_cast<double>(zx[u]);
      return v;
    };
    const PivotPair& pp = map.pairs[t];
    if (pp.dist == 0.0) continue;
    const double kq = k(pp.q), kp = k(pp.p);
    z[t] = static_cast<float>((1.0 / pp.dist) * (kp - kq));
  }
  return z;
}

class KernelmapTest : public ::testing::Test {
 protected:
  void SetUp() override { Util::reset_vocab(0); }
};

inline Kernel linear() { return Kernel{Kernel::Linear, 0.0}; }
inline Kernel poly(double deg) { return Kernel{Kernel::Poly, deg}; }
inline Kernel rbf(double w) { return Kernel{Kernel::Rbf, w}; }

}  // namespace kmtest
