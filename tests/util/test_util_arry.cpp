// The chunked array: empty and zero-length arrays, chunk boundaries, checked
// access, concatenation and copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/arry.hpp"
#include "util/util_core.hpp"

namespace {

// Elements per chunk. An array of n elements has n / C + 1 chunks, rounding the division down, so
// an exact multiple of C ends with an empty chunk.
constexpr int64_t C = int64_t{1} << 20;

// Flattens the array through iter, so comparing the result also checks the visiting order.
template <class T>
std::vector<T> elements(const Arry<T>& a) {
  std::vector<T> v;
  a.iter([&](const T& x) { v.push_back(x); });
  return v;
}

}  // namespace

// Both have length 0 and behave alike for reads, maps and folds. They differ only in storage:
// empty() holds no chunk, while make(0, x) holds one with nothing in it. Code that looks at chunks
// directly has to cope with both.
TEST(Arry, EmptyAndZeroLengthDiffer) {
  auto e = Arry<int>::empty();
  auto z = Arry<int>::make(0, 7);
  EXPECT_EQ(e.length(), 0);
  EXPECT_EQ(e.num_chunks(), 0u);
  EXPECT_EQ(z.length(), 0);
  EXPECT_EQ(z.num_chunks(), 1u);
  for (const auto* a : {&e, &z}) {
    EXPECT_THROW(a->get(0), vorel::InvalidArgument);
    EXPECT_EQ(a->map([](int x) { return x; }).length(), 0);
    EXPECT_EQ(a->fold_left([](int s, int x) { return s + x; }, 5), 5);
  }
}

TEST(Arry, ChunkBoundaryAtTwoToTheTwenty) {
  auto full = Arry<int32_t>::init(C, [](int64_t i) { return static_cast<int32_t>(i); });
  EXPECT_EQ(full.length(), C);
  EXPECT_EQ(full.num_chunks(), 2u);  // a full chunk and an empty one
  EXPECT_EQ(full.get(C - 1), C - 1);
  // Index C falls at slot 0 of the second chunk, which exists but is empty, so finding the chunk
  // is not enough to accept an index.
  EXPECT_THROW(full.get(C), vorel::InvalidArgument);

  auto over = Arry<int32_t>::init(C + 1, [](int64_t i) { return static_cast<int32_t>(i); });
  EXPECT_EQ(over.num_chunks(), 2u);
  EXPECT_EQ(over.get(C), C);
  over.set(C, -5);
  EXPECT_EQ(over[C], -5);
  EXPECT_EQ(over[C - 1], C - 1);
  // iteri hands out whole-array indexes across the chunk boundary.
  int64_t bad = 0, last = -1;
  // Starting last at -1 makes the first index have to be 0. Slot C is left out of the value check
  // because it was set to -5 above.
  over.iteri([&](int64_t i, int32_t x) {
    if (i != last + 1 || (i != C && x != i)) ++bad;
    last = i;
  });
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(last, C);

  // 2C + 3 elements fill two chunks and put three in the third, so the last valid index is 2C + 2.
  auto made = Arry<char>::make(2 * C + 3, 'q');
  EXPECT_EQ(made.num_chunks(), 3u);
  EXPECT_EQ(made.get(2 * C + 2), 'q');
  EXPECT_THROW(made.get(2 * C + 3), vorel::InvalidArgument);
}

