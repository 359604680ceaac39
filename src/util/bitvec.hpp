// Bitvec: a fixed number of bits packed 30 to an integer word.
#pragma once
#include <cstdint>
#include <vector>

namespace Bitvec {

inline constexpr int bits_per_word = 30;

struct BitVector {
  int64_t size = 0;            // number of bits
  std::vector<int64_t> words;  // bit i is bit i mod 30 of word i / 30
};

// Builds the two mask tables; called once at start-up.
void init();

BitVector create(int64_t n);
bool is_on(const BitVector& bv, int64_t i);
void turn_on(BitVector& bv, int64_t i);
void turn_off(BitVector& bv, int64_t i);
void clear(BitVector& bv);

// The caller guarantees 0 <= i < size.
bool unsafe_is_on(const BitVector& bv, int64_t i);
void unsafe_turn_on(BitVector& bv, int64_t i);
void unsafe_turn_off(BitVector& bv, int64_t i);

}  // namespace Bitvec
