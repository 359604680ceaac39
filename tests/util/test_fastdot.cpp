// The vector kernels: dense and sparse sums in float32, and their rounding.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "util/fastdot.hpp"

using namespace Fastdot;

namespace {

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The dense reduction in its documented order: a scalar head up to the first
// 16-byte boundary of `a` (everything when n <= 5), four lanes over whole
// groups of four combined as (l0 + l2) + (l1 + l3), then a scalar tail.
float reference_reduction(const float* a, const float* b, size_t n) {
  float s = 0.0f;
  size_t head = ((16 - (reinterpret_cast<uintptr_t>(a) & 15)) & 15) / sizeof(float);
  if (n <= 5) head = n;
  size_t i = 0;
  for (; i < head; ++i) s += b[i] * a[i];
  size_t groups = (n - i) / 4;
  if (groups > 0) {
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t g = 0; g < groups; ++g, i += 4)
      for (int k = 0; k < 4; ++k) lane[k] += b[i + k] * a[i + k];
    s += (lane[0] + lane[2]) + (lane[1] + lane[3]);
  }
  for (; i < n; ++i) s += b[i] * a[i];
  return s;
}

float sequential_reduction(const float* a, const float* b, size_t n) {
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s += b[i] * a[i];
  return s;
}

// Values over many magnitudes so that the order of the additions shows in the
// last bits.
std::vector<float> wide_values(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> ex(-12, 12);
  std::vector<float> v(n);
  for (auto& x : v) x = std::ldexp(mant(g), ex(g));
  return v;
}

}  // namespace

TEST(FastdotSparse, RangeRuleAndValuesRule) {
  const std::vector<float> w = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
  const std::vector<float> none;
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    std::vector<float> vals;
    int64_t off;
    double plain;  // c_mult_dense_sparse
    double val;    // c_mult_dense_sparse_val
  };
  const Case cases[] = {
      {"no ids", {}, {}, 0, 0.0, 0.0},
      {"no values: every entry 1.0", {0, 2}, {}, 0, 5.0, 5.0},
      {"repeated id counts twice", {3, 3}, {0.5f, 0.25f}, 0, 16.0, 6.0},
      {"negative position skipped", {-1, 1}, {100.0f, 3.0f}, 0, 2.0, 6.0},
      {"position at the length skipped", {6, 5}, {100.0f, 2.0f}, 0, 32.0, 64.0},
      {"offset shifts into the next block", {1, 2}, {1.0f, 0.5f}, 3, 48.0, 32.0},
      {"offset makes a negative id usable", {-3, -1}, {2.0f, 2.0f}, 3, 5.0, 10.0},
      {"values shorter than ids: the rest 1.0", {0, 1, 2}, {10.0f}, 0, 7.0, 16.0},
      {"values longer than ids: surplus ignored", {1}, {3.0f, 99.0f}, 0, 2.0, 6.0},
      {"no 32-bit overflow of id + off",
       {std::numeric_limits<int32_t>::max()},
       {1.0f},
       int64_t{std::numeric_limits<int32_t>::max()},
       0.0,
       0.0},
      {"large negative offset", {1}, {1.0f}, -(int64_t{1} << 40), 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c_mult_dense_sparse(w, c.ids, c.off), c.plain);
    EXPECT_EQ(c_mult_dense_sparse_val(w, c.ids, c.vals, c.off), c.val);
    EXPECT_EQ(c_mult_dense_sparse(none, c.ids, c.off), 0.0);
    EXPECT_EQ(c_mult_dense_sparse_val(none, c.ids, c.vals, c.off), 0.0);

    // The updates touch exactly the positions the reductions read.
    std::vector<float> u(6, 0.0f), uv(6, 0.0f);
    c_add_dense_sparse(u, c.ids, 1.0, c.off);
    c_add_dense_sparse_val(uv, c.ids, c.vals, 1.0, c.off);
    EXPECT_EQ(c_mult_dense_dense(u, w), c.plain);
    std::vector<float> empty;
    c_add_dense_sparse(empty, c.ids, 1.0, c.off);
    c_add_dense_sparse_val(empty, c.ids, c.vals, 1.0, c.off);
    EXPECT_TRUE(empty.empty());
    double expect_val = 0.0;
    for (size_t k = 0; k < 6; ++k) expect_val += static_cast<double>(uv[k]) * w[k];
    EXPECT_EQ(expect_val, c.val);
  }
}

