// Pivot selection: the draws, the farthest-point scans, the class condition.
#include <gtest/gtest.h>

#include <limits>

#include "test_kernelmap_support.hpp"
#include "util/util_parallel.hpp"

namespace {

using testsupport::arry_of;
using testsupport::failure_of;

const Kernelmap::KernelFn unused_k = [](int64_t, int64_t) -> double {
  ADD_FAILURE() << "kernel requested";
  return 0.0;
};

TEST(KernelmapSelect, UniformPairIsTwoDistinctDraws) {
  int seen[2] = {0, 0};
  for (uint64_t seed = 1; seed <= 64; ++seed) {
    Util::seed_rng(seed);
    const int64_t p = Util::rand_int(2);
    const int64_t r = Util::rand_int(1);
    const int64_t after = Util::rand_int(1 << 30);
    Util::seed_rng(seed);
    auto [a, b] = Kernelmap::select_uar(2, unused_k);
    EXPECT_EQ(a, p);
    EXPECT_EQ(b, r < p ? r : r + 1);
    EXPECT_EQ(Util::rand_int(1 << 30), after);
    ++seen[a];
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_NE(failure_of([] { Kernelmap::select_uar(1, unused_k); }), "<no failure>");
}

TEST(KernelmapSelect, ClassPairDrawsAmongOtherLabels) {
  const Arry<int32_t> labels = arry_of<int32_t>({0, 0, 1});
  for (uint64_t seed = 1; seed <= 32; ++seed) {
    Util::seed_rng(seed);
    const int64_t p = Util::rand_int(3);
    const int64_t r = Util::rand_int(p == 2 ? 2 : 1);
    const int64_t after = Util::rand_int(1 << 30);
    Util::seed_rng(seed);
    auto [a, b] = Kernelmap::select_uar_class(labels, 3, unused_k);
    EXPECT_EQ(a, p);
    EXPECT_EQ(b, p == 2 ? r : 2);
    EXPECT_EQ(Util::rand_int(1 << 30), after);
  }
}

TEST(KernelmapSelect, LabelsCompareByValue) {
  const double costs_a[] = {0.0, 1.0}, costs_b[] = {0.0, 1.0}, costs_c[] = {1.0, 0.0};
  const Arry<Label> same = arry_of<Label>({Label::Class(3), Label::Class(3)});
  const Arry<Label> same_costs = arry_of<Label>({Label::Costs(costs_a), Label::Costs(costs_b)});
  const Arry<double> halves = arry_of<double>({0.5, 0.5, 0.5});
  const std::string none =
      "cannot choose kernel-map pivots by class: every training example has the same label";
  EXPECT_EQ(failure_of([&] { Kernelmap::select_uar_class(same, 2, unused_k); }), none);
  EXPECT_EQ(failure_of([&] { Kernelmap::select_dist_class(same_costs, 2, unused_k); }), none);
  EXPECT_EQ(failure_of([&] { Kernelmap::select_uar_class(halves, 3, unused_k); }), none);
  const Arry<Label> differ = arry_of<Label>({Label::Costs(costs_a), Label::Costs(costs_c)});
  auto [p, q] = Kernelmap::select_uar_class(differ, 2, unused_k);
  EXPECT_EQ(p + q, 1);
  // Fewer labels than examples: read past the end.
  EXPECT_EQ(failure_of([&] { Kernelmap::select_uar_class(arry_of<int32_t>({0}), 2, unused_k); }),
            "index out of bounds");
}

// k over points on a line, k(a, b) = x_a * x_b, counting requests.
struct LineKernel {
  std::vector<double> x;
  std::vector<std::pair<int64_t, int64_t>> asked;
  Kernelmap::KernelFn fn() {
    return [this](int64_t a, int64_t b) {
      asked.emplace_back(a, b);
      return x[a] * x[b];
    };
  }
};

TEST(KernelmapSelect, FarthestPointScoresSquareTheDiagonal) {
  // Scores from x = 0 (k(0,0) = 1): i=1: 1 + 1 - 2 = 0; i=2: 16 + 1 - 4 = 13;
  // i=3: 16 + 1 + 4 = 21, the best.
  LineKernel lk{{1.0, 1.0, 2.0, -2.0}, {}};
  EXPECT_EQ(Kernelmap::most_distant_point(4, lk.fn(), 0), 3);
  const std::vector<std::pair<int64_t, int64_t>> order{{1, 0}, {0, 0}, {1, 1}, {2, 0}, {0, 0},
                                                       {2, 2}, {3, 0}, {0, 0}, {3, 3}};
  EXPECT_EQ(lk.asked, order);
  // Ties go to the lowest instance; a NaN never wins.
  LineKernel ties{{1.0, 2.0, 2.0}, {}};
  EXPECT_EQ(Kernelmap::most_distant_point(3, ties.fn(), 0), 1);
  LineKernel nan{{std::numeric_limits<double>::quiet_NaN(), 1.0}, {}};
  EXPECT_EQ(Kernelmap::most_distant_point(2, nan.fn(), 1), -1);
  EXPECT_EQ(Kernelmap::most_distant_point(1, nan.fn(), 0), -1);
  // The class variant leaves out k(x, x) and does not square k(i, i).
  LineKernel cls{{1.0, 3.0, -1.0}, {}};
  const int64_t cand[] = {1, 2};
  // i=1: 9 - 6 = 3; i=2: 1 + 2 = 3: the first stays.
  EXPECT_EQ(Kernelmap::most_distant_point_class(cand, 0, cls.fn(), 0), 1);
  EXPECT_EQ(cls.asked, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}, {1, 1}, {2, 0}, {2, 2}}));
}

TEST(KernelmapSelect, ScansSpreadOverThreadsKeepTheFirstBest) {
  // Scores v[i] (k(i, i) = 0, k(i, x) = -v[i] / 2): the highest is met in
  // several threads' ranges, and at x itself, ahead of the others.
  const int64_t n = 3000, x = 40;
  std::vector<double> v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 7);
  v[1] = std::numeric_limits<double>::quiet_NaN();
  v[x] = 9.0;
  for (int64_t i : {1900, 2500, 2999}) v[i] = 9.0;
  const Kernelmap::KernelFn k = [&](int64_t a, int64_t b) {
    return a == b ? 0.0 : -v[a == x ? b : a] / 2.0;
  };
  Util::ThreadLimit team(7);
  EXPECT_EQ(Kernelmap::most_distant_point(n, k, x), 1900);
  std::vector<int64_t> cand;
  for (int64_t i = n - 1; i >= 0; i -= 2) cand.push_back(i);
  // Candidates in their own order: 2999 is listed first.
  EXPECT_EQ(Kernelmap::most_distant_point_class(cand, 0, k, x), 2999);
  v[2999] = 5.0;
  EXPECT_EQ(Kernelmap::most_distant_point_class(cand, 0, k, x), 2995);
  // Only NaN and x itself: none.
  std::fill(v.begin(), v.end(), std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(Kernelmap::most_distant_point(n, k, x), -1);
}

}  // namespace
