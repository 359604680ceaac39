// The integer hash table and the inverted index built with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"
#include "util/arry.hpp"
#include "util/intHashtbl.hpp"

namespace {

using Table = IntHashtbl::t<std::string>;
using Ints = std::vector<int32_t>;
using Bindings = std::vector<std::pair<int64_t, std::string>>;

// The order of the result is part of what the tests compare: buckets by rising index, and within a
// bucket the newest binding first.
Bindings bindings(const Table& h) { return IntHashtbl::to_array(h); }

}  // namespace

// The map is 53 * k + 59, computed modulo 2^64, read as signed and then made positive. For k = -2
// that is -106 + 59 = -47, hence 47. Negative keys therefore get ordinary hashes: -1 gives 6.
TEST(IntHashtbl, HashIsTheAbsoluteValueOfAnAffineMap) {
  const std::pair<int64_t, uint64_t> cases[] = {{0, 59}, {1, 112}, {-1, 6}, {-2, 47}, {-100, 5241}};
  for (const auto& [k, h] : cases) EXPECT_EQ(IntHashtbl::int_hash(k), h) << k;
  // Wraps instead of overflowing, and stays usable as a bucket index.
  EXPECT_EQ(IntHashtbl::int_hash(INT64_MIN), (uint64_t{1} << 63) - 59);
}

// Adding a key that is already present stacks a second binding on top of the first instead of
// overwriting it. find sees only the top one, find_all lists them newest first, and size counts
// hidden bindings too.
TEST(IntHashtbl, BindingsHideAndReappear) {
  Table h = IntHashtbl::create<std::string>(4);
  IntHashtbl::add(h, 7, std::string("x"));
  IntHashtbl::add(h, 7, std::string("y"));
  EXPECT_EQ(h.size, 2);
  EXPECT_EQ(IntHashtbl::find(h, 7), "y");
  EXPECT_EQ(IntHashtbl::find_all(h, 7), (std::vector<std::string>{"y", "x"}));

  IntHashtbl::replace(h, 7, std::string("z"));  // the newest binding, in place
  EXPECT_EQ(h.size, 2);
  EXPECT_EQ(IntHashtbl::find_all(h, 7), (std::vector<std::string>{"z", "x"}));
  IntHashtbl::replace(h, -3, std::string("new"));  // absent: added
  EXPECT_EQ(h.size, 3);

  // Removal takes off just the newest binding, so "z" goes and the older "x" becomes visible
  // again.
  IntHashtbl::remove(h, 7);
  EXPECT_EQ(h.size, 2);
  EXPECT_EQ(IntHashtbl::find(h, 7), "x");
  IntHashtbl::remove(h, 7);
  IntHashtbl::remove(h, 7);  // nothing left to remove: size unchanged
  EXPECT_EQ(h.size, 1);
  EXPECT_FALSE(IntHashtbl::mem(h, 7));
  EXPECT_TRUE(IntHashtbl::mem(h, -3));
  EXPECT_TRUE(IntHashtbl::find_all(h, 7).empty());
  EXPECT_EQ(testsupport::failure_with_kind([&] { IntHashtbl::find(h, 7); }), "Not_found:Not_found");

  IntHashtbl::clear(h);
  EXPECT_EQ(h.size, 0);
  // Clearing drops the bindings but keeps the four buckets the table was created with.
  EXPECT_EQ(h.data.size(), 4u);
  EXPECT_TRUE(bindings(h).empty());
}

// A requested size below 1 is raised to one bucket. The table grows when its bindings exceed twice
// its buckets, and n buckets become 2n + 1: the third binding turns 1 into 3, the seventh turns 3
// into 7.
TEST(IntHashtbl, GrowsPastTwiceItsBucketCount) {
  Table h = IntHashtbl::create<std::string>(0);
  ASSERT_EQ(h.data.size(), 1u);
  IntHashtbl::add(h, 1, std::string("a"));
  IntHashtbl::add(h, 2, std::string("b"));
  // Two bindings in one bucket are exactly twice the count, which is not yet enough to grow.
  EXPECT_EQ(h.data.size(), 1u);
  IntHashtbl::add(h, 3, std::string("c"));
  EXPECT_EQ(h.data.size(), 3u);
  // Buckets by h(k) mod 3: 1 -> 112 mod 3 = 1, 2 -> 165 mod 3 = 0, 3 -> 218 mod 3 = 2.
  EXPECT_EQ(bindings(h), (Bindings{{2, "b"}, {1, "a"}, {3, "c"}}));
  for (int64_t k = 4; k <= 7; ++k) IntHashtbl::add(h, k, std::to_string(k));
  EXPECT_EQ(h.data.size(), 7u);
  EXPECT_EQ(h.size, 7);
  for (int64_t k = 4; k <= 7; ++k) EXPECT_EQ(IntHashtbl::find(h, k), std::to_string(k));
  EXPECT_EQ(IntHashtbl::create<int>(-5).data.size(), 1u);
}