TEST(FastdotSparse, UpdatesSeeEachOtherInOrder) {
  std::vector<float> w(5, 0.0f);
  const std::vector<int32_t> ids = {3, 3};
  c_add_dense_sparse(w, ids, 0.5, 0);
  EXPECT_EQ(w[3], 1.0f);
  c_add_dense_sparse(w, ids, 0.5, 1);
  EXPECT_EQ(w[4], 1.0f);
  EXPECT_EQ(w[3], 1.0f);

  // Each update rounds on its own: 2^-24 is lost against 1.0 twice, while the
  // two steps summed first (2^-23) would survive.
  std::vector<float> v = {1.0f};
  const std::vector<int32_t> twice = {0, 0};
  c_add_dense_sparse(v, twice, std::ldexp(1.0, -24), 0);
  EXPECT_EQ(v[0], 1.0f);
  const std::vector<float> vals = {1.0f, 1.0f};
  c_add_dense_sparse_val(v, twice, vals, std::ldexp(1.0, -24), 0);
  EXPECT_EQ(v[0], 1.0f);
}

TEST(FastdotRounding, ScalarsAreNarrowedToFloat32First) {
  const float s = 0.1f;  // the float32 nearest to 0.1
  ASSERT_NE(static_cast<double>(s), 0.1);

  std::vector<float> w = {0.0f, 0.0f};
  const std::vector<int32_t> one = {1};
  c_add_dense_sparse(w, one, 0.1, 0);
  EXPECT_EQ(bits(w[1]), bits(s));

  // x * 0.1 in double then rounded differs from x * float(0.1) in float32
  // for some x; the kernels must give the latter.
  std::vector<float> xs;
  for (int k = 1; k < 2000; ++k) xs.push_back(1.0f + static_cast<float>(k) * 0.001953125f);
  int differ = 0;
  for (float x : xs) differ += static_cast<float>(static_cast<double>(x) * 0.1) != x * s;
  ASSERT_GT(differ, 0);

  std::vector<float> a = xs;
  c_mult_dense(a, 0.1);
  std::vector<float> b = xs;
  c_add_dense_dense(b, xs, 0.1, 0.0);  // a*s1 + b*0 = a*s1
  std::vector<float> u(xs.size(), 0.0f);
  std::vector<int32_t> ids(xs.size());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
  c_add_dense_sparse_val(u, ids, xs, 0.1, 0);
  for (size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(bits(a[i]), bits(xs[i] * s)) << i;
    ASSERT_EQ(bits(b[i]), bits(xs[i] * s)) << i;
    ASSERT_EQ(bits(u[i]), bits(xs[i] * s)) << i;
  }
}

TEST(FastdotRounding, ReductionsReturnTheFloat32SumWidened) {
  // 1 + 2^-25 + 2^-25 + ...: each small term is lost in float32.
  std::vector<float> w(9, std::ldexp(1.0f, -25));
  w[0] = 1.0f;
  std::vector<int32_t> ids(9);
  for (int i = 0; i < 9; ++i) ids[i] = i;
  EXPECT_EQ(c_mult_dense_sparse(w, ids, 0), 1.0);
  const std::vector<float> ones(9, 1.0f);
  EXPECT_EQ(c_mult_dense_sparse_val(w, ids, ones, 0), 1.0);

  // Products are rounded to float32 before they are added.
  const float x = 1.0f + std::ldexp(1.0f, -12);  // x*x needs 25 bits
  const std::vector<float> wx = {x};
  const std::vector<int32_t> id0 = {0};
  const std::vector<float> vx = {x};
  EXPECT_EQ(c_mult_dense_sparse_val(wx, id0, vx, 0), static_cast<double>(x * x));
  EXPECT_NE(c_mult_dense_sparse_val(wx, id0, vx, 0), static_cast<double>(x) * x);

  const std::vector<float> three_four = {3.0f, 4.0f};
  EXPECT_EQ(c_norm_dense(three_four), 25.0);
}