TEST(Arry, InitCallsOnceInOrderAndWalksAreOrdered) {
  std::vector<int64_t> calls;
  auto a = Arry<int64_t>::init(6, [&](int64_t i) {
    calls.push_back(i);
    return 10 * i;
  });
  EXPECT_EQ(calls, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
  auto m = a.mapi([](int64_t i, int64_t x) { return x + i; });
  EXPECT_EQ(elements(m), (std::vector<int64_t>{0, 11, 22, 33, 44, 55}));
  std::string left = a.fold_left(
      [](std::string s, int64_t x) { return s + std::to_string(x / 10); }, std::string());
  // fold_right starts at the last element and passes the element before the accumulator, the
  // reverse of fold_left. Appending in both callbacks makes the two strings show the direction of
  // each walk.
  std::string right = a.fold_right(
      [](int64_t x, std::string s) { return s + std::to_string(x / 10); }, std::string());
  EXPECT_EQ(left, "012345");
  EXPECT_EQ(right, "543210");

  // A failure inside f propagates unchanged.
  EXPECT_THROW(Arry<int>::init(3,
                               [](int64_t i) -> int {
                                 if (i == 2) vorel::fail("boom");
                                 return 0;
                               }),
               vorel::Failure);
}

TEST(Arry, IndexAndLengthChecks) {
  auto a = Arry<int>::make(3, 1);
  // C and -C have zero in their low 20 bits and 2^40 has zero in its low 32, so an index that was
  // masked or narrowed before the check would look like a valid 0.
  for (int64_t i : {int64_t{-1}, int64_t{3}, C, -C, int64_t{1} << 40}) {
    SCOPED_TRACE(i);
    EXPECT_THROW(a.get(i), vorel::InvalidArgument);
    EXPECT_THROW(a.set(i, 0), vorel::InvalidArgument);
  }
  EXPECT_THROW(Arry<int>::make(-1, 0), vorel::InvalidArgument);
  EXPECT_THROW(Arry<int>::init(-1, [](int64_t) { return 0; }), vorel::InvalidArgument);
  // Joining no parts at all is an error, whereas joining parts that are all empty gives an empty
  // array, as the Concat cases show.
  EXPECT_THROW(Arry<int>::concat({}), vorel::InvalidArgument);
}

// Parts are joined by element, not by chunk: a part without chunks, or with an empty one, leaves
// no gap in the result.
TEST(Arry, Concat) {
  auto a = Arry<int>::init(3, [](int64_t i) { return static_cast<int>(i); });
  auto b = Arry<int>::init(2, [](int64_t i) { return static_cast<int>(10 + i); });
  struct Case {
    const char* what;
    std::vector<Arry<int>> parts;
    std::vector<int> expect;
  };
  const Case cases[] = {
      {"one part", {a}, {0, 1, 2}},
      {"two parts in order", {a, b}, {0, 1, 2, 10, 11}},
      {"chunk-less empty first", {Arry<int>::empty(), b}, {10, 11}},
      {"empty with a chunk in the middle", {a, Arry<int>::make(0, 9), b}, {0, 1, 2, 10, 11}},
      {"all empty", {Arry<int>::empty(), Arry<int>::make(0, 9)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Arry<int>::concat(c.parts);
    EXPECT_EQ(r.length(), static_cast<int64_t>(c.expect.size()));
    EXPECT_EQ(elements(r), c.expect);
  }

  // Across the chunk boundary: the second part starts in chunk 1 at slot 1.
  auto big = Arry<int>::make(C + 1, 1);
  auto r = Arry<int>::concat({big, b});
  EXPECT_EQ(r.length(), C + 3);
  EXPECT_EQ(r.get(C), 1);
  EXPECT_EQ(r.get(C + 1), 10);
  EXPECT_EQ(r.get(C + 2), 11);
}

// An element here is a view, so copying the array or joining it duplicates the view and not the
// floats behind it. All the slots of a, c and j start out pointing at store.
TEST(Arry, CopiesShareTheVectorsTheyHold) {
  float store[2] = {1.0f, 2.0f};
  auto a = Arry<FloatView>::make(2, FloatView(store, 2));
  auto c = a.copy();
  auto j = Arry<FloatView>::concat({a, c});
  c.get(1)[0] = 42.0f;
  EXPECT_EQ(a.get(0)[0], 42.0f);
  // j holds the two views of a and then the two of c, so index 3 is the second view of c.
  EXPECT_EQ(j.get(3)[0], 42.0f);
  // The arrays themselves are distinct: replacing an element of the copy
  // leaves the original's element alone.
  c.set(0, Util::empty_ba);
  EXPECT_EQ(a.get(0).size(), 2u);
}
