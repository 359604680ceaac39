// Normalisation of feature values and feature selection on training sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/data_select.hpp"
#include "support.hpp"
#include "util/util_core.hpp"

using testsupport::failure_of;

namespace {

using testsupport::Example;
using testsupport::explicit_set;
using testsupport::implicit_set;

std::vector<int32_t> ids_of(const DataSet& s, int64_t n) {
  IndexView v = s.ids.get(n);
  return {v.begin(), v.end()};
}
std::vector<float> vals_of(const DataSet& s, int64_t n) {
  FloatView v = s.values.get(n);
  return {v.begin(), v.end()};
}

Arry<int32_t> classes(const std::vector<int32_t>& c) { return testsupport::arry_of(c); }

// ---- normalisation of one example ----

TEST(NormData1, ScalesEachExample) {
  // Positions without a stored value weigh 1.0 and are scaled too; a zero
  // norm leaves the values as they are.
  struct Case {
    int kind;
    std::vector<int32_t> ids;
    std::vector<float> in, out;
  } cases[] = {
      {1, {7, 7}, {3, -1}, {0.75f, -0.25f}},
      {2, {7, 7}, {3, 4}, {0.6f, 0.8f}},
      {2, {7, 7}, {0, 0}, {0, 0}},
      {1, {7, 7}, {0, 0}, {0, 0}},
      {1, {1, 2, 3, 4}, {}, std::vector<float>(4, 0.25f)},
      {2, {1, 2, 3, 4}, {}, std::vector<float>(4, 0.5f)},
      {2, {}, {}, {}},
      {1, {1, 2}, {3}, {0.75f, 0.25f}},
  };
  for (const auto& c : cases) {
    IndexView iv = Util::store_ids(c.ids);
    FloatView v = Util::store_values(c.in);
    FloatView r = Data::norm_data1(c.kind, iv, v);
    const std::string what = "kind " + std::to_string(c.kind) + ", " +
                             std::to_string(c.ids.size()) + " ids, " + std::to_string(c.in.size()) +
                             " values";
    // A full set of stored values is scaled in place.
    if (!c.in.empty() && c.in.size() == c.ids.size()) {
      EXPECT_EQ(r.data(), v.data()) << what;
    }
    EXPECT_EQ(std::vector<float>(r.begin(), r.end()), c.out) << what;
  }
}

// ---- normalisation of a data set ----

TEST(NormData, NormalisesEveryExampleAndStoresOneValuePerId) {
  DataSet s = implicit_set({{{1, 2}, {3, -1}}, {{3}, {0}}, {}, {{4, 5}, {0.25f, 0.25f}}});
  Data::norm_data(1, s);
  EXPECT_FALSE(s.bernoulli);
  EXPECT_EQ(vals_of(s, 0), (std::vector<float>{0.75f, -0.25f}));
  EXPECT_EQ(vals_of(s, 1), (std::vector<float>{0.0f}));  // only zero values: stays 0
  EXPECT_TRUE(vals_of(s, 2).empty());
  EXPECT_EQ(vals_of(s, 3), (std::vector<float>{0.5f, 0.5f}));
}

TEST(NormData, BernoulliSetGetsStoredValues) {
  DataSet s = implicit_set({{{1, 2, 3, 4}}, {}, {{9}}});
  Data::norm_data(2, s);
  EXPECT_FALSE(s.bernoulli);
  ASSERT_EQ(s.values.length(), 3);
  EXPECT_EQ(vals_of(s, 0), std::vector<float>(4, 0.5f));
  EXPECT_TRUE(vals_of(s, 1).empty());
  EXPECT_EQ(vals_of(s, 2), std::vector<float>{1.0f});
}

TEST(NormData, SharedExampleStorageIsNotNormalisedTwice) {
  // Two sets holding views of the same stored example (as a filespec load
  // may): normalising one must not change the other's values.
  DataSet a = implicit_set({{{1, 2}, {3, 1}}});
  DataSet b;
  b.bernoulli = false;
  b.ids = a.ids.copy();
  b.values = a.values.copy();
  Data::norm_data(1, a);
  Data::norm_data(1, b);
  EXPECT_EQ(vals_of(a, 0), (std::vector<float>{0.75f, 0.25f}));
  EXPECT_EQ(vals_of(b, 0), (std::vector<float>{0.75f, 0.25f}));
}

TEST(NormData, ExplicitSetIsRefused) {
  DataSet s = explicit_set({{{{1}}, {{2}}}});
  EXPECT_EQ(failure_of([&] { Data::norm_data(1, s); }),
            "normalisation (-norm1, -norm2) is not available for explicit data");
}

// ---- filtering ----

TEST(Filter, KeepsOrderAndValuesOfTheRemainingIds) {
  // 9 does not occur in the example and has no effect. Both copies of 2 go, and the values are
  // picked by position, so 10 and 30 stay with ids 1 and 3.
  Data::RemovalSet rm{2, 9};
  IndexView ids = Util::store_ids(std::vector<int32_t>{1, 2, 3, 2});
  FloatView v = Util::store_values(std::vector<float>{10, 20, 30, 40});
  auto [ni, nv] = Data::filter(rm, ids, v);
  EXPECT_EQ(std::vector<int32_t>(ni.begin(), ni.end()), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(std::vector<float>(nv.begin(), nv.end()), (std::vector<float>{10, 30}));
  // The example's own storage is left alone.
  EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), (std::vector<int32_t>{1, 2, 3, 2}));