TEST(FastdotDense, FourLaneOrderAtEveryAlignment) {
  // 16-byte aligned storage; spans start 0 to 3 floats past the boundary.
  constexpr size_t cap = 160;
  alignas(16) static float abuf[cap + 8];
  alignas(16) static float bbuf[cap + 8];
  const auto av = wide_values(cap + 8, 1);
  const auto bv = wide_values(cap + 8, 2);
  std::copy(av.begin(), av.end(), abuf);
  std::copy(bv.begin(), bv.end(), bbuf);
  int order_mattered = 0;
  for (size_t shift = 0; shift < 4; ++shift) {
    for (size_t bshift = 0; bshift < 4; bshift += 3) {
      for (size_t n = 0; n <= cap; ++n) {
        const float* a = abuf + shift;
        const float* b = bbuf + bshift;
        std::span<const float> sa(a, n), sb(b, n);
        const float ref = reference_reduction(a, b, n);
        ASSERT_EQ(bits(static_cast<float>(c_mult_dense_dense(sa, sb))), bits(ref))
            << "shift " << shift << " n " << n;
        ASSERT_EQ(c_mult_dense_dense(sa, sb), static_cast<double>(ref));
        ASSERT_EQ(c_norm_dense(sa), static_cast<double>(reference_reduction(a, a, n)))
            << "shift " << shift << " n " << n;
        order_mattered += bits(ref) != bits(sequential_reduction(a, b, n));
      }
    }
  }
  // The data must be able to tell the four-lane order from a single sum.
  EXPECT_GT(order_mattered, 100);
}

TEST(FastdotDense, LengthsAreResolvedByTheMinimum) {
  const std::vector<float> a = {1.0f, 2.0f, 3.0f};
  const std::vector<float> b = {10.0f, 100.0f, 1000.0f, 10000.0f, 5.0f};
  EXPECT_EQ(c_mult_dense_dense(a, b), 3210.0);
  EXPECT_EQ(c_mult_dense_dense(b, a), 3210.0);
  EXPECT_EQ(c_mult_dense_dense(a, std::vector<float>{}), 0.0);
  EXPECT_EQ(c_norm_dense(std::vector<float>{}), 0.0);

  // b shorter than a: the tail of a is scaled by s1 alone.
  std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f};
  c_add_dense_dense(x, std::vector<float>{10.0f, 20.0f}, 2.0, 0.5);
  EXPECT_EQ(x, (std::vector<float>{7.0f, 14.0f, 6.0f, 8.0f}));
  // b longer than a: b's tail ignored, a not grown, b untouched.
  std::vector<float> y = {1.0f};
  const std::vector<float> longer = {2.0f, 3.0f};
  c_add_dense_dense(y, longer, 1.0, 1.0);
  EXPECT_EQ(y, (std::vector<float>{3.0f}));
  EXPECT_EQ(longer, (std::vector<float>{2.0f, 3.0f}));

  // The same vector as a and b: a[i] := a[i]*s2 + a[i]*s1, element by element.
  std::vector<float> z = {1.0f, -2.0f, 0.3f, 7.5f, 1e-3f};
  const std::vector<float> z0 = z;
  c_add_dense_dense(z, z, 0.1, 3.0);
  for (size_t i = 0; i < z.size(); ++i)
    EXPECT_EQ(bits(z[i]), bits(z0[i] * 3.0f + z0[i] * 0.1f)) << i;
}

