// The inverted index, the two-level tables, the active map and the
// projection onto it.
#include <gtest/gtest.h>

#include <vector>

#include "test_abffs_fixture.hpp"

using namespace abffs_test;

namespace {

// Checks the selection's lookup structures on inputs small enough to work out by hand. The index
// is built from a data set's ids, the tables are filled and emptied entry by entry, and the
// projection needs an active map filled beforehand. Sequences are compared in order, so a change
// in iteration or numbering order fails here even when the elements are the same.
TEST(AbffsIndex, ListsHoldEachExampleOnceAndCountsKeepRepeats) {
  DataSet d = set_of({{0, {3, 3, 1}}, {0, {1}}, {0, {}}, {0, {3}}}, 4, 2);
  Abffs::FeatureExamples fe(d.ids);
  EXPECT_EQ(fe.num_ids(), 4);
  EXPECT_EQ(std::vector<int32_t>(fe.of(1).begin(), fe.of(1).end()), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(std::vector<int32_t>(fe.of(3).begin(), fe.of(3).end()), (std::vector<int32_t>{0, 3}));
  EXPECT_TRUE(fe.of(0).empty());
  EXPECT_TRUE(fe.of(2).empty());
  // Id 9 lies past the index's 4 ids and must read as empty, with a count of 0, instead of
  // failing.
  EXPECT_TRUE(fe.of(9).empty());
  EXPECT_EQ(fe.count(3), 3);  // twice in example 0, once in example 3
  EXPECT_EQ(fe.count(1), 2);
  EXPECT_EQ(fe.count(9), 0);
  EXPECT_TRUE(fe.contains(3, 3));
  EXPECT_FALSE(fe.contains(3, 1));
}

TEST(AbffsIndex, BinSearchAcrossTheLinearScanCutOff) {
  for (int n = 0; n <= 12; ++n) {
    std::vector<int32_t> a;
    for (int i = 0; i < n; ++i) a.push_back(2 * i + 1);  // odd numbers only
    // For n = 3 the array is {1, 3, 5} and x runs from 0 to 7, so values below, between and above
    // the elements are tried. 7 is odd but past the end, hence the second condition.
    for (int x = 0; x <= 2 * n + 1; ++x)
      EXPECT_EQ(Abffs::bin_search(a, x), x % 2 == 1 && x < 2 * n) << "n=" << n << " x=" << x;
  }
}

TEST(AbffsTables, EntriesInArrivalOrderAcrossClasses) {
  Abffs::Table2<int> t;
  Abffs::addToCurrent(t, 2, 7, 0);
  Abffs::addToCurrent(t, 0, 9, 1);
  Abffs::addToCurrent(t, 2, 3, 2);
  Abffs::addToCurrent(t, 0, 4, 3);
  Abffs::addToCurrent(t, 2, 7, 4);  // a new value keeps the entry's place
  std::vector<std::pair<int, int>> seen;
  Abffs::iter2(
      [&](std::pair<int32_t, int32_t> cf, int v) {
        // Class and feature are packed into one number: (2, 7) becomes 207 and (0, 9) becomes 9.
        seen.push_back({cf.first * 100 + cf.second, v});
      },
      t);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{207, 4}, {9, 1}, {203, 2}, {4, 3}}));

  Abffs::remFromCurrent(t, 2, 7);
  Abffs::remFromCurrent(t, 5, 1);  // no table for class 5: nothing happens
  EXPECT_FALSE(Abffs::mem2(t, {2, 7}));
  EXPECT_FALSE(Abffs::mem2(t, {5, 1}));
  EXPECT_TRUE(Abffs::mem2(t, {2, 3}));
  // The size counts entries, not classes: (0, 9), (2, 3) and (0, 4) are left.
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(Abffs::find2(t, 0, 4), 3);
  EXPECT_EQ(testsupport::failure_of([&] { Abffs::find2(t, 2, 7); }), "Not_found");
  // A class without a table fails just like a missing feature in an existing one.
  EXPECT_EQ(testsupport::failure_of([&] { Abffs::find2(t, 6, 7); }), "Not_found");
  Abffs::addToCurrent(t, 2, 7, 5);  // entered again: now the last
  seen.clear();
  Abffs::iter2(
      [&](std::pair<int32_t, int32_t> cf, int v) {
        seen.push_back({cf.first * 100 + cf.second, v});
      },
      t);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{9, 1}, {203, 2}, {4, 3}, {207, 5}}));
}

TEST(AbffsProjection, ActiveIdsRenumberedLaterValuesWinRestDropped) {
  Abffs::ActiveMap map(10);
  // Id 0 is active from the start as number 0, so the first id added gets 1.
  EXPECT_EQ(map.find(0), 0);
  EXPECT_EQ(map.add(7), 1);
  EXPECT_EQ(map.add(3), 2);
  EXPECT_EQ(map.find(5), -1);
  EXPECT_EQ(map.find(12), -1);  // beyond the limit: never active
  EXPECT_EQ(testsupport::failure_of([&] { map.add(10); }), "ActiveMap.add");
  // Adding an id twice is refused. The map still holds 0, 7 as 1 and 3 as 2, which the projections
  // below rely on.
  EXPECT_EQ(testsupport::failure_of([&] { map.add(7); }), "ActiveMap.add");

  DataSet d =
      set_of({{0, {3, 5, 7, 3}, {0.5f, 2.0f, 4.0f, 8.0f}}, {1, {5}, {1.0f}}, {0, {7, 3}, {2.0f}}},
             10, 2, false);
  d.weight = {1.0f, 2.0f, 3.0f};
  Abffs::Projection p = Abffs::applyActive(map, d);
  const DataSet& s = p.set;
  ASSERT_EQ(s.ids.length(), 3);
  // Id 3 becomes 2, 5 is dropped and 7 becomes 1. The second 3 replaces the value 0.5 with 8.0 but
  // keeps the first one's place.
  EXPECT_EQ(std::vector<int32_t>(s.ids[0].begin(), s.ids[0].end()), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(std::vector<float>(s.values[0].begin(), s.values[0].end()),
            (std::vector<float>{8.0f, 4.0f}));
  // An example that loses all its ids stays as an empty one, so weights and tasks still line up.
  EXPECT_TRUE(s.ids[1].empty());
  EXPECT_TRUE(s.values[1].empty());
  // A position without a stored value counts 1.0.
  EXPECT_EQ(std::vector<float>(s.values[2].begin(), s.values[2].end()),
            (std::vector<float>{2.0f, 1.0f}));
  // The feature count remains the original 10, although just three numbers are in use.
  EXPECT_EQ(s.num_features, 10);
  EXPECT_EQ(s.num_classes, 2);
  EXPECT_EQ(s.weight, d.weight);
  EXPECT_EQ(s.task.length(), 3);

  // Without values a repeated id simply collapses: 7, 7 gives one 1, and 9 is not active.
  DataSet b = set_of({{0, {7, 7, 9}}}, 10, 2);
  Abffs::Projection pb = Abffs::applyActive(map, b);
  EXPECT_TRUE(pb.set.bernoulli);
  EXPECT_EQ(pb.set.values.length(), 0);
  EXPECT_EQ(std::vector<int32_t>(pb.set.ids[0].begin(), pb.set.ids[0].end()),
            (std::vector<int32_t>{1}));
}

}  // namespace
