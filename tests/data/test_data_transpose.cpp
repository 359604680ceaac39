/*
 * Turns the output of Data::feature_blocks back into a map from slot to (example, value bits)
 * pairs and compares it with the same map built straight from the examples. set_of makes the
 * input, replay walks the blocks and checks their offsets and chunk starts as it goes, and
 * expected gives the reference. The tests vary the number of blocks, the count of distinct values
 * and the order of ids, and cover an example too long to be split into blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "data/data_transpose.hpp"
#include "support.hpp"

namespace {

using Row = std::vector<int32_t>;

// value receives the example index and the position within the example. The default keeps values
// distinct while rows hold at most ten ids: example 2, position 3 gives 23.
DataSet set_of(
    const std::vector<Row>& rows, bool values,
    float (*value)(size_t, size_t) = [](size_t i, size_t k) {
      return static_cast<float>(10 * i + k);
    }) {
  std::vector<testsupport::Example> ex;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<float> v;
    if (values)
      for (size_t k = 0; k < rows[i].size(); ++k) v.push_back(value(i, k));
    ex.push_back({rows[i], v});
  }
  testsupport::SetShape shape;
  shape.bernoulli = !values;
  return testsupport::implicit_set(ex, shape);
}

// Comparing bit patterns keeps -0.0f apart from 0.0f, which are equal when compared as floats.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Replays the blocks: for every slot, the (example, value bits) of its
// entries in stream order; checks the chunk starts on the way.
using Seen = std::map<int32_t, std::vector<std::pair<int64_t, uint32_t>>>;
Seen replay(const DataSet& x, const Data::FeatureBlocks& fb) {
  Seen seen;
  int64_t next_offset = 0;
  for (const auto& b : fb.blocks) {
    EXPECT_EQ(b.offset, next_offset);
    for (size_t l = 0; l < b.slots.size(); ++l) EXPECT_EQ(fb.order.at(b.offset + l), b.slots[l]);
    next_offset += static_cast<int64_t>(b.slots.size());
    // e counts entries through the whole block and is not reset per example; count[i] says how
    // many of them belong to example i, possibly none.
    int64_t e = 0;
    for (int64_t i = 0; i < x.ids.length(); ++i) {
      if (i % Data::FeatureBlocks::kChunk == 0) {
        EXPECT_EQ(b.chunk_start.at(i / Data::FeatureBlocks::kChunk), e);
      }
      for (int k = 0; k < b.count[i]; ++k, ++e) {
        uint32_t v = 0;
        // Without stored codes v stays 0, which is also what expected records for a bernoulli set.
        if (fb.code_bytes > 0) fb.with_values(b, [&](auto vals) { v = bits(vals[e]); });
        seen[b.slots[b.local[e]]].push_back({i, v});
      }
    }
    EXPECT_EQ(e, static_cast<int64_t>(b.local.size()));
  }
  return seen;
}

Seen expected(const DataSet& x, int32_t slots) {
  Seen want;
  for (int64_t i = 0; i < x.ids.length(); ++i) {
    auto ids = x.ids.get(i);
    for (size_t k = 0; k < ids.size(); ++k) {
      // Ids outside 0 to slots - 1 must leave no entry in any block.
      if (ids[k] < 0 || ids[k] >= slots) continue;
      uint32_t v = 0;
      if (!x.bernoulli) {
        auto vals = x.values.get(i);
        v = bits(k < vals.size() ? vals[k] : 1.0f);
      }
      want[ids[k]].push_back({i, v});
    }
  }
  return want;
}

TEST(FeatureBlocks, EverySlotInOneRangeWithItsEntriesInExampleOrder) {
  // Repeats within an example, an id past the slots and a negative one.
  const std::vector<Row> rows = {{3, 1, 3, 9}, {}, {2, -1, 1, 0}, {1, 1, 4}};
  for (bool values : {false, true})
    for (int64_t blocks : {1, 2, 3, 8}) {
      DataSet x = set_of(rows, values);
      auto fb = Data::feature_blocks(x, 5, blocks);
      ASSERT_TRUE(fb);
      EXPECT_EQ(fb->order.size(), 5u);
      EXPECT_EQ(replay(x, *fb), expected(x, 5)) << values << " " << blocks;
      EXPECT_FALSE(fb->in_order);  // 3 comes before 1 and after it
      EXPECT_EQ(fb->code_bytes, values ? 1 : 0);
    }
}

TEST(FeatureBlocks, ValuesAreCodedWhileTheyAreFewAndKeepTheirBits) {
  // Long enough for several chunks; the value count decides the code width.
  struct Case {
    float (*value)(size_t, size_t);
    int code_bytes;
  };
  // The distinct values number 7, then two zeros that differ only in sign, then 300, too many for
  // one byte, then 80000, too many for two.
  const Case cases[] = {
      {[](size_t i, size_t k) { return static_cast<float>((i + k) % 7) - 3.0f; }, 1},
      {[](size_t i, size_t) { return i % 3 == 0 ? -0.0f : 0.0f; }, 1},
      {[](size_t i, size_t k) { return static_cast<float>((i * 3 + k) % 300); }, 2},
      {[](size_t i, size_t k) { return static_cast<float>(i * 4 + k) + 0.5f; }, 4},
  };
  std::vector<Row> rows;
  for (int32_t i = 0; i < 20000; ++i) rows.push_back({1 + i % 5, 6 + i % 3, 9, 11});
  for (const Case& c : cases) {
    DataSet x = set_of(rows, true, c.value);
    auto fb = Data::feature_blocks(x, 12, 3);
    ASSERT_TRUE(fb);
    EXPECT_TRUE(fb->in_order);
    EXPECT_EQ(fb->code_bytes, c.code_bytes);
    EXPECT_EQ(replay(x, *fb), expected(x, 12)) << c.code_bytes;
  }
}

TEST(FeatureBlocks, SlotOrderFollowsEveryExampleWhenTheyAgree) {
  struct Case {
    std::vector<Row> rows;
    bool in_order;
  };
  const std::vector<Case> cases = {
      {{{1, 2, 4}, {0, 3, 4}, {2, 2, 5}}, true},    // sorted: id order
      {{{5, 2, 7}, {2, 7, 3}, {5, 3}, {6}}, true},  // first-seen ids
      {{{1, 2}, {2, 3}, {3, 1}}, false},            // a cycle
      {{{4, 9, -2, 1}, {9, 6, 1, 12}}, true},       // ids outside are left out
  };
  for (const Case& c : cases)
    for (int64_t blocks : {1, 3}) {
      DataSet x = set_of(c.rows, false);
      auto fb = Data::feature_blocks(x, 10, blocks);
      ASSERT_TRUE(fb);
      EXPECT_EQ(fb->in_order, c.in_order);
      EXPECT_EQ(replay(x, *fb), expected(x, 10));
      std::vector<int> rank(10);
      for (size_t k = 0; k < fb->order.size(); ++k) rank[fb->order[k]] = static_cast<int>(k);
      // Only the first case starts with this row. Ids that none of its rows hold, 6 to 9, must
      // also rank at their own number.
      if (c.rows[0] == Row{1, 2, 4}) {
        for (int j = 0; j < 10; ++j) EXPECT_EQ(rank[j], j);
      }
      if (!c.in_order) continue;
      for (const Row& r : c.rows) {
        int last = -1;
        for (int32_t id : r) {
          if (id < 0 || id >= 10) continue;
          // A repeated id, as in {2, 2, 5}, has the same rank twice, so equality is allowed.
          EXPECT_GE(rank[id], last) << id;
          last = rank[id];
        }
      }
    }
}

TEST(FeatureBlocks, MissingValuesReadAsOne) {
  std::vector<testsupport::Example> ex = {{{1, 2, 3}, {0.5f}}, {{2, 4}, {}}};
  testsupport::SetShape shape;
  shape.bernoulli = false;
  DataSet x = testsupport::implicit_set(ex, shape);
  auto fb = Data::feature_blocks(x, 5, 2);
  ASSERT_TRUE(fb);
  EXPECT_EQ(replay(x, *fb), expected(x, 5));
}

// 70000 repeats of one id exceed 65535, the largest unsigned 16-bit number; the result is then
// empty rather than a failure.
TEST(FeatureBlocks, NoneWhenAnExampleOutgrowsSixteenBitPositions) {
  DataSet x = set_of({Row(70000, 1)}, false);
  EXPECT_FALSE(Data::feature_blocks(x, 2, 2));
}

}  // namespace
