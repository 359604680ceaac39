// The training examples' feature entries grouped by blocks of slots, so that
// a gradient can be summed on many threads, one block each, while every slot
// still receives its additions in example order. Each block streams its
// entries example after example: a 16-bit slot index and the entry's value,
// stored as a code into a table of the set's distinct values when there are
// few of them, so that a pass reads a few bytes per entry in order.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "data/data.hpp"

namespace Data {

struct SlotBlock {
  std::vector<int32_t> slots;   // the block's slots, at most 2^16
  int64_t offset = 0;           // where they begin in FeatureBlocks::order
  std::vector<uint16_t> count;  // per example: its entries in the block
  // Per entry, example after example and in order within each: the index of
  // its slot in `slots`, and (sets with values) the value or its code.
  std::vector<uint16_t> local;
  std::vector<uint8_t> code8;
  std::vector<uint16_t> code16;
  std::vector<float> raw;
  // The entry where example k * kChunk begins, for k = 0 .. n / kChunk.
  std::vector<int64_t> chunk_start;
};

// An entry's value read from a block: 1.0 stands for a missing value, which
// the kernels add as the plain weight; w * 1.0f is that weight exactly.
template <class Code>
struct CodedValues {
  const Code* code;
  const float* table;
  float operator[](int64_t e) const { return table[code[e]]; }
};
struct RawValues {
  const float* v;
  float operator[](int64_t e) const { return v[e]; }
};

struct FeatureBlocks {
  static constexpr int64_t kChunk = 256;
  std::vector<SlotBlock> blocks;
  // Every slot once: block after block, each block's slots in their order.
  std::vector<int32_t> order;
  std::vector<float> table;  // the value of each code
  int code_bytes = 0;        // 0: no values; 1 or 2: codes; 4: raw floats
  // Walking the blocks in order meets every example's entries in their
  // stored order: the slot order agrees with every example's.
  bool in_order = false;
  int64_t entries = 0;

  // f(values) with the value reader of block b; not for sets without values.
  template <class F>
  void with_values(const SlotBlock& b, F&& f) const {
    if (code_bytes == 1)
      f(CodedValues<uint8_t>{b.code8.data(), table.data()});
    else if (code_bytes == 2)
      f(CodedValues<uint16_t>{b.code16.data(), table.data()});
    else
      f(RawValues{b.raw.data()});
  }
};

// Cuts [0, slots) into about `blocks` blocks of equal entries (none wider
// than 2^16 slots); ids outside [0, slots) are left out. The slots are taken
// in an order that agrees with every example's order of ids when there is
// one (id order when the examples are sorted), else in id order. None when
// an example has 2^16 entries or more.
std::optional<FeatureBlocks> feature_blocks(const DataSet& X, int64_t slots, int64_t blocks);

}  // namespace Data
