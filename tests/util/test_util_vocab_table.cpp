// The vocabulary table itself: growth, names that agree within a slot, reset
// and the short-name loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support.hpp"
#include "util/util_vocab.hpp"

namespace {

using testsupport::failure_with_kind;

// Names of every length class the table treats apart: held whole in a slot
// (up to 8 bytes), longer but inline in std::string, and heap-held.
std::string name_of(int i) {
  std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      return n;
    case 1:
      return "w" + n + "x";
    case 2:
      return "twelve_bytes" + n;
    default:
      return "a_rather_long_feature_name_number_" + n;
  }
}

// The tag bits of a name's hash (the length lives in the low byte) and the
// bits that place it in a table of up to 4096 slots.
uint64_t tag_and_place(std::string_view s) {
  const uint64_t h = Util::vocab_hash(s);
  return (h >> 40) << 12 | (h & 4095);
}

}  // namespace

TEST(UtilVocabTable, GrowthKeepsIdsNamesAndTheirAddresses) {
  Util::reset_vocab(0);
  ASSERT_EQ(Util::get_vocab(name_of(0)), 1);
  const std::string* first = Util::vocab_name(1);
  ASSERT_NE(first, nullptr);
  const int n = 300000;  // well past a dozen doublings of the table
  for (int i = 1; i < n; ++i) ASSERT_EQ(Util::get_vocab(name_of(i)), i + 1) << name_of(i);
  EXPECT_EQ(Util::vocab_next(), n + 1);
  EXPECT_EQ(Util::vocab_name(1), first);
  EXPECT_EQ(*first, name_of(0));
  for (int i = 0; i < n; ++i) {
    const std::string nm = name_of(i);
    ASSERT_EQ(Util::get_vocab(nm), i + 1) << nm;
    ASSERT_EQ(Util::get_vocab_hashed(nm, Util::vocab_hash(nm)), i + 1) << nm;
    ASSERT_EQ(Util::get_vocab_str(i + 1), nm);
  }
  EXPECT_EQ(Util::vocab_next(), n + 1);  // no lookup above added a name
  EXPECT_EQ(Util::vocab_name(n + 1), nullptr);
  Util::reset_vocab(0);
}

TEST(UtilVocabTable, NamesAgreeingInSlotStillDiffer) {
  Util::reset_vocab(0);
  // Long names with the same first 8 bytes, length, tag bits and home slot:
  // found by the birthday bound among some 2^18 candidates.
  std::unordered_map<uint64_t, std::string> by_tag;
  std::string a, b;
  for (int i = 0; i < 1 << 23 && a.empty(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "sameHead%08d", i);
    auto [it, fresh] = by_tag.emplace(tag_and_place(buf), buf);
    if (!fresh) {
      a = it->second;
      b = buf;
    }
  }
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b);
  // Short names that differ only in length, by trailing zero bytes, and the
  // empty name.
  const std::vector<std::string> names = {a,
                                          b,
                                          "ab",
                                          std::string("ab\0", 3),
                                          std::string("ab\0\0", 4),
                                          std::string("ab\0\0\0\0\0\0", 8),
                                          std::string("ab\0\0\0\0\0\0\0", 9),
                                          "",
                                          "12345678",
                                          "123456789"};
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(Util::get_vocab(names[i]), static_cast<int>(i + 1)) << i;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Util::get_vocab(names[i]), static_cast<int>(i + 1)) << i;
    EXPECT_EQ(Util::get_vocab_str(static_cast<int64_t>(i + 1)), names[i]) << i;
  }
  EXPECT_EQ(Util::vocab_next(), static_cast<int>(names.size() + 1));
  Util::reset_vocab(0);
}

TEST(UtilVocabTable, ResetThenReuse) {
  Util::reset_vocab(0);
  for (int i = 0; i < 100000; ++i) Util::get_vocab(name_of(i));
  Util::reset_vocab(5);
  EXPECT_EQ(Util::vocab_next(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Util::get_vocab(std::to_string(i)), i + 1);
  EXPECT_EQ(Util::get_vocab_str(6), "**UNKNOWN**");
  EXPECT_EQ(Util::vocab_name(99999), nullptr);
  // Old names come back as new ones, after the reset's own, in order.
  for (int i = 5; i < 200000; ++i) ASSERT_EQ(Util::get_vocab(name_of(i)), i + 1) << name_of(i);
  EXPECT_EQ(Util::get_vocab_str(200000), name_of(199999));
  EXPECT_EQ(Util::get_vocab("0"), 1);

  // An emptied table takes prefetches and bulk lookups, and still refuses "#".
  Util::reset_vocab(0);
  Util::vocab_prefetch(Util::vocab_hash("x"));
  EXPECT_EQ(failure_with_kind([] { Util::get_vocab_hashed("#", Util::vocab_hash("#")); }),
            "Failure:feature name # is not allowed");
  EXPECT_EQ(Util::vocab_next(), 1);
  EXPECT_EQ(Util::get_vocab_hashed("x", Util::vocab_hash("x")), 1);
  Util::reset_vocab(0);
}

TEST(UtilVocabTable, LoadShortReadsExactlyTheBytes) {
  const char text[] = "\x01\x82\x03\xf4\x05\x06\x07";
  for (size_t n = 0; n < 8; ++n) {
    uint64_t want = 0;
    std::memcpy(&want, text, n);
    EXPECT_EQ(Util::load_short(text, n), want) << n;
  }
}
