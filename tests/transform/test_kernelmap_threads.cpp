// Maps built and applied on 1, 2 and 7 threads are the same bits, with the
// same progress marks, and fail on the same example.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <string>

#include "test_kernelmap_support.hpp"

namespace {

using kmtest::KernelmapTest;
using testsupport::CaptureStderr;
using testsupport::failure_with_kind;
using testsupport::implicit_set;

// Sets the OpenMP thread count while it lives.
class Threads {
 public:
  // The old limit is read in the initializer, before the body replaces it. The destructor puts it
  // back even when a failed ASSERT returns early, so one thread count never leaks into the next
  // pass or test.
  explicit Threads(int n) : old_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(old_); }

 private:
  int old_;
};

struct Result {
  std::vector<PivotPair> pairs;
  std::vector<float> train, dev;  // every coordinate, example after example
  std::string err;
};

// Flattens the rows in example order. Row lengths are not kept, so two results compare equal when
// their concatenated coordinates do.
std::vector<float> all_coordinates(const DataSet& m) {
  std::vector<float> out;
  for (int64_t j = 0; j < m.values.length(); ++j) {
    FloatView v = m.values.get(j);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// Compares representations, not values: 0.0f and -0.0f differ here though == calls them equal, and
// NaNs with the same bits match. The size test comes first so that memcmp stays inside both
// buffers.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(KernelmapTest, EveryThreadCountGivesTheSameMap) {
  struct Case {
    const char* what;
    Kernel kernel;
    int features, len;
    bool values, by_distance, by_class;
  } cases[] = {
      {"dense rbf values", kmtest::rbf(0.3), 30, 12, true, false, false},
      {"dense poly names only, by distance", kmtest::poly(2.0), 30, 12, false, true, false},
      {"dense linear values, by distance and class", kmtest::linear(), 30, 12, true, true, true},
      {"sparse rbf values, by distance", kmtest::rbf(0.2), 3000, 5, true, true, false},
      {"sparse poly names only, by class", kmtest::poly(3.0), 3000, 5, false, false, true},
  };
  // Raised twice per case and never inside the thread loop: the first case builds its training set
  // from 32 and its dev set from 33, and each of its runs then seeds the generator with 33.
  uint64_t seed = 31;
  for (const Case& c : cases) {
    // Enough examples for every loop to split: the dev set spans blocks.
    DataSet s = implicit_set(kmtest::random_examples(1300, c.features, c.len, c.values, ++seed));
    // Ids reach ten past the training range, so dev examples can hold features that no training
    // example has.
    DataSet dev =
        implicit_set(kmtest::random_examples(2500, c.features + 10, c.len, c.values, ++seed));
    Arry<int32_t> labels =
        Arry<int32_t>::init(1300, [](int64_t j) { return static_cast<int32_t>(j % 3); });
    // The single-thread run is the baseline, so 1 has to stay first in the thread list.
    Result one;
    for (int threads : {1, 2, 7}) {
      Threads t(threads);
      Result r;
      {
        CaptureStderr err;
        // Pivot selection draws from this shared generator. Without reseeding, a later run would
        // start from another state and could pick other pivots, whatever the threads did.
        Util::seed_rng(seed);
        auto [map, m] = Kernelmap::kernelmap(c.by_distance, c.by_class, c.kernel, 5, s, labels);
        r.pairs = map->pairs;
        r.train = all_coordinates(m);
        r.dev = all_coordinates(Kernelmap::applymap(*map, s, m, dev));
        r.err = err.text();
      }
      if (threads == 1) {
        one = r;
        continue;
      }
      // Stops the test on a mismatch, because the loop below indexes both pair lists by the size
      // of one.
      ASSERT_EQ(r.pairs.size(), one.pairs.size()) << c.what;
      for (size_t k = 0; k < r.pairs.size(); ++k) {
        EXPECT_EQ(r.pairs[k].p, one.pairs[k].p) << c.what << threads;
        EXPECT_EQ(r.pairs[k].q, one.pairs[k].q) << c.what << threads;
        // Exact equality, without a tolerance: a reduction summed in another order would show
        // here.
        EXPECT_EQ(r.pairs[k].dist, one.pairs[k].dist) << c.what << threads;
      }
      EXPECT_TRUE(same_bits(r.train, one.train)) << c.what << " on " << threads << " threads";
      EXPECT_TRUE(same_bits(r.dev, one.dev)) << c.what << " on " << threads << " threads";
      EXPECT_EQ(r.err, one.err) << c.what << threads;
    }
  }
}

// A bad example deep in the set: the marks of every example before it are
// written, none after, whatever the thread count.
TEST_F(KernelmapTest, ApplyingFailsAtTheSameExampleOnEveryThreadCount) {
  DataSet s = implicit_set(kmtest::random_examples(50, 30, 8, true, 5));
  std::vector<testsupport::Example> xs = kmtest::random_examples(4000, 30, 8, true, 6);
  // One value fewer than ids. Every generated example but the last has at least one id, so the
  // subtraction cannot wrap.
  xs[2999].vals.resize(xs[2999].ids.size() - 1);
  // A second bad example, with three ids and one value. A thread may reach it before another gets
  // to 2999, yet the failure reported must still be the earlier one.
  xs[3500].ids = {1, 2, 3};
  xs[3500].vals = {1.0f};
  DataSet dev = implicit_set(xs);
  std::string one_err, one_failure;
  for (int threads : {1, 2, 7}) {
    Threads t(threads);
    // Captures building and applying together, so the expected text holds the marks of both.
    CaptureStderr err;
    Util::seed_rng(9);
    auto [map, m] =
        Kernelmap::kernelmap(false, false, kmtest::rbf(0.5), 40, s, Arry<int32_t>::make(50, 0));
    const std::string failure = failure_with_kind([&] { Kernelmap::applymap(*map, s, m, dev); });
    if (threads == 1) {
      one_err = err.text();
      one_failure = failure;
      EXPECT_NE(failure, "no failure");
      // 40 dimensions, 20 marks: 15 of them before example 2999 of 4000.
      EXPECT_EQ(one_err, std::string(20, '.') + ":" + std::string(15, '.'));
    } else {
      EXPECT_EQ(err.text(), one_err) << threads;
      EXPECT_EQ(failure, one_failure) << threads;
    }
  }
}

}  // namespace
