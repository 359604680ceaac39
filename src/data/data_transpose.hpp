// The training examples' feature entries grouped by blocks of slots, so that
// a gradient can be summed on many threads, one block each, while every slot
// still receives its additions in example order. Entries are kept as 16-bit
// indexes, not as a copy of the ids and values.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "data/data.hpp"

namespace Data {

struct SlotBlock {
  std::vector<int32_t> slots;   // the slots of the block, at most 2^16
  std::vector<uint16_t> count;  // per example: its entries in the block
  // Per entry, example after example and in order within each: the index of
  // its slot in `slots`, and (sets with values) its position in the example.
  std::vector<uint16_t> local;
  std::vector<uint16_t> pos;
};

// Cuts [0, slots) into about `blocks` blocks of equal entries; ids outside
// [0, slots) are left out. With values, slots that sit at similar positions
// in the examples share a block, so that a block reads only a band of each
// example. None when an example has too many entries for 16-bit positions.
std::optional<std::vector<SlotBlock>> feature_blocks(const DataSet& X, int64_t slots,
                                                     int64_t blocks);

}  // namespace Data
