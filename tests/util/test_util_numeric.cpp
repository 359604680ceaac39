// Vector builders, folds, clamps, extrema and log-space arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"

namespace {

// Infinity and NaN are expected results here, since minus infinity stands for the log of zero.
const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();

// Equal as doubles, NaN equal to NaN, and -0.0 told apart from 0.0.
bool same(double a, double b) {
  // NaN has to be settled first, because == is false for it even against itself.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

// Computes log(e^x + e^y) as the larger operand plus log(1 + e^-d), where d is the distance
// between the two. Beyond a distance of 32 the larger operand is returned as it is: -41 and -8 are
// 33 apart and give -8, while -40 and -8 are exactly 32 apart and still get the correction.
TEST(UtilLog, AddLog) {
  struct Case {
    double x, y, expect;
  };
  const Case cases[] = {
      {-inf, -inf, -inf},
      {-inf, 3.5, 3.5},
      {3.5, -inf, 3.5},
      {-inf, inf, inf},
      {-inf, qnan, qnan},
      {0.0, -32.0, 0.0 + std::log(1.0 + std::exp(-32.0))},  // exactly 32 apart: kept
      {0.0, -32.5, 0.0},
      {-32.5, 0.0, 0.0},
      {-41.0, -8.0, -8.0},
      {-40.0, -8.0, -8.0 + std::log(1.0 + std::exp(-32.0))},
      {1.0, 1.0, 1.0 + std::log(2.0)},
      {std::log(2.0), std::log(3.0),
       std::log(3.0) + std::log(1.0 + std::exp(std::log(2.0) - std::log(3.0)))},
      {qnan, 1.0, qnan},
      {1.0, qnan, qnan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " +@ " << c.y);
    EXPECT_TRUE(same(Util::addLog(c.x, c.y), c.expect)) << Util::addLog(c.x, c.y);
  }
  // e^-32 is about 1.3e-14, well above the spacing of doubles near 1, so the correction at the
  // cut-off is still visible.
  EXPECT_GT(Util::addLog(0.0, -32.0), 0.0);
  EXPECT_NEAR(Util::addLog(std::log(0.25), std::log(0.5)), std::log(0.75), 1e-15);

  // Symmetric bit for bit: the larger operand is always the base.
  const double xs[] = {-inf, -100.0, -33.0, -1.0, -1e-300, 0.0, 0.3, 1.0, 31.9, 32.0, 64.0, inf};
  for (double x : xs)
    for (double y : xs) EXPECT_TRUE(same(Util::addLog(x, y), Util::addLog(y, x))) << x << " " << y;
}

// subLog gives log(e^x - e^y) and returns minus infinity when y is not below x, so 1 and 3 give no
// NaN. It has the same cut-off of 32 as addLog. divLog is the plain difference, except that equal
// operands give 0, which covers the infinities whose difference would be NaN.
TEST(UtilLog, SubLogDivLogAndArrays) {
  struct Case {
    double x, y, sub, div;
  };
  const Case cases[] = {
      {2.0, 2.0, -inf, 0.0},
      {2.0, -inf, 2.0, inf},
      {-inf, -inf, -inf, 0.0},  // 0/0 read as 1
      {inf, inf, -inf, 0.0},
      {inf, -inf, inf, inf},  // signs differ: x
      {-inf, inf, -inf, -inf},
      {1.0, 3.0, -inf, -2.0},
      {0.0, -33.0, 0.0, 33.0},
      {0.0, -32.0, std::log(1.0 - std::exp(-32.0)), 32.0},
      {std::log(0.75), std::log(0.25),
       std::log(0.75) + std::log(1.0 - std::exp(std::log(0.25) - std::log(0.75))),
       std::log(0.75) - std::log(0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " , " << c.y);
    EXPECT_TRUE(same(Util::subLog(c.x, c.y), c.sub)) << Util::subLog(c.x, c.y);
    EXPECT_TRUE(same(Util::divLog(c.x, c.y), c.div)) << Util::divLog(c.x, c.y);
  }
  EXPECT_NEAR(Util::subLog(std::log(0.75), std::log(0.25)), std::log(0.5), 1e-15);
  EXPECT_EQ(Util::mulLog(-inf, 2.0), -inf);
  EXPECT_EQ(Util::powLog(3.0, 0.0), 3.0);

  struct ArrCase {
    const char* what;
    std::vector<double> a;
    double expect;
  };
  // The method depends on the length. No terms give minus infinity, one is returned untouched, and
  // two go through addLog with its cut-off. From three on, the maximum is subtracted from every
  // term first, so an infinite maximum yields inf - inf and the result is NaN. Three minus
  // infinities thus differ from two.
  const ArrCase arrays[] = {
      {"empty", {}, -inf},
      {"one", {-7.25}, -7.25},
      {"one infinite", {inf}, inf},
      {"two minus infinities", {-inf, -inf}, -inf},
      {"two uses the cut-off", {0.0, -40.0}, 0.0},
      {"three minus infinities", {-inf, -inf, -inf}, qnan},
      {"three with plus infinity", {inf, 0.0, 1.0}, qnan},
  };
  for (const auto& c : arrays) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same(Util::addLogArray(c.a), c.expect)) << Util::addLogArray(c.a);
  }
  const std::vector<double> l123 = {std::log(1.0), std::log(2.0), std::log(3.0)};
  EXPECT_NEAR(Util::addLogArray(l123), std::log(6.0), 1e-15);
  // Three or more terms have no cut-off: terms 33 below the maximum still count.
  const double far = Util::addLogArray(std::vector<double>{0.0, -33.0, -33.0});
  // Folding addLog over the terms would drop each -33 in turn and leave exactly 0. A positive
  // result shows that they are summed together.
  EXPECT_GT(far, 0.0);
  EXPECT_NEAR(far, 2.0 * std::exp(-33.0), 2.3e-16);  // one rounding of 1 + x
}

// An empty input gives the identity of each operation, minus infinity for a maximum and plus
// infinity for a minimum. The position is 0 even then, so a caller must check the length before
// using it as an index.
TEST(UtilNumeric, Extrema) {
  struct Case {
    const char* what;
    std::vector<double> a;
    double max, max_not_inf, min;
    int64_t min_pos;
  };
  const Case cases[] = {
      {"empty", {}, -inf, -inf, inf, 0},
      {"one", {2.0}, 2.0, 2.0, 2.0, 0},
      {"ties keep the first", {3.0, 1.0, 1.0}, 3.0, 3.0, 1.0, 1},
      {"plus infinity skipped", {inf, 2.0}, inf, 2.0, 2.0, 1},
      {"only plus infinity", {inf}, inf, -inf, inf, 0},
      // NaN compares false: a NaN is replaced by the next element, and a
      // NaN element replaces a running value.
      {"NaN first", {qnan, 5.0, 1.0}, 5.0, 5.0, 1.0, 0},
      {"NaN in the middle", {1.0, qnan, 5.0}, 5.0, 5.0, 5.0, 0},
      {"NaN last", {5.0, qnan}, qnan, 5.0, qnan, 0},
      {"minus infinities", {-inf, -inf}, -inf, -inf, -inf, 0},
  };
  // With a NaN the minimum and its position can disagree. In {1, NaN, 5} the NaN displaces 1 and 5
  // displaces the NaN, so minimum gives 5, while minimum_pos moves only to a strictly smaller
  // element and stays at 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same(Util::maximum(c.a), c.max)) << Util::maximum(c.a);
    EXPECT_TRUE(same(Util::maximum_not_inf(c.a), c.max_not_inf)) << Util::maximum_not_inf(c.a);
    EXPECT_TRUE(same(Util::minimum(c.a), c.min)) << Util::minimum(c.a);
    EXPECT_EQ(Util::minimum_pos(std::span<const double>(c.a)), c.min_pos);
  }
  // An empty input gives 0, which looks the same as a real maximum of 0. The next check shows that
  // 0 is not a floor: all-negative input gives -2.
  EXPECT_EQ(Util::maximum_int(std::vector<int64_t>{}), 0);
  EXPECT_EQ(Util::maximum_int(std::vector<int64_t>{-5, -2, -9}), -2);
  EXPECT_EQ(Util::minimum_pos(std::span<const int>(std::vector<int>{4, 2, 2, 3})), 1);
}

