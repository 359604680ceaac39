// The bit vector's mask tables and its get, set and clear operations.
#include "util/bitvec.hpp"

#include <algorithm>
#include <limits>

#include "util/failure.hpp"

namespace Bitvec {

namespace {

// Single-bit masks and their complements within the largest native integer.
int64_t on_mask[bits_per_word];
int64_t off_mask[bits_per_word];

// op becomes the exception's message, so the failure names the operation that was called.
void check(const BitVector& bv, int64_t i, const char* op) {
  if (i < 0 || i >= bv.size) throw vorel::InvalidArgument(op);
}

}  // namespace

// Must run before any bit is touched: with the tables still zero, turning a bit on does nothing
// and turning one off wipes its whole word.
void init() {
  for (int b = 0; b < bits_per_word; ++b) {
    on_mask[b] = int64_t{1} << b;
    off_mask[b] = std::numeric_limits<int64_t>::max() ^ on_mask[b];
  }
}

BitVector create(int64_t n) {
  if (n < 0) throw vorel::InvalidArgument("Bitvec.create");
  BitVector bv;
  bv.size = n;
  // Rounds up to whole words: 60 bits take 2 words, 61 take 3, and 0 take none.
  bv.words.assign(static_cast<size_t>(n / bits_per_word + (n % bits_per_word != 0)), 0);
  return bv;
}

// Bit 35 is tested in word 1 with on_mask[5] = 32.
bool unsafe_is_on(const BitVector& bv, int64_t i) {
  return (bv.words[i / bits_per_word] & on_mask[i % bits_per_word]) != 0;
}
void unsafe_turn_on(BitVector& bv, int64_t i) {
  bv.words[i / bits_per_word] |= on_mask[i % bits_per_word];
}
void unsafe_turn_off(BitVector& bv, int64_t i) {
  // The mask has every value bit set but one, so the word's other 29 bits survive.
  bv.words[i / bits_per_word] &= off_mask[i % bits_per_word];
}

bool is_on(const BitVector& bv, int64_t i) {
  check(bv, i, "Bitvec.is_on");
  return unsafe_is_on(bv, i);
}
void turn_on(BitVector& bv, int64_t i) {
  check(bv, i, "Bitvec.turn_on");
  unsafe_turn_on(bv, i);
}
void turn_off(BitVector& bv, int64_t i) {
  check(bv, i, "Bitvec.turn_off");
  unsafe_turn_off(bv, i);
}

// Zeroes the words in place; the size stays.
void clear(BitVector& bv) { std::fill(bv.words.begin(), bv.words.end(), 0); }

}  // namespace Bitvec
