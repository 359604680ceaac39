// Building and applying maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "test_kernelmap_support.hpp"

namespace {

using kmtest::Ex;
using kmtest::KernelmapTest;
using kmtest::row;
using testsupport::arry_of;
using testsupport::CaptureStderr;
using testsupport::failure_of;
using testsupport::implicit_set;

// Builds kernel maps from small training sets, applies them to further examples, and checks
// pivots, distances and coordinates against hand-worked or reference results. build() leaves
// choosing pivots by class off, so it can pass labels that are all 0, and returns the map with the
// mapped training set. Applying a map needs both of these and the original training set, whose
// examples the pivot numbers index. Pivot choice draws on the random generator, so the comparison
// with the reference reseeds before both runs, and the hand-worked case accepts either pivot
// order.
std::pair<KernelMapPtr, DataSet> build(const Kernel& k, int d, const DataSet& s,
                                       bool by_distance = false) {
  const Arry<int32_t> labels = Arry<int32_t>::make(s.ids.length(), 0);
  return Kernelmap::kernelmap(by_distance, false, k, d, s, labels);
}

// memcmp is stricter than == on floats: 0.0f and -0.0f differ here, while a NaN matches a NaN with
// the same bits. Sizes are compared first so that memcmp cannot read past a shorter b.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(KernelmapTest, TwoExamplesOneDimensionByHand) {
  // |x0|^2 = 5, x0.x1 = 2, |x1|^2 = 10: dist = sqrt(11).
  DataSet s = implicit_set({{{1, 2}, {1, 2}}, {{3, 2}, {3, 1}}});
  CaptureStderr err;
  auto [map, m] = build(kmtest::linear(), 1, s);
  EXPECT_EQ(err.text(), ".");
  ASSERT_EQ(map->pairs.size(), 1u);
  const PivotPair pp = map->pairs[0];
  // Pivots 0 and 1 may come in either order. Swapping them flips the sign of the coordinate, so
  // the sum is tested here and the sign is taken from p below.
  EXPECT_EQ(pp.p + pp.q, 1);
  EXPECT_EQ(pp.dist, std::sqrt(11.0));
  const double sign = pp.p == 0 ? 1.0 : -1.0;
  // A coordinate is (k(x,p) - k(x,q)) / dist. With p = 0, x0 gives 5 - 2 = 3 and x1 gives 2 - 10 =
  // -8. The equality is exact, so the expected value multiplies by the reciprocal in double and
  // narrows last; a direct division could round differently.
  EXPECT_EQ(row(m, 0)[0], static_cast<float>((1.0 / std::sqrt(11.0)) * (sign * 3.0)));
  EXPECT_EQ(row(m, 1)[0], static_cast<float>((1.0 / std::sqrt(11.0)) * (sign * -8.0)));
  EXPECT_EQ(m.num_features, 2);
  EXPECT_FALSE(m.bernoulli);
  EXPECT_EQ(std::vector<int32_t>(m.ids.get(1).begin(), m.ids.get(1).end()),
            std::vector<int32_t>{1});
}

// Every path of the evaluation (dense walks, sorted merges, each value
// mode) against the construction done one request at a time.
TEST_F(KernelmapTest, BuildAndApplyMatchTheLiteralConstruction) {
  struct Case {
    const char* what;
    Kernel kernel;
    int features, len;
    bool values, by_distance;
  } cases[] = {
      {"dense rbf values", kmtest::rbf(0.3), 30, 12, true, false},
      {"dense linear values", kmtest::linear(), 30, 12, true, false},
      {"dense poly names only", kmtest::poly(2.0), 30, 12, false, false},
      {"dense rbf names only, by distance", kmtest::rbf(0.1), 30, 12, false, true},
      {"sparse rbf values", kmtest::rbf(0.3), 5000, 4, true, false},
      {"sparse poly values, by distance", kmtest::poly(3.0), 5000, 4, true, true},
      {"sparse linear names only", kmtest::linear(), 5000, 4, false, false},
  };
  CaptureStderr quiet;
  uint64_t seed = 7;
  for (const Case& c : cases) {
    DataSet s = implicit_set(kmtest::random_examples(40, c.features, c.len, c.values, ++seed));
    // Dev examples are asked for with 20 more features than the training set, so they can hold ids
    // that no pivot has.
    DataSet dev =
        implicit_set(kmtest::random_examples(9, c.features + 20, c.len, c.values, ++seed));
    // The reference and the real build must draw the same random numbers to pick the same pivots,
    // so both start from this seed. A draw added between either seeding and its build would break
    // the match.
    Util::seed_rng(seed);
    kmtest::Reference ref = kmtest::reference_map(c.by_distance, c.kernel, 6, s);
    Util::seed_rng(seed);
    auto [map, m] = build(c.kernel, 6, s, c.by_distance);
    for (int t = 0; t < 6; ++t) {
      EXPECT_EQ(map->pairs[t].p, ref.pairs[t].p) << c.what;
      EXPECT_EQ(map->pairs[t].q, ref.pairs[t].q) << c.what;
      EXPECT_EQ(map->pairs[t].dist, ref.pairs[t].dist) << c.what;
    }
    for (int64_t j = 0; j < 40; ++j)
      EXPECT_TRUE(same_bits(row(m, j), ref.z[j])) << c.what << " example " << j;

    DataSet md = Kernelmap::applymap(*map, s, m, dev);
    // One applier serves all nine dev examples, so state left over from an earlier example would
    // show as a mismatch in a later one.
    Kernelmap::Applier one(*map, s, m);
    for (int64_t j = 0; j < 9; ++j) {
      IndexView ids = dev.ids.get(j);
      FloatView vals = Kernelmap::or_empty(dev.values, j);
      const std::vector<float> want = kmtest::reference_apply(*map, s, m, ids, vals);
      EXPECT_TRUE(same_bits(row(md, j), want)) << c.what << " dev example " << j;
      FloatView z = one.apply(ids, vals);
      EXPECT_TRUE(same_bits({z.begin(), z.end()}, want)) << c.what << " one example " << j;
      EXPECT_TRUE(same_bits(Kernelmap::applymap1(*map, s, m, ids, vals).second, want)) << c.what;
    }
  }
}

