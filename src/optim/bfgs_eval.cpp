// Class-score tables and the evaluation functions that read them.
#include <cmath>
#include <limits>

#include "optim/bfgs_internal.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"

namespace Bfgs {

// Holds one row of class scores per example in chunks of rows, and reduces such tables to
// predicted classes, a weighted error and an average log-likelihood. The evaluation functions work
// in two passes: threads write each example's term into its own slot of one shared scratch table,
// then a serial loop adds the slots in example order, so the rounding does not depend on how the
// work was split. Because that scratch is shared, one evaluation has to finish before the next
// begins.
ClassScores::ClassScores(int64_t n, int k) : n_(n), k_(k) {
  if (n < 0 || k < 0) throw vorel::InvalidArgument("ClassScores");
  int64_t c = (n + chunk_rows - 1) >> chunk_shift;
  chunks_.resize(c);
  for (int64_t j = 0; j < c; ++j) {
    int64_t rows = j < c - 1 ? chunk_rows : n - (j << chunk_shift);
    chunks_[j].assign(static_cast<size_t>(rows * k), 0.0);
  }
}

void ClassScores::fill(double v) {
  for (auto& ch : chunks_) std::fill(ch.begin(), ch.end(), v);
}

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

constexpr int64_t kGrain = 1024;

// Per-example terms computed on the threads; the sums over them are taken
// in example order. use: 0 takes no part, 1 the second sum only, 2 both.
struct Terms {
  std::vector<double> a, b;
  std::vector<uint8_t> use;
};

// The table only grows, so slots can still hold values from an earlier call. Callers must
// therefore set use for each of their n examples before summing.
Terms& terms_of(int64_t n) {
  static Terms t;
  if (static_cast<int64_t>(t.a.size()) < n) {
    t.a.resize(n);
    t.b.resize(n);
    t.use.resize(n);
  }
  return t;
}

}  // namespace

// Gives minus infinity when no cost is finite, which callers can compare against without a special
// case.
double max_finite_cost(std::span<const double> k) {
  double m = -inf;
  for (double c : k)
    if (c < inf && c > m) m = c;
  return m;
}

// An infinite cost forbids a class, and the strict comparison leaves ties with the lowest index.
// With costs {inf, 2, 5} and scores {9, 1, 1}, class 0 is skipped and class 1 is returned.
int best_allowed_class(const Label& l, std::span<const double> s, int none) {
  const int L = static_cast<int>(s.size());
  if (!l.is_costs) {
    int best = 0;
    for (int i = 1; i < L; ++i)
      if (s[i] > s[best]) best = i;
    return best;
  }
  const int n = std::min(L, static_cast<int>(l.costs.size()));
  int best = -1;
  for (int i = 0; i < n; ++i) {
    if (!(l.costs[i] < inf)) continue;
    if (best == -1 || s[i] > s[best]) best = i;
  }
  return best == -1 ? none : best;
}

int classify_by_wtx(const Label& l, std::span<const double> s) {
  return best_allowed_class(l, s, -1);
}

// Cost labels weigh the predicted class's cost against the worst finite one: costs {0, 1, 4},
// prediction 1 and weight 2 add 2 to E and 8 to D. A correctly predicted class label adds its
// weight to D alone.
double compute_error_by_wtx(const FloatVec& wts, const ClassScores& S, const Labels& labels) {
  const int64_t n = S.length();
  if (n == 0) return 0.0;
  if (S.width() <= 1) return 0.0;
  Terms& t = terms_of(n);
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      double w = wts.empty() ? 1.0 : static_cast<double>(wts[i]);
      const Label& l = labels[i];
      int p = classify_by_wtx(l, S[i]);
      t.use[i] = 0;
      if (!l.is_costs) {
        t.a[i] = w;
        t.b[i] = w;
        t.use[i] = p != l.cls ? 2 : 1;
      } else if (p >= 0) {
        // A cost vector that allows no scored class has no prediction and no
        // worst cost: it counts in neither sum.
        t.a[i] = w * l.costs[p];
        t.b[i] = w * max_finite_cost(l.costs);
        t.use[i] = 2;
      }
    }
  });
  double E = 0.0, D = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (t.use[i] == 2) E += t.a[i];
    if (t.use[i] >= 1) D += t.b[i];
  }
  return E / D;
}

// Needs at least one example, since the class count is read from row 0. Labels outside the scored
// classes add nothing but still count in the divisor.
double compute_ppx_by_wtx_normalised(const ClassScores& S, const Labels& labels,
                                     const ClassScores& z) {
  const int64_t n = S.length();
  const int K0 = static_cast<int>(S[0].size());
  Terms& t = terms_of(n);
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      const int y = labels[i].cls;
      t.use[i] = y < K0;
      if (y < K0) t.a[i] = S[i][y] - z[i][0];
    }
  });
  double A = 0.0;
  for (int64_t i = 0; i < n; ++i)
    if (t.use[i]) A += t.a[i];
  return A / static_cast<double>(n);
}

double compute_ppx_by_wtx(const FloatVec&, const ClassScores& S, const Labels& labels) {
  const int64_t n = S.length();
  // No examples: no likelihood to average, as in the two-class measures.
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const int K0 = static_cast<int>(S[0].size());
  if (K0 <= 1) {
    double Z = Util::log_zero;
    for (int64_t i = 0; i < n; ++i) Z = Util::addLog(Z, S[i][0]);
    return Z - static_cast<double>(n);
  }
  Terms& t = terms_of(n);
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      auto s = S[i];
      double z = Util::log_zero;
      for (int c = 0; c < K0; ++c) z = Util::addLog(z, s[c]);
      const Label& l = labels[i];
      t.use[i] = 1;
      if (!l.is_costs) {
        if (l.cls < K0)
          t.a[i] = s[l.cls] - z;
        else
          t.use[i] = 0;
      } else {
        // Each allowed class's score is weighted by its saving over the worst finite cost: costs
        // {0, inf, 2} give M = 2 and a sum of 2 * s[0].
        double M = max_finite_cost(l.costs);
        int lim = std::min(K0, static_cast<int>(l.costs.size()));
        double sum = 0.0;
        for (int j = 0; j < lim; ++j)
          if (l.costs[j] < inf) sum += (M - l.costs[j]) * s[j];
        t.a[i] = sum - z;
      }
    }
  });
  double A = 0.0;
  for (int64_t i = 0; i < n; ++i)
    if (t.use[i]) A += t.a[i];
  return A / static_cast<double>(n);
}

}  // namespace Bfgs
