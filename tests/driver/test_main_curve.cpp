// The learning-curve loop, trainer results as initial weights, and the
// forced-feature files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/main_curve.hpp"
#include "support.hpp"
#include "util/failure.hpp"
#include "util/util_core.hpp"
#include "util/util_vocab.hpp"

using testsupport::failure_of;

namespace {

// N implicit examples with values; example i has the one feature i + 1 with
// value i / 2, weight i, task i and label 10 i, so a step can tell whether
// everything it sees still belongs together.
DataSet numbered_set(int n) {
  std::vector<testsupport::Example> ex;
  // One feature more than examples, because the ids run from 1 to n and id 0 is left unused. With
  // n = 10 that gives the 11 features checked after the curve loop.
  testsupport::SetShape shape{.features = n + 1, .classes = 3, .bernoulli = false};
  for (int i = 0; i < n; ++i) {
    ex.push_back({{i + 1}, {static_cast<float>(i) / 2}});
    shape.weights.push_back(static_cast<float>(i));
    shape.tasks.push_back(i);
  }
  return testsupport::implicit_set(ex, shape);
}

// Labels live outside the DataSet, so the loop has to reorder them separately. The factor 10 ties
// each label to its example: example 4 has label 40.
Arry<int> numbered_labels(int n) {
  return Arry<int>::init(n, [](int64_t i) { return static_cast<int>(10 * i); });
}

struct Step {
  std::vector<int> examples;  // original example numbers, in the order seen
  double init_mark;           // vec[0] of the initial weights, -1 when none
};

// Stands in for a trainer. It checks that the parallel collections still agree at each position,
// notes which examples it was given and in what order, and returns its call count, which mark
// turns into the next step's initial weights.
struct Recorder {
  std::vector<Step> steps;
  int operator()(DataSet& x, const Arry<int>& y, const std::optional<Weights>& init) {
    Step s;
    // No test passes a negative mark, so -1 can't be confused with real initial weights.
    s.init_mark = init ? init->vec.at(0) : -1;
    int64_t n = x.ids.length();
    EXPECT_EQ(y.length(), n);
    EXPECT_EQ(x.values.length(), n);
    EXPECT_EQ(x.task.length(), n);
    EXPECT_EQ(static_cast<int64_t>(x.weight.size()), n);
    for (int64_t i = 0; i < n; ++i) {
      // The feature id identifies the example, since example e has the single feature e + 1. The
      // label, value, task and weight at the same position are then checked against e, so a
      // collection that was reordered differently, or not at all, fails here.
      int e = x.ids.get(i)[0] - 1;
      s.examples.push_back(e);
      EXPECT_EQ(y.get(i), 10 * e);
      EXPECT_FLOAT_EQ(x.values.get(i)[0], e / 2.0f);
      EXPECT_EQ(x.task.get(i), e);
      EXPECT_FLOAT_EQ(x.weight[i], static_cast<float>(e));
    }
    steps.push_back(s);
    return static_cast<int>(steps.size());  // the result is the step number
  }
};

// Converts a step's result into the weights for the next step. Step 1 returns 1 and so gives a
// mark of 100, step 2 gives 200, which makes the source of a warm start readable from its first
// element.
std::optional<Weights> mark(int result) {
  Weights w;
  w.vec = {static_cast<float>(result * 100)};
  return w;
}

Weights init_marked(float v) {
  Weights w;
  w.vec = {v};
  return w;
}

}  // namespace

