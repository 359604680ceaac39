#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "data/data_transpose.hpp"
#include "support.hpp"

namespace {

DataSet set_of(const std::vector<std::vector<int32_t>>& rows, bool values) {
  std::vector<testsupport::Example> ex;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<float> v;
    if (values)
      for (size_t k = 0; k < rows[i].size(); ++k) v.push_back(static_cast<float>(10 * i + k));
    ex.push_back({rows[i], v});
  }
  testsupport::SetShape shape;
  shape.bernoulli = !values;
  return testsupport::implicit_set(ex, shape);
}

// Replays the blocks: for every slot, the (example, position) of its entries.
std::map<int32_t, std::vector<std::pair<int64_t, size_t>>> replay(
    const DataSet& x, const std::vector<Data::SlotBlock>& blocks) {
  std::map<int32_t, std::vector<std::pair<int64_t, size_t>>> seen;
  for (const auto& b : blocks) {
    size_t e = 0;
    for (int64_t i = 0; i < x.ids.length(); ++i) {
      for (int k = 0; k < b.count[i]; ++k, ++e) {
        int32_t slot = b.slots[b.local[e]];
        size_t pos = x.bernoulli ? 0 : b.pos[e];
        if (!x.bernoulli) {
          EXPECT_EQ(x.ids.get(i)[pos], slot);
        }
        seen[slot].push_back({i, pos});
      }
    }
    EXPECT_EQ(e, b.local.size());
  }
  return seen;
}

TEST(FeatureBlocks, EverySlotInOneBlockWithItsEntriesInExampleOrder) {
  // Repeats within an example, an id past the slots and a negative one.
  const std::vector<std::vector<int32_t>> rows = {{3, 1, 3, 9}, {}, {2, -1, 1, 0}, {1, 1, 4}};
  for (bool values : {false, true})
    for (int64_t blocks : {1, 2, 3, 8}) {
      DataSet x = set_of(rows, values);
      auto fb = Data::feature_blocks(x, 5, blocks);
      ASSERT_TRUE(fb);
      std::vector<int> owners(5, 0);
      for (const auto& b : *fb)
        for (int32_t s : b.slots) ++owners[s];
      EXPECT_EQ(owners, std::vector<int>(5, 1));
      auto seen = replay(x, *fb);
      std::map<int32_t, std::vector<std::pair<int64_t, size_t>>> want;
      for (size_t i = 0; i < rows.size(); ++i)
        for (size_t k = 0; k < rows[i].size(); ++k)
          if (rows[i][k] >= 0 && rows[i][k] < 5)
            want[rows[i][k]].push_back({static_cast<int64_t>(i), values ? k : 0});
      EXPECT_EQ(seen, want) << values << " " << blocks;
    }
}

TEST(FeatureBlocks, NoneWhenAnExampleOutgrowsSixteenBitPositions) {
  DataSet x = set_of({std::vector<int32_t>(70000, 1)}, false);
  EXPECT_FALSE(Data::feature_blocks(x, 2, 2));
}

}  // namespace