TEST(IntHashtbl, GrowthKeepsTheOrderWithinABucket) {
  // 2 and 5 share bucket 0 of 3 (h = 165 and 324); the newest stays first,
  // and a hidden binding stays hidden.
  Table h = IntHashtbl::create<std::string>(1);
  IntHashtbl::add(h, 2, std::string("two"));
  IntHashtbl::add(h, 5, std::string("old"));
  // Replacing the visible binding adds none, so the table still holds two here and keeps its
  // single bucket until key 6 arrives.
  IntHashtbl::replace(h, 5, std::string("five"));
  IntHashtbl::add(h, 6, std::string("six"));  // the third binding grows the table
  ASSERT_EQ(h.data.size(), 3u);
  EXPECT_EQ(bindings(h), (Bindings{{5, "five"}, {2, "two"}, {6, "six"}}));
  IntHashtbl::add(h, 2, std::string("TWO"));
  EXPECT_EQ(IntHashtbl::find_all(h, 2), (std::vector<std::string>{"TWO", "two"}));
}

TEST(IntHashtbl, IterationFoldAndCopy) {
  Table h = IntHashtbl::create<std::string>(5);
  // Buckets mod 5: 0 -> 59 % 5 = 4, 1 -> 112 % 5 = 2, 6 -> 377 % 5 = 2, -1 -> 6 % 5 = 1.
  IntHashtbl::add(h, 0, std::string("a"));
  IntHashtbl::add(h, 1, std::string("b"));
  IntHashtbl::add(h, 6, std::string("c"));
  IntHashtbl::add(h, -1, std::string("d"));
  const Bindings order{{-1, "d"}, {6, "c"}, {1, "b"}, {0, "a"}};
  Bindings seen;
  IntHashtbl::iter([&](int64_t k, const std::string& v) { seen.emplace_back(k, v); }, h);
  EXPECT_EQ(seen, order);
  EXPECT_EQ(bindings(h), order);
  // The callback appends each value, so the folded string spells out the visiting order, which
  // must match that of iter.
  std::string folded = IntHashtbl::fold(
      [](int64_t, const std::string& v, std::string acc) { return acc + v; }, h, std::string());
  EXPECT_EQ(folded, "dcba");

  Table c = IntHashtbl::copy(h);
  IntHashtbl::replace(c, 1, std::string("B"));
  IntHashtbl::remove(c, 0);
  EXPECT_EQ(bindings(h), order);  // the original is untouched
  EXPECT_EQ(bindings(c), (Bindings{{-1, "d"}, {6, "c"}, {1, "B"}}));
}

// Entry v of the result is a table whose keys are the positions of the lists that contain v. The
// result reaches up to the largest value, here 3, which makes four tables.
TEST(ArryTranspose, InvertsExampleFeatureLists) {
  auto a = testsupport::arry_of<Ints>({{3, 3, 1}, {1}, {}});
  auto t = Arry<Ints>::transpose(a);
  ASSERT_EQ(t.size(), 4u);
  auto keys = [&](int v) {
    std::vector<int64_t> k;
    IntHashtbl::iter([&](int64_t key, std::monostate) { k.push_back(key); }, t[v]);
    // Iteration follows the buckets, so the keys are sorted before they are compared.
    std::sort(k.begin(), k.end());
    return k;
  };
  EXPECT_EQ(keys(1), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(keys(3), (std::vector<int64_t>{0}));  // a repeated value is one key
  EXPECT_EQ(t[3].size, 1);
  EXPECT_TRUE(keys(0).empty());
  EXPECT_TRUE(keys(2).empty());
  // Even a value found in no list gets its own table, with five buckets.
  EXPECT_EQ(t[0].data.size(), 5u);

  EXPECT_EQ(Arry<Ints>::transpose(Arry<Ints>::empty()).size(), 1u);
  // The largest value, 2, sets the length, so -1 has no slot and fails the bounds check.
  auto negative = testsupport::arry_of<Ints>({{2, -1}});
  EXPECT_EQ(testsupport::failure_of([&] { Arry<Ints>::transpose(negative); }),
            "index out of bounds");
}