TEST_F(KernelmapTest, ProgressMarks) {
  DataSet s = implicit_set(kmtest::random_examples(6, 10, 3, true, 3));
  DataSet empty = implicit_set({});
  // The counts fit one dot per max(1, d / 20) dimensions in integer division: d = 30 has step 1
  // and 30 dots, d = 50 has step 2 and 25 dots.
  struct Case {
    int d;
    size_t dots;
  } cases[] = {{20, 20}, {40, 20}, {30, 30}, {50, 25}, {5, 5}, {0, 0}};
  for (const Case& c : cases) {
    CaptureStderr err;
    auto [map, m] = build(kmtest::rbf(0.5), c.d, s);
    DataSet me = Kernelmap::applymap(*map, s, m, empty);
    // Building writes dots alone; the colon and the second run of dots come from applymap, even
    // though it has no example to map. With d = 0 a single colon is left.
    EXPECT_EQ(err.text(), std::string(c.dots, '.') + ":" + std::string(c.dots, '.')) << c.d;
    EXPECT_EQ(me.num_features, c.d + 1);
    EXPECT_EQ(me.ids.length(), 0);
  }
}

TEST_F(KernelmapTest, MappedSetKeepsTaskWeightAndClasses) {
  DataSet s = implicit_set({{{4, 9}, {}}, {{9}, {}}, {{2}, {}}});
  s.task = arry_of<int32_t>({3, 1, 2});
  s.weight = {0.5f, 2.0f, 1.0f};
  s.num_classes = 4;
  CaptureStderr quiet;
  auto [map, m] = build(kmtest::poly(2.0), 3, s);
  EXPECT_EQ(m.task.get(0), 3);
  EXPECT_EQ(m.weight, s.weight);
  EXPECT_EQ(m.num_classes, 4);
  EXPECT_EQ(m.num_features, 4);
  for (int64_t j = 0; j < 3; ++j)
    EXPECT_EQ(std::vector<int32_t>(m.ids.get(j).begin(), m.ids.get(j).end()),
              (std::vector<int32_t>{1, 2, 3}));
  DataSet dev = implicit_set({{{7}, {}}});
  dev.weight = {3.0f};
  EXPECT_EQ(Kernelmap::applymap(*map, s, m, dev).weight, dev.weight);
}

TEST_F(KernelmapTest, CoincidingPivotsGiveZeroCoordinates) {
  // Only duplicates: every pair is at distance 0.
  DataSet s = implicit_set({{{1, 2}, {1, 1}}, {{2, 1}, {1, 1}}});
  CaptureStderr quiet;
  auto [map, m] = build(kmtest::rbf(1.0), 2, s);
  EXPECT_EQ(map->pairs[0].dist, 0.0);
  // Plain arithmetic would give 1/0 times 0, which is NaN. A pair at distance 0 must yield
  // coordinate 0 instead, both here and when a new example is mapped.
  for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(row(m, j), (std::vector<float>{0.0f, 0.0f}));
  std::vector<int32_t> ids{1};
  EXPECT_EQ(Kernelmap::applymap1(*map, s, m, ids, {}).second, (std::vector<float>{0.0f, 0.0f}));
}