TEST(CurveLoop, WithoutCurveTrainsOnceOnTheWholeSet) {
  DataSet x = numbered_set(10);
  Arry<int> y = numbered_labels(10);
  Recorder rec;
  testsupport::CaptureStderr cap;
  // The recorder is reached through a lambda that captures it by reference, so its steps stay
  // visible here even if the callable is copied on the way.
  int r = Main::curve_loop(std::nullopt, x, y, std::optional<Weights>(init_marked(7)), mark,
                           [&](DataSet& d, const Arry<int>& l, const std::optional<Weights>& i) {
                             return rec(d, l, i);
                           });
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(r, 1);
  ASSERT_EQ(rec.steps.size(), 1u);
  // Without a curve nothing is shuffled: the examples arrive in their original order.
  EXPECT_EQ(rec.steps[0].examples, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(rec.steps[0].init_mark, 7);
}

TEST(CurveLoop, GrowingNestedPrefixesWithWarmStarts) {
  // Sizes start at min and are multiplied by step while they stay strictly below the 10 examples:
  // 2, 4, 8 and then 16 stops. {1, 10} runs once, since 10 isn't below 10. In the last case the
  // next size, 9 * 10^18, still fits in 64 bits but would be wrong if narrowed to an int.
  struct Case {
    int64_t min, step;
    std::vector<size_t> sizes;
  } cases[] = {{2, 2, {2, 4, 8}}, {3, 3, {3, 9}}, {1, 10, {1}}, {9, 1000000000000000000, {9}}};
  for (const auto& c : cases) {
    // Seeding again for each case makes its shuffle independent of the cases before it.
    Util::seed_rng(7);
    // Built anew for each case because the loop shortens the set it is given.
    DataSet x = numbered_set(10);
    Arry<int> y = numbered_labels(10);
    Recorder rec;
    testsupport::CaptureStderr cap;
    int r = Main::curve_loop(std::optional<Main::Curve>({c.min, c.step}), x, y,
                             std::optional<Weights>(init_marked(7)), mark,
                             [&](DataSet& d, const Arry<int>& l, const std::optional<Weights>& i) {
                               return rec(d, l, i);
                             });
    std::string err = cap.text();
    std::string want;
    for (size_t n : c.sizes) want += "\nRUNNING LEARNING CURVE WITH N=" + std::to_string(n) + "\n";
    EXPECT_EQ(err, want);
    ASSERT_EQ(rec.steps.size(), c.sizes.size());
    EXPECT_EQ(r, static_cast<int>(c.sizes.size()));  // the last step's result
    for (size_t k = 0; k < rec.steps.size(); ++k) {
      const auto& ex = rec.steps[k].examples;
      // Must stop the test on a mismatch: the prefix comparison below reads as many elements from
      // ex as the previous step had.
      ASSERT_EQ(ex.size(), c.sizes[k]);
      // The caller's weights, marked 7, are used only for the first step. Afterwards step k starts
      // from the result of the one before it, which was k, so mark gives 100 * k.
      EXPECT_EQ(rec.steps[k].init_mark, k == 0 ? 7.0 : 100.0 * k) << "step " << k;
      if (k > 0) {
        const auto& prev = rec.steps[k - 1].examples;
        // A larger step must begin with exactly the examples of the smaller one, in the same
        // order. That holds only if the order is drawn once before the loop and not again at each
        // step.
        EXPECT_TRUE(std::equal(prev.begin(), prev.end(), ex.begin())) << "step " << k;
      }
      // Sorting a copy brings duplicates side by side while ex keeps its order, which the next
      // round needs for its prefix check.
      std::vector<int> sorted = ex;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    }
    // x keeps the last prefix; its counts are untouched.
    EXPECT_EQ(x.ids.length(), static_cast<int64_t>(c.sizes.back()));
    // Still the count for the full set, so weight vectors keep the same length from step to step
    // and one result can initialize the next.
    EXPECT_EQ(x.num_features, 11);
    EXPECT_EQ(x.num_classes, 3);
  }
}

TEST(CurveOrRobust, OneRunWithoutACurveTheStepsWithOne) {
  struct Case {
    std::optional<Main::Curve> curve;
    std::vector<size_t> sizes;
    std::string err;
  } cases[] = {
      {std::nullopt, {10}, ""},
      {Main::Curve{3, 3},
       {3, 9},
       "\nRUNNING LEARNING CURVE WITH N=3\n\nRUNNING LEARNING CURVE WITH N=9\n"},
  };
  for (const auto& c : cases) {
    DataSet x = numbered_set(10);
    Arry<int> y = numbered_labels(10);
    Recorder rec;
    testsupport::CaptureStderr cap;
    int r = Main::curve_or_robust(c.curve, x, y, std::optional<Weights>(init_marked(7)), mark,
                                  [&](DataSet& d, const Arry<int>& l,
                                      const std::optional<Weights>& i) { return rec(d, l, i); });
    EXPECT_EQ(cap.text(), c.err);
    // The recorder returns its step number, so this shows that the result comes from the last
    // step: 1 without a curve, 2 for the sizes 3 and 9.
    EXPECT_EQ(r, static_cast<int>(c.sizes.size()));
    ASSERT_EQ(rec.steps.size(), c.sizes.size());
    for (size_t k = 0; k < c.sizes.size(); ++k) EXPECT_EQ(rec.steps[k].examples.size(), c.sizes[k]);
    EXPECT_EQ(rec.steps[0].init_mark, 7);
  }
  // A first size of 4 isn't below the 4 examples, so no step can run and there is no result to
  // return. The failure from the curve loop has to come through this entry point unchanged.
  DataSet x = numbered_set(4);
  Arry<int> y = numbered_labels(4);
  Recorder rec;
  EXPECT_EQ(failure_of([&] {
              Main::curve_or_robust(std::optional<Main::Curve>({4, 2}), x, y, std::nullopt, mark,
                                    [&](DataSet& d, const Arry<int>& l,
                                        const std::optional<Weights>& i) { return rec(d, l, i); });
            }),
            "learning curve failed!");
}

TEST(CurveLoop, PrefixAcrossTheChunkBoundaryKeepsEveryExampleWhole) {
  // 2^20 + 2 examples span two chunks; the one step takes all but one.
  const int n = (1 << 20) + 2;
  // No seed is set in this test: the checks hold for whatever permutation is drawn.
  DataSet x = numbered_set(n);
  Arry<int> y = numbered_labels(n);
  Recorder rec;
  testsupport::CaptureStderr cap;
  // The first size is 2^20 + 1, just past the chunk boundary, and doubling it goes beyond n, so
  // there is exactly one step.
  Main::curve_loop(std::optional<Main::Curve>({n - 1, 2}), x, y, std::nullopt, mark,
                   [&](DataSet& d, const Arry<int>& l, const std::optional<Weights>& i) {
                     return rec(d, l, i);
                   });
  EXPECT_EQ(cap.text(), "\nRUNNING LEARNING CURVE WITH N=" + std::to_string(n - 1) + "\n");
  ASSERT_EQ(rec.steps.size(), 1u);
  std::vector<int> seen = rec.steps[0].examples;
  ASSERT_EQ(seen.size(), static_cast<size_t>(n - 1));
  std::sort(seen.begin(), seen.end());
  // No duplicates, together with the range check below, means n - 1 different examples out of n
  // were seen, so exactly one was left out.
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
  EXPECT_GE(seen.front(), 0);
  EXPECT_LT(seen.back(), n);
}

TEST(CurveLoop, ExplicitAndValuelessCollectionsFollowTheSameOrder) {
  const int n = 6;
  std::vector<std::vector<testsupport::Example>> ex;
  // Each example has two rows, with feature i in the first and 100 + i in the second. The fixed
  // distance of 100 shows whether an example's rows moved together.
  for (int i = 0; i < n; ++i) ex.push_back({{{i}}, {{100 + i}}});
  DataSet x = testsupport::explicit_set(ex);
  Arry<int> y = numbered_labels(n);
  std::vector<int64_t> sizes;
  testsupport::CaptureStderr cap;
  Main::curve_loop(
      std::optional<Main::Curve>({2, 2}), x, y, std::nullopt,
      [](int) { return std::optional<Weights>(); },
      [&](DataSet& d, const Arry<int>& l, const std::optional<Weights>& init) {
        // Holds for both steps: the caller passes no weights, and the conversion function returns
        // none after the first step.
        EXPECT_FALSE(init.has_value());
        // This set keeps its examples in class_ids and leaves these collections unfilled. They
        // have to stay that way: reordering them by the permutation would index elements that
        // don't exist.
        EXPECT_EQ(d.ids.length(), 0);
        EXPECT_EQ(d.values.length(), 0);
        EXPECT_EQ(d.class_values.length(), 0);
        EXPECT_TRUE(d.weight.empty());
        sizes.push_back(d.class_ids.length());
        for (int64_t i = 0; i < d.class_ids.length(); ++i) {
          auto row = d.class_ids.get(i);
          EXPECT_EQ(row[1][0], 100 + row[0][0]);
          // The first row's feature is the example number, so the label can be checked without a
          // recorder.
          EXPECT_EQ(l.get(i), 10 * row[0][0]);
        }
        return 0;
      });
  cap.text();
  // Six examples allow 2 and 4; the next size, 8, is too large.
  EXPECT_EQ(sizes, (std::vector<int64_t>{2, 4}));
}

TEST(CurveLoop, RefusesSettingsThatNeverEndOrNeverRun) {
  // Two kinds of refusal. With 10 examples, a first size of 10 or 11 leaves no step to run. The
  // others break the rule on the start or the step: from 0 the product stays 0, a step of 1
  // repeats size 2 forever, and -3 only moves further below the limit.
  struct Case {
    int64_t min, step;
    const char* msg;
  } cases[] = {
      {10, 2, "learning curve failed!"},
      {11, 2, "learning curve failed!"},
      {0, 2,
       "-curve 0,2 would never end: the first size must be at least 1 and the step at least 2"},
      {-3, 2,
       "-curve -3,2 would never end: the first size must be at least 1 and the step at least 2"},
      {2, 1,
       "-curve 2,1 would never end: the first size must be at least 1 and the step at least 2"},
      {2, -2,
       "-curve 2,-2 would never end: the first size must be at least 1 and the step at least 2"},
  };
  for (const auto& c : cases) {
    DataSet x = numbered_set(10);
    Arry<int> y = numbered_labels(10);
    int calls = 0;
    testsupport::CaptureStderr cap;
    std::string msg = failure_of([&] {
      Main::curve_loop(
          std::optional<Main::Curve>({c.min, c.step}), x, y, std::nullopt, mark,
          [&](DataSet&, const Arry<int>&, const std::optional<Weights>&) { return ++calls; });
    });
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(msg, c.msg);
    // The refusal comes before any training, so a bad setting doesn't cost a run first.
    EXPECT_EQ(calls, 0);
  }
  // The lowest pair that the rule in the messages above allows.
  EXPECT_EQ(Main::curve_error(1, 2), "");
}

TEST(CurveLoop, PermutationGivesEveryExampleTheSameChanceOfAPrefix) {
  // A fixed seed makes the counts repeatable, so the tolerance below can't fail by chance from run
  // to run.
  Util::seed_rng(3);
  const int n = 10, trials = 20000;
  std::vector<int> in_prefix(n, 0);
  for (int t = 0; t < trials; ++t) {
    Arry<int64_t> p = Main::curve_permutation(n);
    std::vector<int64_t> seen;
    p.iter([&](int64_t v) { seen.push_back(v); });
    std::sort(seen.begin(), seen.end());
    // Once sorted, the values must be exactly 0 to 9, which proves a full permutation with nothing
    // lost or repeated.
    for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
    // The first two positions stand for a prefix of size 2, so each example should be in it with a
    // chance of 2/10.
    ++in_prefix[p.get(0)];
    ++in_prefix[p.get(1)];
  }
  // The standard deviation of such a share over 20000 trials is about sqrt(0.2 * 0.8 / 20000) =
  // 0.003, so 0.015 leaves around five of them while still catching a biased shuffle.
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(in_prefix[i] / double(trials), 0.2, 0.015) << "example " << i;
}

TEST(WeightsToInit, MatrixTakesClassBlocksOrTheSharedBlock) {
  DataSet x;
  x.implicit = true;
  x.num_features = 2;
  x.num_classes = 3;
  // In the implicit layout each class has a block of num_features weights, here {1, 2}, {3, 4} and
  // {5, 6}. The matrix has a row per feature and a column per class, so row 0 collects the first
  // element of each block: {1, 3, 5}.
  FloatVec w = {1, 2, 3, 4, 5, 6};
  Weights m = Main::weights_to_matrix(x, w);
  EXPECT_TRUE(m.is_mat);
  EXPECT_EQ(m.mat, (std::vector<std::vector<double>>{{1, 3, 5}, {2, 4, 6}}));

  x.num_classes = 1;  // density: one class of a 2F vector
  // The number of columns follows num_classes, not the vector's length: only the first block, {1,
  // 2}, is used and the rest is ignored.
  EXPECT_EQ(Main::weights_to_matrix(x, w).mat, (std::vector<std::vector<double>>{{1}, {2}}));

  // Explicit layout: one block of F weights that every class shares.
  x.implicit = false;
  x.num_classes = 3;
  x.num_features = 3;
  // Three weights fill a 3 by 3 matrix, since each weight is repeated across its row: 0.5 for
  // feature 0 in all three classes.
  FloatVec we = {0.5, -1, 2};
  EXPECT_EQ(Main::weights_to_matrix(x, we).mat,
            (std::vector<std::vector<double>>{{0.5, 0.5, 0.5}, {-1, -1, -1}, {2, 2, 2}}));

  // The vector form keeps the weights as they are and leaves is_mat off, which tells a reader of
  // Weights to use vec instead of mat.
  auto v = Main::weights_to_init_vec(w);
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->is_mat);
  EXPECT_EQ(v->vec, w);
}

