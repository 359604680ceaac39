// The L-BFGS driver and the trainer entry: progress lines, repeats,
// best-on-dev, score upkeep, initial models, tuning and density sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "optim/bfgs_internal.hpp"
#include "support.hpp"
#include "test_bfgs_fixture.hpp"
#include "util/util_core.hpp"
#include "util/util_vocab.hpp"

using namespace bfgs_test;
using Bfgs::ClassScores;

namespace {

// Three classes over five features; class c favours feature c + 1.
struct Toy {
  DataSet train =
      implicit_set({{{1, 4}, {}}, {{2}, {}}, {{3, 4}, {}}, {{1}, {}}, {{2, 5}, {}}, {{3}, {}}},
                   {.features = 6, .classes = 3, .bernoulli = true});
  Bfgs::Labels trainY = classes({0, 1, 2, 0, 1, 2});
  DataSet dev =
      implicit_set({{{1}, {}}, {{3}, {}}}, {.features = 6, .classes = 3, .bernoulli = true});
  Bfgs::Labels devY = classes({0, 2});
  DataSet none = implicit_set({}, {.features = 6, .classes = 3, .bernoulli = true});
  Bfgs::Labels noneY;
};

struct Opts {
  bool lastweight = false;
  int nrepeat = 1;
  bool quiet = false;
  bool bias = true;
  int maxi = 5;
  bool tune = false;
  double lambda = 1.0;
  double dpp = -99999.0;
  int m = 5;
  bool scores = false;
  bool multilabel = false;
};

Bfgs::OptimizeResult train(const Opts& o, const DataSet& tr, const Bfgs::Labels& trY,
                           const DataSet& dv, const Bfgs::Labels& dvY,
                           const std::optional<Weights>& init = std::nullopt,
                           const std::optional<Bfgs::SamplerSpec>& sampler = std::nullopt,
                           const std::optional<Weights>& means = std::nullopt) {
  static const DataSet empty_test =
      implicit_set({}, {.features = tr.num_features, .classes = tr.num_classes, .bernoulli = true});
  static const Bfgs::Labels empty_labels;
  return Bfgs::optimize(Bfgs::Options{.lastweight = o.lastweight,
                                      .repeat = o.nrepeat,
                                      .quiet = o.quiet,
                                      .bias = o.bias,
                                      .maxi = o.maxi,
                                      .tune = o.tune,
                                      .lambda = o.lambda,
                                      .dpp = o.dpp,
                                      .memory = o.m,
                                      .return_scores = o.scores,
                                      .multilabel = o.multilabel},
                        {tr, trY, dv, dvY, empty_test, empty_labels}, sampler, means, init);
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    size_t e = s.find('\n', p);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

TEST(BfgsDriver, ProgressLinesAndRepeats) {
  Toy t;
  Opts o;
  o.maxi = 2;
  o.nrepeat = 3;
  testsupport::CaptureStderr cap;
  train(o, t.train, t.trainY, t.dev, t.devY);
  auto ls = lines(cap.text());
  const std::string items = " dw {e3} pp {-e5} er {f5} dpp {-e5} der {f5}";
  ASSERT_EQ(ls.size(), 11u) << testing::PrintToString(ls);
  for (int r = 0; r < 3; ++r) {
    EXPECT_TRUE(testsupport::has_shape(ls[r * 4 + 0], "it 1" + items)) << ls[r * 4 + 0];
    EXPECT_TRUE(testsupport::has_shape(ls[r * 4 + 1], "it 2" + items)) << ls[r * 4 + 1];
    EXPECT_EQ(ls[r * 4 + 0].substr(0, 5), "it 1 ");
    EXPECT_EQ(ls[r * 4 + 1].substr(0, 5), "it 2 ");
    EXPECT_EQ(ls[r * 4 + 2].substr(0, 16), "final dev error=");
    if (r < 2) {
      EXPECT_EQ(ls[r * 4 + 3], "-------------------------");
    }
  }
  // With a two-digit limit the iteration numbers are padded, except the
  // literal start of a later repeat's first line.
  o.maxi = 10;
  o.nrepeat = 2;
  testsupport::CaptureStderr cap2;
  train(o, t.train, t.trainY, t.dev, t.devY);
  auto padded = lines(cap2.text());
  auto sep = std::find(padded.begin(), padded.end(), "-------------------------");
  ASSERT_NE(sep, padded.end());
  ASSERT_GE(padded.size(), 2u);
  EXPECT_EQ(padded[0].substr(0, 9), "it 1  dw ");
  EXPECT_EQ(padded[1].substr(0, 9), "it 2  dw ");
  EXPECT_EQ((sep + 1)->substr(0, 8), "it 1 dw ");
  // Quiet: nothing at all.
  o.quiet = true;
  testsupport::CaptureStderr cap3;
  train(o, t.train, t.trainY, t.dev, t.devY);
  EXPECT_EQ(cap3.text(), "");
}

// A run stores one pair per iteration, so a memory larger than the run is
// never filled: the result must not depend on it, and nothing of its size
// may be allocated up front (this one would take gigabytes).
TEST(BfgsDriver, MemoryLargerThanTheRunChangesNothing) {
  Toy t;
  Opts o;
  o.quiet = true;
  o.m = 5;
  auto small = train(o, t.train, t.trainY, t.dev, t.devY);
  o.m = 10'000'000;
  auto large = train(o, t.train, t.trainY, t.dev, t.devY);
  EXPECT_EQ(small.weights, large.weights);
}

TEST(BfgsDriver, EmptyDevReturnsLastWeightsWithoutFinalLine) {
  Toy t;
  Opts o;
  testsupport::CaptureStderr cap;
  auto r1 = train(o, t.train, t.trainY, t.none, t.noneY);
  std::string err = cap.text();
  EXPECT_EQ(err.find("final dev error"), std::string::npos);
  EXPECT_EQ(err.find("dpp"), std::string::npos);
  EXPECT_EQ(r1.dev_err, 0.0);
  EXPECT_FALSE(r1.log_z);
  o.lastweight = true;
  o.quiet = true;
  auto r2 = train(o, t.train, t.trainY, t.dev, t.devY);
  EXPECT_EQ(r1.weights, r2.weights);
}

TEST(BfgsDriver, BestOnDevTiesGoToTheLaterIteration) {
  Toy t;
  Opts o;
  o.quiet = true;
  // A dev label beyond the classes: every iteration errs by the same 1.0,
  // so each ties the best and the best is the last.
  auto devY = classes({7, 7});
  auto best = train(o, t.train, t.trainY, t.dev, devY);
  o.lastweight = true;
  auto last = train(o, t.train, t.trainY, t.dev, devY);
  EXPECT_EQ(best.weights, last.weights);
  EXPECT_EQ(best.dev_err, 1.0);
}

TEST(BfgsDriver, BestOnDevKeepsEarlierWeightsButReturnsLastDevError) {
  Toy t;
  Opts o;
  o.lambda = 0.01;
  o.maxi = 20;
  // Dev examples that mix the classes' features: the dev error goes up and
  // down as training proceeds.
  DataSet dev =
      implicit_set({{{1, 5}, {}}, {{4}, {}}, {{2, 4}, {}}, {{3, 5}, {}}, {{1, 2, 3, 4, 5}, {}}},
                   {.features = 6, .classes = 3, .bernoulli = true});
  auto devY = classes({0, 0, 1, 2, 1});
  testsupport::CaptureStderr cap;
  auto best = train(o, t.train, t.trainY, dev, devY);
  std::string err = cap.text();
  o.lastweight = true;
  o.quiet = true;
  auto last = train(o, t.train, t.trainY, dev, devY);
  // Iteration 18 is the last with dev error 0; 19 and 20 err on one of five.
  EXPECT_NE(best.weights, last.weights);
  EXPECT_EQ(best.dev_err, last.dev_err);
  EXPECT_DOUBLE_EQ(best.dev_err, 0.2);
  EXPECT_NE(err.find("\nfinal dev error=0 test error=0\n"), std::string::npos) << err;
}

TEST(BfgsDriver, KeptScoresFollowTheWeights) {
  Toy t;
  Opts o;
  o.quiet = true;
  o.lastweight = true;
  o.scores = true;
  o.maxi = 15;
  for (bool bern : {true, false}) {
    DataSet tr = bern ? t.train
                      : implicit_set({{{1, 4}, {0.5f, 2.0f}},
                                      {{2}, {1.5f}},
                                      {{3, 4}, {1.0f, -1.0f}},
                                      {{1}, {3.0f}},
                                      {{2, 5}, {0.25f, 1.0f}},
                                      {{3}, {2.0f}}},
                                     {.features = 6, .classes = 3, .bernoulli = false});
    auto r = train(o, tr, t.trainY, t.dev, t.devY);
    ASSERT_TRUE(r.scores);
    ClassScores fresh = scores_of(tr, r.weights);
    for (int64_t i = 0; i < fresh.length(); ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR((*r.scores)[i][c], fresh[i][c], 1e-4) << i << " " << c;
    EXPECT_LT(Bfgs::compute_error_by_wtx(FloatVec(), fresh, t.trainY), 1e-9);
  }
}

TEST(BfgsOptimize, InitialMatrixSeedsWeightsAndScores) {
  // Cost labels that tell no class apart give a zero data gradient, and with
  // lambda 0 nothing moves: what comes back is the seeded state.
  Toy t;
  auto Y = labels({costs({0, 0, 0}), costs({0, 0, 0})});
  DataSet tr =
      implicit_set({{{1}, {}}, {{2, 3}, {}}}, {.features = 3, .classes = 3, .bernoulli = true});
  Weights init;
  init.is_mat = true;
  // More rows than F and more columns than K: only the first F and K count.
  init.mat = {{0.5, -1.0, 2.0, 9.0}, {1.0, 2.0}, {3.0, 4.0, 5.0}, {7.0, 7.0, 7.0}, {8.0}};
  Opts o;
  o.quiet = true;
  o.lambda = 0.0;
  o.scores = true;
  o.multilabel = true;
  for (bool bias_on : {true, false}) {
    o.bias = bias_on;
    auto r = train(o, tr, Y, t.none, t.noneY, init);
    EXPECT_EQ(r.weights, (FloatVec{0.5f, 1, 3, -1, 2, 4, 2, 0, 5})) << bias_on;
    ASSERT_TRUE(r.scores);
    double b = bias_on ? 1.0 : 0.0;
    // Example 1: feature 2 (row 2) and feature 3 (row 3, beyond F but read).
    std::vector<std::vector<double>> want = {{b * 0.5 + 1, b * -1 + 2, b * 2},
                                             {b * 0.5 + 3 + 7, b * -1 + 4 + 7, b * 2 + 5 + 7}};
    for (int i = 0; i < 2; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ((*r.scores)[i][c], want[i][c]) << i << c << bias_on;
  }
  Weights vec;
  EXPECT_THROW(train(o, tr, Y, t.none, t.noneY, vec), vorel::Failure);
}

TEST(BfgsOptimize, ExplicitInitialMatrixUsesItsFirstColumn) {
  DataSet tr = explicit_set({{{{1}, {}}, {{2}, {}}}, {{{2}, {}}, {{1, 2}, {}}}},
                            {.features = 3, .classes = 2, .bernoulli = true});
  auto Y = labels({costs({1, 1}), costs({1, 1})});
  Toy t;
  DataSet none = explicit_set({}, {.features = 3, .classes = 2, .bernoulli = true});
  Weights init;
  init.is_mat = true;
  init.mat = {{0.0, 5.0}, {1.0, 6.0}, {2.0, 7.0}};
  Opts o;
  o.quiet = true;
  o.lambda = 0.0;
  o.scores = true;
  o.multilabel = true;
  auto r = train(o, tr, Y, none, t.noneY, init);
  EXPECT_EQ(r.weights, (FloatVec{0, 1, 2}));
  ClassScores fresh = scores_of(tr, r.weights);
  for (int i = 0; i < 2; ++i)
    for (int c = 0; c < 2; ++c) EXPECT_EQ((*r.scores)[i][c], fresh[i][c]);
}

TEST(BfgsOptimize, TuneHalvesLambdaAndNeverReturnsANormaliser) {
  Toy t;
  Opts o;
  o.quiet = true;
  o.tune = true;
  o.maxi = 3;
  // The dev error cannot reach 0 (labels beyond the classes) and stays the
  // same, so the second run is no improvement.
  testsupport::CaptureStderr cap;
  auto r = train(o, t.train, t.trainY, t.dev, classes({7, 7}));
  std::string err = cap.text();
  EXPECT_EQ(err, "optimizing with lambda = 1\noptimizing with lambda = 0.5\n");
  EXPECT_FALSE(r.log_z);
  EXPECT_EQ(r.dev_err, 1.0);
  // From lambda 0 one run is made.
  o.lambda = 0.0;
  testsupport::CaptureStderr cap2;
  train(o, t.train, t.trainY, t.dev, classes({7, 7}));
  EXPECT_EQ(cap2.text(), "optimizing with lambda = 0\n");
  // A dev error of 0 ends tuning at once.
  o.lambda = 1.0;
  testsupport::CaptureStderr cap3;
  auto z = train(o, t.train, t.trainY, t.dev, t.devY);
  EXPECT_EQ(cap3.text(), "optimizing with lambda = 1\n");
  EXPECT_EQ(z.dev_err, 0.0);
}

TEST(BfgsOptimize, DensityFromSampleFiles) {
  testsupport::TempDir dir;
  // Density data: names only, K = 1. Samples name the features by their
  // vocabulary names, so register them.
  int32_t a = Util::get_vocab("bfgs_test_a"), b = Util::get_vocab("bfgs_test_b");
  int F = Util::vocab_next() + 1;
  DataSet tr = implicit_set({{{a}, {}}, {{a}, {}}, {{a, b}, {}}},
                            {.features = F, .classes = 1, .bernoulli = true});
  std::string f =
      dir.write("s1", "-1 bfgs_test_a\n-1 bfgs_test_b\n-2 bfgs_test_a bfgs_test_b\n-0.5\n");
  Bfgs::SamplerSpec sp;
  sp.files = f;
  sp.burn = 2;
  sp.count = 20;
  sp.spacing = 1;
  Opts o;
  o.maxi = 3;
  Toy t;
  DataSet none = implicit_set({}, {.features = F, .classes = 1, .bernoulli = true});
  testsupport::CaptureStderr cap;
  auto r = train(o, tr, t.noneY, none, t.noneY, std::nullopt, sp);
  std::string err = cap.text();
  ASSERT_TRUE(r.log_z);
  EXPECT_TRUE(std::isfinite(*r.log_z));
  EXPECT_EQ(r.weights.size(), static_cast<size_t>(2 * F));
  EXPECT_NE(err.find("burn samp"), std::string::npos) << err;
  EXPECT_NE(err.find(" (-"), std::string::npos) << err;
  for (float v : r.weights) EXPECT_TRUE(std::isfinite(v));

  struct Bad {
    std::string program, files, msg;
  };
  for (const Bad& bad :
       {Bad{"", "", "optimize_bfgs: sample estimation requires either program or file"},
        Bad{"prog", f, "optimize_bfgs: sample estimation requires only one of program and file"}}) {
    Bfgs::SamplerSpec s2 = sp;
    s2.program = bad.program;
    s2.files = bad.files;
    o.quiet = true;
    try {
      train(o, tr, t.noneY, none, t.noneY, std::nullopt, s2);
      FAIL();
    } catch (const vorel::Failure& e) {
      EXPECT_EQ(e.what(), bad.msg);
    }
  }
  // Prior means of the one-vector form are refused at the first gradient.
  Weights vec;
  EXPECT_THROW(train(o, tr, t.noneY, none, t.noneY, std::nullopt, sp, vec), vorel::Failure);
}

TEST(BfgsDriver, ZeroGradientKeepsWeightsFinite) {
  // lambda 0 and uninformative cost labels: the gradient is exactly zero.
  DataSet tr = implicit_set({{{1}, {}}}, {.features = 2, .classes = 2, .bernoulli = true});
  auto Y = labels({costs({1, 1})});
  Toy t;
  DataSet none = implicit_set({}, {.features = 2, .classes = 2, .bernoulli = true});
  Opts o;
  o.quiet = true;
  o.lambda = 0.0;
  o.multilabel = true;
  o.nrepeat = 2;
  auto r = train(o, tr, Y, none, t.noneY);
  EXPECT_EQ(r.weights, FloatVec(4, 0.0f));
}

}  // namespace