// bounded clamps to [1e-6, 1 - 1e-6] and bounded_log to [-250, -1e-50], so a bounded log stays
// strictly negative: 0.5 becomes -1e-50 and -251 becomes -250. Both let NaN through. The bad_float
// functions are the ones that replace it, along with both infinities. fabs leaves -0.0 with its
// sign.
TEST(UtilNumeric, CleanUpAndClamps) {
  struct Case {
    double x, zero, neginf, fabs, bounded, bounded_log;
  };
  // The upper limit is the rounded double of this expression, and the comparison below is exact,
  // so a decimal literal could miss it.
  const double hi = 1.0 - 1e-6;
  const Case cases[] = {
      {0.5, 0.5, 0.5, 0.5, 0.5, -1e-50},
      {-0.0, -0.0, -0.0, -0.0, 1e-6, -1e-50},
      {-3.0, -3.0, -3.0, 3.0, 1e-6, -3.0},
      {1e-7, 1e-7, 1e-7, 1e-7, 1e-6, -1e-50},
      {1.0, 1.0, 1.0, 1.0, hi, -1e-50},
      {hi, hi, hi, hi, hi, -1e-50},
      {-1e-50, -1e-50, -1e-50, 1e-50, 1e-6, -1e-50},
      {-2e-50, -2e-50, -2e-50, 2e-50, 1e-6, -2e-50},
      {-250.0, -250.0, -250.0, 250.0, 1e-6, -250.0},
      {-251.0, -251.0, -251.0, 251.0, 1e-6, -250.0},
      {inf, 0.0, -inf, inf, hi, -1e-50},
      {-inf, 0.0, -inf, inf, 1e-6, -250.0},
      {qnan, 0.0, -inf, qnan, qnan, qnan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_TRUE(same(Util::bad_float_to_zero(c.x), c.zero));
    EXPECT_TRUE(same(Util::bad_float_to_neginf(c.x), c.neginf));
    EXPECT_TRUE(same(Util::fabs(c.x), c.fabs));
    EXPECT_TRUE(same(Util::bounded(c.x), c.bounded)) << Util::bounded(c.x);
    EXPECT_TRUE(same(Util::bounded_log(c.x), c.bounded_log)) << Util::bounded_log(c.x);
  }
  std::optional<int> none, some = 4;
  EXPECT_EQ(Util::from_some(some), 4);
  // Caught by hand because the message and the kind are checked as well as the type. FAIL is
  // reached only if nothing was thrown.
  try {
    Util::from_some(none);
    FAIL();
  } catch (const vorel::Failure& f) {
    EXPECT_STREQ(f.what(), "from_some: None");
    EXPECT_STREQ(f.kind(), "Failure");
  }
}

TEST(UtilNumeric, BuildersAndFolds) {
  // Values are reduced to 32 bits without an error: 2^32 + 5 is stored as 5, and 0xFFFFFFFF as -1.
  EXPECT_EQ(Util::make_ia(3, (int64_t{1} << 32) + 5), (IndexVec{5, 5, 5}));  // modulo 2^32
  EXPECT_EQ(Util::make_ia(1, 0xFFFFFFFFll), (IndexVec{-1}));
  EXPECT_EQ(Util::init_ia(3, [](int64_t i) { return i * i; }), (IndexVec{0, 1, 4}));
  EXPECT_EQ(Util::make_ba(2, 0.1), (FloatVec{0.1f, 0.1f}));
  EXPECT_EQ(Util::init_ba(2, [](int64_t i) { return 0.1 * static_cast<double>(i + 1); }),
            (FloatVec{0.1f, 0.2f}));
  // A negative length is a Failure here, whereas Arry reports InvalidArgument for the same
  // mistake.
  for (auto bad : {-1, -100}) {
    EXPECT_THROW(Util::make_ia(bad, 0), vorel::Failure);
    EXPECT_THROW(Util::make_ba(bad, 0.0), vorel::Failure);
    EXPECT_THROW(Util::create_matrix_ba(bad, 1, 0.0), vorel::Failure);
  }
  auto m = Util::create_matrix_ba(2, 3, 1.5);
  ASSERT_EQ(m.size(), 2u);
  m[0][0] = 9.0f;  // distinct rows
  EXPECT_EQ(m[1], (FloatVec{1.5f, 1.5f, 1.5f}));

  const FloatVec e, a = {1.0f, 2.0f};
  // Empty parts add nothing, but an empty list of parts is a Failure.
  EXPECT_EQ(Util::concat_ba({e, a}), a);
  EXPECT_EQ(Util::concat_ba({a, e, a}), (FloatVec{1.0f, 2.0f, 1.0f, 2.0f}));
  EXPECT_TRUE(Util::concat_ba({e, e}).empty());
  EXPECT_THROW(Util::concat_ba({}), vorel::Failure);

  // Folds see elements widened to double, in index order.
  const FloatVec v = {0.1f, 0.2f, 0.3f};
  // The callback takes index, element, accumulator, while that of fold_left_ba takes the
  // accumulator first. Both formulas depend on the order of the elements, so a walk in another
  // order would change the result.
  double seen =
      Util::fold_lefti_ba([](int64_t i, double x, double acc) { return acc * 10 + i + x; }, 0.0, v);
  // Written with double{0.1f} because the widened float differs from the double 0.1.
  EXPECT_EQ(seen, ((0.0 * 10 + 0 + double{0.1f}) * 10 + 1 + double{0.2f}) * 10 + 2 + double{0.3f});
  EXPECT_EQ(Util::fold_left_ba([](double acc, double x) { return acc - x; }, 1.0, v),
            ((1.0 - double{0.1f}) - double{0.2f}) - double{0.3f});
}

TEST(UtilNumeric, MultiplyRoundsOnceUnlikeTheKernel) {
  // multiply_ba forms x*s in double and rounds once; the kernel rounds s to
  // float32 first. Over enough values the two must differ somewhere.
  FloatVec a, b;
  // Multiples of 1/1024 from just above 1 to just below 4 are exact in float32, so a difference
  // can come only from the scaling.
  for (int k = 1; k < 3000; ++k) a.push_back(1.0f + static_cast<float>(k) / 1024.0f);
  b = a;
  const FloatVec orig = a;
  // Both calls work in place, which is why the inputs were copied beforehand.
  Util::multiply_ba(a, 0.1);
  Fastdot::c_mult_dense(b, 0.1);
  int differ = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i], static_cast<float>(static_cast<double>(orig[i]) * 0.1));
    differ += a[i] != b[i];
  }
  // One differing element is enough. Swapping one routine for the other can change results in the
  // last bit.
  EXPECT_GT(differ, 0);
}