TEST(ForcedFeatures, RegistersEveryWordOnceInFileOrder) {
  testsupport::TempDir dir;
  // Tabs, repeated blanks, line ends and empty lines all separate words, and ff_b appears twice to
  // show that a repeat takes no new id.
  std::string a = dir.write("a", "ff_a ff_b\n\t ff_b   ff_c \n\n");
  std::string b = dir.write("b", "ff_d ff_a\n");
  // The vocabulary is shared by the whole process, so the exact ids expected below need a reset
  // first.
  Util::reset_vocab(0);
  Main::read_forced_features("");
  EXPECT_EQ(Util::vocab_next(), 1);
  // The colon separates paths, and files are read in the order listed. b comes first: ff_d gets 1
  // and ff_a 2. In a, ff_a is already known, so ff_b gets 3 and ff_c 4, and the next free id is 5.
  Main::read_forced_features(b + ":" + a);
  EXPECT_EQ(Util::vocab_next(), 5);
  EXPECT_EQ(Util::get_vocab("ff_d"), 1);
  EXPECT_EQ(Util::get_vocab("ff_a"), 2);
  EXPECT_EQ(Util::get_vocab("ff_b"), 3);
  EXPECT_EQ(Util::get_vocab("ff_c"), 4);

  // The first path exists and the second doesn't; the message names the one that couldn't be
  // opened and carries the system's error text.
  EXPECT_EQ(failure_of([&] { Main::read_forced_features(a + ":" + dir.path() + "/none"); }),
            dir.path() + "/none: No such file or directory");
  std::string hash = dir.write("h", "ok #\n");
  // A word consisting of # is refused even after a valid word on the same line.
  EXPECT_EQ(failure_of([&] { Main::read_forced_file(hash); }), "feature name # is not allowed");
  // Clears the words registered here so that later tests in the same process don't find them.
  Util::reset_vocab(0);
}