TEST(FastdotDense, NonFiniteValuesPropagate) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> a = {1.0f, inf, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  EXPECT_EQ(c_norm_dense(a), std::numeric_limits<double>::infinity());
  const std::vector<float> both = {inf, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, -inf};
  EXPECT_TRUE(std::isnan(c_mult_dense_dense(both, std::vector<float>(8, 1.0f))));
  const std::vector<float> nan = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
  const std::vector<int32_t> ids = {0, 1};
  EXPECT_TRUE(std::isnan(c_mult_dense_sparse(nan, ids, 0)));
}

TEST(FastdotDense, DenormalsAreFlushedOnceTheModeIsSet) {
  float tiny;  // a denormal, made from its bits so no arithmetic flushes it
  const uint32_t tiny_bits = 0x00200000u;
  std::memcpy(&tiny, &tiny_bits, sizeof tiny);
  ASSERT_EQ(std::fpclassify(tiny), FP_SUBNORMAL);
  const unsigned saved = _mm_getcsr();
  set_ftz_daz();
  const std::vector<float> w = {tiny, 0.0f};
  const std::vector<int32_t> id0 = {0};
  // Denormal operand read as zero.
  EXPECT_EQ(c_mult_dense_sparse(w, id0, 0), 0.0);
  // Denormal result becomes zero.
  const std::vector<float> small = {FLT_MIN};
  EXPECT_EQ(c_mult_dense_sparse_val(small, id0, std::vector<float>{0.5f}, 0), 0.0);
  _mm_setcsr(saved);
}

TEST(FastdotSparse, MatchesAnEntryByEntryReferenceOnLongExamples) {
  // Lengths past any unrolling, with repeats, negative and out-of-range ids.
  std::mt19937 g(5);
  std::uniform_int_distribution<int32_t> id(-3, 12);
  std::uniform_real_distribution<float> val(-2.0f, 2.0f);
  for (int rep = 0; rep < 300; ++rep) {
    const size_t n = static_cast<size_t>(rep % 23);
    const int64_t off = rep % 3 == 0 ? 0 : (rep % 3 == 1 ? 4 : -2);
    std::vector<int32_t> ids(n);
    for (auto& i : ids) i = id(g);
    std::vector<float> vals((rep * 7) % (n + 3));
    for (auto& v : vals) v = val(g);
    std::vector<float> w(10);
    for (auto& x : w) x = val(g);
    const double s = 0.37;
    const float sf = static_cast<float>(s);
    const size_t m = std::min(vals.size(), n);

    float dot = 0.0f, dotv = 0.0f;
    std::vector<float> up = w, upv = w;
    for (size_t i = 0; i < n; ++i) {
      int64_t j = ids[i] + off;
      if (j < 0 || j >= 10) continue;
      dot += w[j];
      dotv += i < m ? w[j] * vals[i] : w[j];
      up[j] = up[j] + sf;
      upv[j] = i < m ? (vals[i] * sf) + upv[j] : upv[j] + sf;
    }
    SCOPED_TRACE(rep);
    ASSERT_EQ(c_mult_dense_sparse(w, ids, off), static_cast<double>(dot));
    ASSERT_EQ(c_mult_dense_sparse_val(w, ids, vals, off), static_cast<double>(dotv));
    std::vector<float> a = w, b = w;
    c_add_dense_sparse(a, ids, s, off);
    c_add_dense_sparse_val(b, ids, vals, s, off);
    ASSERT_EQ(a, up);
    ASSERT_EQ(b, upv);
  }
}