  auto [bi, bv] = Data::filter(rm, ids, Util::empty_ba);
  EXPECT_EQ(bi.size(), 2u);
  EXPECT_TRUE(bv.empty());

  IndexView keep = Util::store_ids(std::vector<int32_t>{1, 3});
  auto [si, sv] = Data::filter(rm, keep, v);
  EXPECT_EQ(si.data(), keep.data());  // nothing removed: the same vectors
  EXPECT_EQ(sv.data(), v.data());
}

// ---- frequency removal ----

TEST(FselectByFcount, RemovesFeaturesInFewerThanKVectors) {
  // 1 in one example (three times), 2 in two examples, 3 in three.
  DataSet s = implicit_set({{{1, 1, 1, 2, 3}, {1, 2, 3, 4, 5}}, {{2, 3}, {6, 7}}, {{3}, {8}}});
  Data::fselect_by_fcount(2, s);
  EXPECT_EQ(ids_of(s, 0), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(vals_of(s, 0), (std::vector<float>{4, 5}));
  EXPECT_EQ(ids_of(s, 1), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(vals_of(s, 1), (std::vector<float>{6, 7}));
  EXPECT_EQ(ids_of(s, 2), (std::vector<int32_t>{3}));
  EXPECT_EQ(s.num_features, 4);  // unchanged

  DataSet b = implicit_set({{{1, 1, 1, 2}}, {{2}}});
  Data::fselect_by_fcount(2, b);
  EXPECT_EQ(ids_of(b, 0), (std::vector<int32_t>{2}));
  EXPECT_EQ(b.values.length(), 0);
}

TEST(FselectByFcount, ExplicitLayoutCountsClassVectors) {
  // Feature 5 appears in two class vectors of one example: count 2.
  // Feature 6 appears once.
  DataSet s = explicit_set({{{{5, 6}}, {{5}}}, {{}, {}}});
  Data::fselect_by_fcount(2, s);
  auto row = s.class_ids.get(0);
  EXPECT_EQ(std::vector<int32_t>(row[0].begin(), row[0].end()), std::vector<int32_t>{5});
  EXPECT_EQ(std::vector<int32_t>(row[1].begin(), row[1].end()), std::vector<int32_t>{5});

  // With stored values, each class vector keeps the values of its kept ids.
  DataSet v = explicit_set({{{{6, 5}, {2.5f, 1.5f}}, {{5}, {4}}}, {{}, {}}});
  Data::fselect_by_fcount(2, v);
  auto vrow = v.class_values.get(0);
  EXPECT_EQ(std::vector<float>(vrow[0].begin(), vrow[0].end()), std::vector<float>{1.5f});
  EXPECT_EQ(std::vector<float>(vrow[1].begin(), vrow[1].end()), std::vector<float>{4});
}

// ---- bi-normal separation ----

TEST(FselectByBns, KeepsTheBestSeparatingFeatures) {
  // Feature 1 marks class 1 exactly; feature 2 occurs everywhere; feature 3
  // in half of each class.
  DataSet s = implicit_set({{{1, 2, 3}}, {{1, 2}}, {{2, 3}}, {{2}}});
  Data::fselect_by_bns(1, s, classes({1, 1, 0, 0}));
  for (int64_t n = 0; n < 4; ++n)
    for (int32_t f : ids_of(s, n)) EXPECT_EQ(f, 1) << "example " << n;
  EXPECT_EQ(ids_of(s, 0), std::vector<int32_t>{1});
}

TEST(FselectByBns, ScoreSumsTheTermsOfEveryClass) {
  // Scores worked out by hand: 4 (4.18), 2 (3.34), 1 (3.33), 3 (2.90).
  // Any single class's term alone ranks the features differently.
  const std::vector<Example> ex = {{{2, 3}}, {{2, 3}}, {{2}}, {{2, 4}}, {{4}}, {{1}}};
  const std::vector<int32_t> cls = {0, 0, 0, 1, 1, 2};
  struct Case {
    int k;
    std::vector<int32_t> kept;
  } cases[] = {{2, {2, 4}}, {3, {1, 2, 4}}};
  for (const auto& c : cases) {
    DataSet s = implicit_set(ex);
    Data::fselect_by_bns(c.k, s, classes(cls));
    std::vector<int32_t> seen;
    for (int64_t n = 0; n < 6; ++n)
      for (int32_t f : ids_of(s, n)) seen.push_back(f);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, c.kept) << "k = " << c.k;
  }
}

TEST(FselectByBns, EqualScoresRankTheHigherIdFirst) {
  // 4 and 7 occur in the same examples, so their scores are equal.
  DataSet s = implicit_set({{{4, 7}}, {{4, 7}}, {}});
  Data::fselect_by_bns(1, s, classes({0, 1, 1}));
  EXPECT_EQ(ids_of(s, 0), std::vector<int32_t>{7});
  EXPECT_EQ(ids_of(s, 1), std::vector<int32_t>{7});
}

TEST(FselectByBns, KAtLeastTheFeatureCountRemovesNothing) {
  DataSet s = implicit_set({{{1, 2}}, {{3}}});
  IndexView before = s.ids.get(0);
  Data::fselect_by_bns(10, s, classes({0, 1}));
  EXPECT_EQ(s.ids.get(0).data(), before.data());
  EXPECT_EQ(ids_of(s, 1), std::vector<int32_t>{3});
}

TEST(FselectByBns, ExplicitRateAboveOneFails) {
  // One example of class 0 whose three class vectors all hold feature 1:
  // k_fc = 3 with n_c = 1 gives p1 = 3.5 / 2.
  DataSet s = explicit_set({{{{1}}, {{1}}, {{1}}}});
  EXPECT_EQ(failure_of([&] { Data::fselect_by_bns(1, s, classes({0})); }),
            "erfinv: invalid argument -- 2.5");
}

// ---- inverse error function ----

TEST(Erfinv, ApproximatesTheInverseOfErf) {
  // Zero and the sign symmetry are compared exactly, the other finite results only to a tolerance,
  // because the function is an approximation.
  EXPECT_EQ(Data::erfinv(0.0), 0.0);
  EXPECT_NEAR(Data::erfinv(0.5), 0.4769, 1e-3);
  EXPECT_EQ(Data::erfinv(-0.5), -Data::erfinv(0.5));
  EXPECT_EQ(Data::erfinv(-0.9), -Data::erfinv(0.9));
  // Passing the result back through erf must return y. 0.7 and 0.7000001 are close neighbours, so
  // a jump between them larger than the tolerance would show.
  for (double y : {-0.999, -0.9, -0.7, -0.3, 0.1, 0.7, 0.7000001, 0.95, 0.999999})
    EXPECT_NEAR(std::erf(Data::erfinv(y)), y, 1e-5) << y;
  EXPECT_EQ(Data::erfinv(1.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Data::erfinv(-1.0), -std::numeric_limits<double>::infinity());
}

// NaN compares false with every bound, so the range check must refuse whatever is not inside
// instead of looking for values outside. The message shows a whole number with a bare point, as in
// "2.".
TEST(Erfinv, OutsideMinusOneToOneFails) {
  struct Case {
    double y;
    const char* msg;
  } cases[] = {
      {1.5, "erfinv: invalid argument -- 1.5"},
      {2.0, "erfinv: invalid argument -- 2."},
      {-3.0, "erfinv: invalid argument -- -3."},
      {1.0000001, "erfinv: invalid argument -- 1.0000001"},
      {std::numeric_limits<double>::quiet_NaN(), "erfinv: invalid argument -- nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of([&] { Data::erfinv(c.y); }), c.msg);
}

TEST(NormalCdfInverse, IsTheNormalQuantile) {
  EXPECT_EQ(Data::normal_cdf_inverse(0.5), 0.0);
  // Within the erfinv approximation of the tabulated quantiles.
  EXPECT_NEAR(Data::normal_cdf_inverse(0.975), 1.959964, 2e-3);
  EXPECT_NEAR(Data::normal_cdf_inverse(0.1), -1.281552, 2e-3);
  EXPECT_EQ(Data::normal_cdf_inverse(1.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(failure_of([] { Data::normal_cdf_inverse(1.25); }), "erfinv: invalid argument -- 1.5");
}

TEST(Erf, MatchesKnownValuesAndIsOdd) {
  struct Case {
    double x, erf;
  } cases[] = {
      {0.0, 0.0},          {0.1, 0.1124629160}, {0.5, 0.5204998778}, {1.0, 0.8427007929},
      {1.5, 0.9661051465}, {2.0, 0.9953222650}, {3.0, 0.9999779095}, {6.0, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(Data::erf(c.x), c.erf, 3e-7) << c.x;
    EXPECT_EQ(Data::erf(-c.x), -Data::erf(c.x)) << c.x;
  }
  EXPECT_EQ(Data::erf(0.0), 0.0);
  EXPECT_EQ(Data::erf(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(Data::erf(-std::numeric_limits<double>::infinity()), -1.0);
}

TEST(Erf, NotANumberFails) {
  EXPECT_EQ(failure_of([] { Data::erf(std::numeric_limits<double>::quiet_NaN()); }),
            "erf given an invalid argument");
}

}  // namespace
