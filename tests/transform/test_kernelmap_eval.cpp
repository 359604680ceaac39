// Kernel values of example pairs and the diagonal cache.
#include <gtest/gtest.h>

#include "test_kernelmap_support.hpp"

namespace {

using kmtest::Ex;
using testsupport::failure_with_kind;

// Checks the arithmetic under the kernel map: dot products and squared distances of sparse
// examples, the kernels computed from them, and the cache for an example paired with itself. The
// two helpers unpack an Ex into ids and values so that the table below can run both functions on
// the same pairs.
double dot(const Ex& a, const Ex& b) {
  std::vector<int32_t> ia = a.ids, ib = b.ids;
  std::vector<float> va = a.vals, vb = b.vals;
  return Kernelmap::dot(ia, va, ib, vb);
}
double dist(const Ex& a, const Ex& b) {
  std::vector<int32_t> ia = a.ids, ib = b.ids;
  std::vector<float> va = a.vals, vb = b.vals;
  return Kernelmap::dist(ia, va, ib, vb);
}

TEST(KernelmapPairs, DotAndSquaredDistance) {
  // The first row by hand: ids 4 and 7 are shared, so dot = 2*5 + 3*6 = 28 and dist = 1 + 9 + 9 +
  // 49 = 68. In the second row the 5 and 6 are ignored, because a first example without values
  // makes both sides count 1.
  struct Case {
    const char* what;
    Ex a, b;
    double dot, dist;
  } cases[] = {
      {"ascending with values", {{1, 4, 7}, {1, 2, 3}}, {{4, 7, 9}, {5, 6, 7}}, 28.0, 68.0},
      {"first without values: every value 1", {{1, 2}, {}}, {{2, 3}, {5, 6}}, 1.0, 2.0},
      // Ids in any order give the same vectors.
      {"ids out of order", {{5, 3}, {}}, {{3, 5}, {}}, 2.0, 0.0},
      {"out of order with values", {{7, 1, 4}, {3, 1, 2}}, {{9, 4, 7}, {7, 5, 6}}, 28.0, 68.0},
      // A repeated id is one feature holding the sum of its values.
      {"repeated id", {{2, 5, 2}, {1, 4, 2}}, {{2}, {3}}, 9.0, 16.0},
      {"repeated id without values", {{2, 2}, {}}, {{2, 3}, {}}, 2.0, 2.0},
      {"no features", {{}, {}}, {{4, 6}, {}}, 0.0, 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dot(c.a, c.b), c.dot) << c.what;
    EXPECT_EQ(dist(c.a, c.b), c.dist) << c.what;
  }
  // The first example has values, the second's are missing.
  EXPECT_EQ(failure_with_kind([] {
              dot({{2, 3}, {5, 6}}, {{1, 2}, {}});
            }),
            "Invalid_argument:index out of bounds");
  // A value array that is too short fails like a missing one: the second example has a value for
  // id 1 but none for id 2.
  EXPECT_EQ(failure_with_kind([] {
              dist({{2, 3}, {5, 6}}, {{1, 2}, {1}});
            }),
            "Invalid_argument:index out of bounds");
}

TEST(KernelmapPairs, KernelsOfAnExampleWithItself) {
  std::vector<int32_t> ids{9, 2, 4};
  std::vector<float> vals{0.5f, -2.0f, 1.0f};
  EXPECT_EQ(Kernelmap::compute_kernel0(kmtest::rbf(0.7), ids, vals, ids, vals), 1.0);
  // 0.25 + 4 + 1 = 5.25. Poly adds 1 before raising to its power, hence 6.25 below.
  EXPECT_EQ(Kernelmap::compute_kernel0(kmtest::linear(), ids, vals, ids, vals), 5.25);
  EXPECT_EQ(Kernelmap::compute_kernel0(kmtest::linear(), ids, {}, ids, vals), 3.0);
  EXPECT_EQ(Kernelmap::compute_kernel0(kmtest::poly(2.0), ids, vals, ids, vals),
            std::pow(6.25, 2.0));
  std::vector<int32_t> other{4};
  std::vector<float> ov{1.5f};
  // exp(-(dist * width)): 0.25 + 4 + 0.25 = 4.5 from the unshared and shared ids.
  EXPECT_EQ(Kernelmap::compute_kernel0(kmtest::rbf(0.5), ids, vals, other, ov),
            std::exp(-(4.5 * 0.5)));
}

TEST(KernelmapPairs, DiagonalIsCachedNarrowedToFloat) {
  std::vector<int32_t> ids{3};
  std::vector<float> v{0.1f};
  std::vector<float> w{0.1f};
  Kernelmap::KernelCache c = Kernelmap::new_cache(2);
  const Kernel k = kmtest::linear();
  // Identical vectors under two instance numbers are not a diagonal.
  EXPECT_EQ(Kernelmap::compute_kernel(c, k, 0, 1, ids, v, ids, w), 0.010000000298023226);
  EXPECT_EQ(c.flags, (FloatVec{-1.0f, -1.0f}));
  // The first request for a diagonal returns the full double and stores it as a float; later
  // requests return the stored float widened again, which differs from the tenth digit on. A flag
  // of -1 marks an empty slot and 1 a filled one.
  EXPECT_EQ(Kernelmap::compute_kernel(c, k, 1, 1, ids, w, ids, w), 0.010000000298023226);
  EXPECT_EQ(c.flags, (FloatVec{-1.0f, 1.0f}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Kernelmap::compute_kernel(c, k, 1, 1, ids, w, ids, w), 0.010000000707805157);
}

}  // namespace