// An index past the end yields an empty view where a plain access would throw. or_empty2 does this
// at both levels: (0, 2) is past the inner row and (1, 0) past the outer array.
TEST(UtilNumeric, OrEmptyAndTranspose) {
  float store[1] = {3.0f};
  auto vals = Arry<FloatView>::make(2, FloatView(store, 1));
  // Comparing the pointers shows that the view itself is returned and no floats are copied.
  EXPECT_EQ(Util::or_empty(vals, 1).data(), store);
  EXPECT_TRUE(Util::or_empty(vals, 2).empty());
  EXPECT_TRUE(Util::or_empty(Arry<FloatView>::empty(), 0).empty());

  FloatView row[2] = {FloatView(store, 1), Util::empty_ba};
  auto cvals = Arry<std::span<FloatView>>::make(1, std::span<FloatView>(row, 2));
  EXPECT_EQ(Util::or_empty2(cvals, 0, 0).data(), store);
  EXPECT_TRUE(Util::or_empty2(cvals, 0, 2).empty());
  EXPECT_TRUE(Util::or_empty2(cvals, 1, 0).empty());

  int32_t e0[] = {3, 3, 1}, e1[] = {1};
  auto ids =
      Arry<IndexView>::init(2, [&](int64_t i) { return i == 0 ? IndexView(e0) : IndexView(e1); });
  // Entry v lists the rows that contain id v, and the length is the largest id plus one. Row 0
  // holds 3, 3, 1 and row 1 holds 1, so entry 1 is {0, 1}, entry 3 is {0}, and ids 0 and 2 get
  // empty entries.
  auto t = Util::transpose(ids);
  ASSERT_EQ(t.size(), 4u);
  using S = std::set<int64_t>;
  EXPECT_EQ(S(t[0].begin(), t[0].end()), S{});
  EXPECT_EQ(S(t[1].begin(), t[1].end()), (S{0, 1}));
  EXPECT_EQ(S(t[2].begin(), t[2].end()), S{});
  EXPECT_EQ(S(t[3].begin(), t[3].end()), S{0});
  // Checked on the entry itself, since the set built above would hide a row listed twice.
  EXPECT_EQ(t[3].size(), 1u);
  EXPECT_EQ(Util::transpose(Arry<IndexView>::empty()).size(), 1u);
}