TEST(FastdotSparse, FourAtOnceGiveTheSingleSumsBitForBit) {
  // Lanes of unequal lengths, values missing, short or absent (in all four
  // lanes or some), out-of-range ids, and magnitudes far apart so that any
  // change in the order of the additions shows.
  std::mt19937 g(11);
  std::uniform_int_distribution<int32_t> id(-2, 40);
  std::uniform_real_distribution<float> val(-3.0f, 3.0f);
  std::vector<float> w(37);
  for (size_t j = 0; j < w.size(); ++j) w[j] = val(g) * (j % 5 == 0 ? 1e7f : 1.0f);
  for (int rep = 0; rep < 400; ++rep) {
    std::vector<int32_t> ids[4];
    std::vector<float> vals[4];
    const bool none = rep % 4 == 0;
    for (int l = 0; l < 4; ++l) {
      ids[l].resize(static_cast<size_t>((rep * (l + 3)) % 29));
      for (auto& i : ids[l]) i = id(g);
      if (!none && (rep + l) % 5 != 0)
        vals[l].resize(ids[l].size() - (rep + l) % 3 * ids[l].size() / 4);
      for (auto& v : vals[l]) v = val(g);
    }
    std::span<const int32_t> is[4] = {ids[0], ids[1], ids[2], ids[3]};
    std::span<const float> vs[4] = {vals[0], vals[1], vals[2], vals[3]};
    double out[4];
    c_mult_dense_sparse_val4(w, is, vs, out);
    SCOPED_TRACE(rep);
    for (int l = 0; l < 4; ++l) {
      ASSERT_EQ(out[l], c_mult_dense_sparse_val(w, ids[l], vals[l], 0));
      if (none) {
        ASSERT_EQ(out[l], c_mult_dense_sparse(w, ids[l], 0));
      }
    }
  }
}

TEST(FastdotSparse, BlockWalksGiveTheSingleSumsBitForBit) {
  // Examples of 0 to 12 entries cut into three blocks of slots, walked block
  // after block (each example's chain carried over), with values and
  // without: every sum is the kernel's, whatever the lengths next to it.
  std::mt19937 g(12);
  std::uniform_real_distribution<float> val(-3.0f, 3.0f);
  const int32_t slots = 30, cut[4] = {0, 7, 19, 30};
  std::vector<float> w(slots);
  for (int32_t j = 0; j < slots; ++j) w[j] = val(g) * (j % 4 == 0 ? 1e7f : 1.0f);
  const int64_t m = 23;  // five groups of four and a tail
  std::vector<std::vector<int32_t>> ids(m);
  std::vector<std::vector<float>> vals(m);
  for (int64_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < slots; ++j)
      if (g() % 30 < static_cast<uint32_t>(i % 13)) ids[i].push_back(j);
    for (size_t k = 0; k < ids[i].size(); ++k) vals[i].push_back(val(g));
  }
  for (bool values : {false, true}) {
    std::vector<float> acc(m, 0.0f);
    for (int b = 0; b < 3; ++b) {
      std::vector<uint16_t> loc, cnt(m, 0);
      std::vector<float> v;
      for (int64_t i = 0; i < m; ++i)
        for (size_t k = 0; k < ids[i].size(); ++k)
          if (ids[i][k] >= cut[b] && ids[i][k] < cut[b + 1]) {
            loc.push_back(static_cast<uint16_t>(ids[i][k] - cut[b]));
            v.push_back(vals[i][k]);
            ++cnt[i];
          }
      struct Raw {
        const float* p;
        float operator[](int64_t e) const { return p[e]; }
      };
      if (values)
        tile_dots(w.data() + cut[b], loc.data(), cnt.data(), 0, m, Raw{v.data()}, acc.data());
      else
        tile_dots(w.data() + cut[b], loc.data(), cnt.data(), 0, m, PlainValues{}, acc.data());
    }
    for (int64_t i = 0; i < m; ++i) {
      const double want = values ? c_mult_dense_sparse_val(w, ids[i], vals[i], 0)
                                 : c_mult_dense_sparse(w, ids[i], 0);
      EXPECT_EQ(static_cast<double>(acc[i]), want) << values << " example " << i;
    }
  }
}
