// The bit vector: thirty bits per word, word edges, and range failures.
#include <gtest/gtest.h>

#include "support.hpp"
#include "util/bitvec.hpp"

namespace {

// Checks how bits are packed into words, through both the checked and the unchecked operations.
// Bit i lives in word i / 30 at position i % 30, so the tests work around multiples of thirty,
// where a wrong word or shift would show. Indices outside the created length must fail with the
// name of the operation that was called.
class BitvecTest : public ::testing::Test {
 protected:
  void SetUp() override { Bitvec::init(); }
};

}  // namespace

TEST_F(BitvecTest, WordsHoldThirtyBits) {
  // The count is n / 30 rounded up: 30 bits fill one word, 31 need a second, and 0 need none.
  const std::pair<int64_t, size_t> cases[] = {{0, 0}, {1, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}};
  for (const auto& [n, words] : cases) EXPECT_EQ(Bitvec::create(n).words.size(), words) << n;
  EXPECT_EQ(testsupport::failure_of([] { Bitvec::create(-1); }), "Bitvec.create");
}

TEST_F(BitvecTest, BitsAtWordEdgesAreIndependent) {
  Bitvec::BitVector bv = Bitvec::create(61);
  const int64_t edges[] = {0, 29, 30, 59, 60};
  for (int64_t i : edges) Bitvec::turn_on(bv, i);
  for (int64_t i = 0; i < 61; ++i) {
    bool want = i == 0 || i == 29 || i == 30 || i == 59 || i == 60;
    EXPECT_EQ(Bitvec::is_on(bv, i), want) << i;
  }
  // Bits 0 and 29 share word 0; bits 30 and 59 take the same two positions in word 1, and bit 60
  // opens word 2.
  EXPECT_EQ(bv.words[0], (int64_t{1} << 29) | 1);
  EXPECT_EQ(bv.words[1], (int64_t{1} << 29) | 1);
  EXPECT_EQ(bv.words[2], 1);

  Bitvec::turn_off(bv, 29);
  // Turning off must clear, not toggle; bit 30 in the same word has to survive it.
  Bitvec::turn_off(bv, 31);  // already off
  EXPECT_FALSE(Bitvec::is_on(bv, 29));
  EXPECT_TRUE(Bitvec::is_on(bv, 30));
  EXPECT_EQ(bv.words[0], 1);

  // Position 15 of word 1.
  Bitvec::unsafe_turn_on(bv, 45);
  EXPECT_TRUE(Bitvec::unsafe_is_on(bv, 45));
  Bitvec::unsafe_turn_off(bv, 45);
  EXPECT_FALSE(Bitvec::is_on(bv, 45));

  // Bits 0, 30, 59 and 60 are still on, so every word has something to clear.
  Bitvec::clear(bv);
  for (int64_t i = 0; i < 61; ++i) EXPECT_FALSE(Bitvec::is_on(bv, i)) << i;
}

TEST_F(BitvecTest, RangeFailuresNameTheOperation) {
  Bitvec::BitVector bv = Bitvec::create(30);
  // The first index past the end and the one before the start.
  for (int64_t i : {int64_t{30}, int64_t{-1}}) {
    EXPECT_EQ(testsupport::failure_with_kind([&] { Bitvec::turn_on(bv, i); }),
              "Invalid_argument:Bitvec.turn_on");
    EXPECT_EQ(testsupport::failure_with_kind([&] { Bitvec::turn_off(bv, i); }),
              "Invalid_argument:Bitvec.turn_off");
    EXPECT_EQ(testsupport::failure_with_kind([&] { Bitvec::is_on(bv, i); }),
              "Invalid_argument:Bitvec.is_on");
  }
  // With length 0 even index 0 is out of range.
  EXPECT_EQ(testsupport::failure_of([] {
              Bitvec::BitVector empty = Bitvec::create(0);
              Bitvec::is_on(empty, 0);
            }),
            "Bitvec.is_on");
}