// Key 4 is added twice and both bindings count, giving 4. Removing it once takes away only the
// newer one, giving 3.
TEST(UtilNumeric, IhSizeCountsHiddenBindings) {
  auto t = IntHashtbl::create<int>(1);
  EXPECT_EQ(Util::ih_size(t), 0);
  for (int k : {4, 4, 9, -2}) IntHashtbl::add(t, k, k);  // grows past two bindings
  EXPECT_EQ(Util::ih_size(t), 4);
  IntHashtbl::remove(t, 4);
  EXPECT_EQ(Util::ih_size(t), 3);
}

// Sums weight times value over the ids, taking column c of row id, and adds row 0 when bias is
// set. For ids 1, 1, 3 with values 2, -1, 4, column 0 is 0.5 + 4 - 2 + 1 = 3.5. An id with no row
// or no entry in the column adds nothing.
TEST(UtilNumeric, SparseScoresUnderModelWeights) {
  // Rows by feature id, one entry per class; row 2 is short, row 4 missing.
  const std::vector<std::vector<double>> m = {{0.5, -1.0}, {2.0, 3.0}, {10.0}, {0.25, 0.75}};
  // Holds column 0 of the matrix, which is why the single-vector result equals col0 in each case.
  const float w_store[] = {0.5f, 2.0f, 10.0f, 0.25f};
  const std::span<const float> w(w_store);
  struct Case {
    bool bias;
    std::vector<int32_t> ids;
    std::vector<float> vals;
    double col0, col1, vec;
  } cases[] = {
      {false, {}, {}, 0.0, 0.0, 0.0},
      {true, {}, {}, 0.5, -1.0, 0.5},
      {false, {1, 3}, {}, 2.25, 3.75, 2.25},                     // no values: every value 1.0
      {true, {1, 1, 3}, {2.0f, -1.0f, 4.0f}, 3.5, 5.0, 3.5},     // repeats count each time
      {false, {2, 4, -1}, {3.0f, 5.0f, 7.0f}, 30.0, 0.0, 30.0},  // no entry / no row: skipped
      {false, {1, 3}, {0.5f}, 1.25, 2.25, 1.25},                 // past the values: 1.0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    // Exact comparison works because the weights, values and sums are all exact in binary.
    EXPECT_EQ(Util::dotEx(c.bias, m, 0, c.ids, c.vals), c.col0);
    EXPECT_EQ(Util::dotEx(c.bias, m, 1, c.ids, c.vals), c.col1);
    EXPECT_EQ(Util::dotExBA(c.bias, w, c.ids, c.vals), c.vec);
  }
  // A column no row has, and an empty model, give 0 even with the bias.
  EXPECT_EQ(Util::dotEx(true, m, 5, std::vector<int32_t>{1}, {}), 0.0);
  EXPECT_EQ(Util::dotEx(true, {}, 0, std::vector<int32_t>{1}, {}), 0.0);
  EXPECT_EQ(Util::dotExBA(true, {}, std::vector<int32_t>{0}, {}), 0.0);
}

// The draws come from a generator shared between calls, so seeding first makes the thousand draws
// repeatable.
TEST(UtilNumeric, RandomDraws) {
  Util::seed_rng(7);
  for (int i = 0; i < 1000; ++i) {
    int64_t r = Util::rand_int(3);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 3);
    double f = Util::rand_float();
    ASSERT_GE(f, 0.0);
    // The upper end is allowed for rand_float, unlike rand_int, whose result stays below its
    // bound. Scaling the float to an index therefore needs a guard for 1.0.
    ASSERT_LE(f, 1.0);
  }
  EXPECT_EQ(Util::rand_int(1), 0);
  // No integer lies in [0, n) when n is zero or negative, so the call fails instead of returning a
  // value.
  EXPECT_THROW(Util::rand_int(0), vorel::Failure);
  EXPECT_THROW(Util::rand_int(-3), vorel::Failure);
  // Seeding is what a test controls; the same seed repeats the draws.
  Util::seed_rng(11);
  // The wide range makes it unlikely that two unrelated draws agree by chance.
  int64_t a = Util::rand_int(1000000);
  Util::seed_rng(11);
  EXPECT_EQ(Util::rand_int(1000000), a);
}