// Far more dimensions than the training set has directions: once those are
// used up every residual distance is rounding, which counts as distance 0,
// so the coordinates stay finite in the training set and in mapped sets.
TEST_F(KernelmapTest, MoreDimensionsThanDistinctExamplesStayFinite) {
  const Kernel kernels[] = {kmtest::linear(), kmtest::poly(2.0), kmtest::rbf(0.5),
                            kmtest::rbf(0.05)};
  CaptureStderr quiet;
  uint64_t seed = 40;
  for (bool values : {false, true}) {
    for (const Kernel& k : kernels) {
      for (bool by_distance : {false, true}) {
        // Seven distinct examples, each three times.
        std::vector<Ex> xs = kmtest::random_examples(8, 12, 3, values, ++seed);
        xs.pop_back();
        const std::vector<Ex> once = xs;
        // The copies come from once because a vector's insert may not be given iterators into that
        // same vector. Two rounds turn 7 examples into 21.
        for (int r = 0; r < 2; ++r) xs.insert(xs.end(), once.begin(), once.end());
        DataSet s = implicit_set(xs);
        DataSet dev = implicit_set(kmtest::random_examples(5, 14, 3, values, ++seed));
        const int d = 400;
        auto [map, m] = build(k, d, s, by_distance);
        int used = 0;
        for (const PivotPair& pp : map->pairs) {
          ASSERT_TRUE(std::isfinite(pp.dist));
          used += pp.dist != 0.0;
        }
        SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(k.kind) << " values "
                                          << values << " by distance " << by_distance);
        // Farthest-point pairs may be two copies of one example.
        if (!by_distance) {
          EXPECT_GE(used, 1);
        }
        // Seven points differ in at most six independent directions, in the kernel's feature space
        // too. A pair with a nonzero distance uses one up, so at least 394 of the 400 pairs must
        // end at distance 0.
        EXPECT_LE(used, 6);
        for (int64_t j = 0; j < s.ids.length(); ++j)
          for (float z : row(m, j)) ASSERT_TRUE(std::isfinite(z)) << "example " << j;
        DataSet md = Kernelmap::applymap(*map, s, m, dev);
        for (int64_t j = 0; j < dev.ids.length(); ++j) {
          for (float z : row(md, j)) ASSERT_TRUE(std::isfinite(z)) << "dev example " << j;
          EXPECT_TRUE(same_bits(row(md, j), Kernelmap::applymap1(*map, s, m, dev.ids.get(j),
                                                                 Kernelmap::or_empty(dev.values, j))
                                                .second));
        }
      }
    }
  }
}

TEST_F(KernelmapTest, FeaturelessExampleAgainstPivots) {
  // No values: every pivot id counts 1, whatever its stored value.
  DataSet s = implicit_set({{{1, 2, 3}, {5, 5, 5}}, {{4}, {2}}});
  CaptureStderr quiet;
  auto [map, m] = build(kmtest::rbf(0.25), 1, s);
  const PivotPair pp = map->pairs[0];
  // The squared distance from the empty example to a pivot is the pivot's number of ids, 3 or 1,
  // so the kernel values are exp(-0.75) and exp(-0.25). The stored values would make the distances
  // 75 and 4.
  const double kp = std::exp(-((pp.p == 0 ? 3.0 : 1.0) * 0.25)),
               kq = std::exp(-((pp.q == 0 ? 3.0 : 1.0) * 0.25));
  EXPECT_EQ(Kernelmap::applymap1(*map, s, m, {}, {}).second[0],
            static_cast<float>((1.0 / pp.dist) * (kp - kq)));
}

TEST_F(KernelmapTest, RefusedSets) {
  // This set is also empty, so the message expected for it shows that the explicit check comes
  // before the check for two examples.
  DataSet explicit_set = implicit_set({});
  explicit_set.implicit = false;
  DataSet sampled = implicit_set({{{1}, {}}, {{2}, {}}});
  sampled.sampled = true;
  DataSet one = implicit_set({{{1}, {}}});
  const Arry<int32_t> same = arry_of<int32_t>({1, 1});
  CaptureStderr quiet;
  EXPECT_EQ(failure_of([&] { build(kmtest::linear(), 2, explicit_set); }),
            "cannot run kernelmap on explicit data");
  EXPECT_EQ(failure_of([&] { build(kmtest::linear(), 2, sampled); }),
            "cannot run kernelmap on sampled data");
  EXPECT_EQ(failure_of([&] { build(kmtest::linear(), 2, one); }),
            "cannot build a kernel map from fewer than two training examples");
  EXPECT_EQ(failure_of([&] {
              Kernelmap::kernelmap(false, true, kmtest::linear(), 2,
                                   implicit_set({{{1}, {}}, {{2}, {}}}), same);
            }),
            "cannot choose kernel-map pivots by class: every training example has the same label");
  sampled.sampled = false;
  auto [map, m] = build(kmtest::linear(), 1, sampled);
  EXPECT_EQ(failure_of([&] { Kernelmap::applymap(*map, sampled, m, explicit_set); }),
            "cannot run kernelmap on explicit data");
}

}  // namespace
