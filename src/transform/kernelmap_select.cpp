// Pivot selection: uniformly at random or by farthest-point search, with or
// without the condition that the two pivots carry different labels.
#include <limits>
#include <vector>

#include "transform/kernelmap.hpp"
#include "util/util_parallel.hpp"

namespace Kernelmap {

namespace {

// Candidates a thread scores at least: each costs a kernel request or three.
constexpr int64_t kScanGrain = 256;

bool same_label(int32_t a, int32_t b) { return a == b; }
bool same_label(double a, double b) { return a == b; }
bool same_label(const Label& a, const Label& b) {
  if (a.is_costs != b.is_costs) return false;
  if (!a.is_costs) return a.cls == b.cls;
  if (a.costs.size() != b.costs.size()) return false;
  for (size_t i = 0; i < a.costs.size(); ++i)
    if (!(a.costs[i] == b.costs[i])) return false;
  return true;
}

// Without a second label the draws would go on for ever.
template <class L>
void check_second_label(const Arry<L>& labels, int64_t n) {
  if (n <= 0) return;  // the first draw fails
  const L& first = labels.get(0);
  for (int64_t i = 1; i < n; ++i)
    if (!same_label(labels.get(i), first)) return;
  vorel::fail(
      "cannot choose kernel-map pivots by class: every training example has the same label");
}

// Draws p and lists the instances whose label differs from p's, ascending;
// draws again while there is none.
template <class L>
int64_t class_candidates(const Arry<L>& labels, int64_t n, std::vector<int64_t>& cand) {
  check_second_label(labels, n);
  for (;;) {
    const int64_t p = Util::rand_int(n);
    cand.clear();
    const L& lp = labels.get(p);
    for (int64_t i = 0; i < n; ++i)
      if (i != p && !same_label(labels.get(i), lp)) cand.push_back(i);
    if (!cand.empty()) return p;
  }
}

// The candidate of the highest score from x, the first of equal ones; a NaN
// never wins. The first candidate is scored here, so its requests come
// first (a kernel that caches by pair fills what the others only read);
// the others are scored on the threads and their scores folded in order,
// as one scan would.
template <class At, class Score>
int64_t farthest(int64_t m, At&& at, int64_t x, Score&& score) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  int64_t j0 = 0;
  while (j0 < m && at(j0) == x) ++j0;
  if (j0 == m) return -1;
  std::vector<double> s(static_cast<size_t>(m - j0));
  s[0] = score(at(j0));
  Util::parallel_ranges(m - j0 - 1, kScanGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t j = lo + 1; j < hi + 1; ++j) {
      const int64_t i = at(j0 + j);
      s[j] = i == x ? nan : score(i);
    }
  });
  int64_t best = -1;
  double best_score = -std::numeric_limits<double>::infinity();
  for (int64_t j = 0; j < m - j0; ++j)
    if (s[j] > best_score) {
      best = at(j0 + j);
      best_score = s[j];
    }
  return best;
}

}  // namespace

int64_t most_distant_point(int64_t n, const KernelFn& k, int64_t x) {
  return farthest(
      n, [](int64_t j) { return j; }, x,
      [&](int64_t i) {
        const double kix = k(i, x);
        const double kxx = k(x, x);
        const double kii = k(i, i);
        return (sqr(kii) + sqr(kxx)) - 2.0 * kix;
      });
}

int64_t most_distant_point_class(std::span<const int64_t> candidates, int64_t, const KernelFn& k,
                                 int64_t x) {
  return farthest(
      static_cast<int64_t>(candidates.size()), [&](int64_t j) { return candidates[j]; }, x,
      [&](int64_t i) {
        const double kix = k(i, x);
        const double kii = k(i, i);
        return kii - 2.0 * kix;
      });
}

Pair select_uar(int64_t n, const KernelFn&) {
  const int64_t p = Util::rand_int(n);
  const int64_t r = Util::rand_int(n - 1);
  return {p, r < p ? r : r + 1};
}

Pair select_dist(int64_t n, const KernelFn& k) {
  int64_t p = Util::rand_int(n);
  int64_t q = 0;
  for (int round = 0; round < 4; ++round) {
    q = most_distant_point(n, k, p);
    p = most_distant_point(n, k, q);
  }
  return {p, q};
}

template <class L>
Pair select_uar_class(const Arry<L>& labels, int64_t n, const KernelFn&) {
  std::vector<int64_t> cand;
  const int64_t p = class_candidates(labels, n, cand);
  return {p, cand[Util::rand_int(static_cast<int64_t>(cand.size()))]};
}

template <class L>
Pair select_dist_class(const Arry<L>& labels, int64_t n, const KernelFn& k) {
  std::vector<int64_t> cand;
  const int64_t p = class_candidates(labels, n, cand);
  return {p, most_distant_point_class(cand, 0, k, p)};
}

#define VOREL_SELECT(L)                                                        \
  template Pair select_uar_class<L>(const Arry<L>&, int64_t, const KernelFn&); \
  template Pair select_dist_class<L>(const Arry<L>&, int64_t, const KernelFn&);
VOREL_SELECT(int32_t)
VOREL_SELECT(double)
VOREL_SELECT(Label)
#undef VOREL_SELECT

}  // namespace Kernelmap
