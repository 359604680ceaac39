// The conjugate-gradient two-class trainers: steps, priors, tuning and their
// progress lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "optim/cg.hpp"
#include "support.hpp"
#include "test_cg_sets.hpp"
#include "util/util_core.hpp"

namespace {

using cgtest::Ex;
using cgtest::Trial;
using testsupport::failure_of;

// Worked by hand: at w = 0 every residual is 0.5, so the gradient is
// g = (0.5, 2.5, 0) and the first direction is g itself; the data curvature
// along it is 0.25 * (3 * 5.5^2 + 3^2 + 0.5^2) = 25 and the prior's 2 * 6.5,
// so alpha = 6.5 / 38.
const std::vector<Ex> hand = {
    {1, {1, 2}, {2, 1}, 3},
    {0, {1}, {1}, 1},
    {0, {2}, {3}, 1},
};

std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

template <class F>
std::string stderr_of(F&& f) {
  testsupport::CaptureStderr cap;
  f();
  return cap.text();
}

int count_lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return n;
}

// The number after the last occurrence of key.
double item(const std::string& text, const std::string& key) {
  size_t p = text.rfind(key);
  if (p == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(text.c_str() + p + key.size(), nullptr);
}

TEST(CgTrain, FirstIterationIsOneNewtonStepAlongTheGradient) {
  Trial r;
  r.train = hand;
  r.lambda = 2.0;
  FloatVec w = r.binary();
  double alpha = 6.5 / 38;
  ASSERT_EQ(3u, w.size());
  EXPECT_FLOAT_EQ(0.5 * alpha, w[0]);
  EXPECT_FLOAT_EQ(2.5 * alpha, w[1]);
  EXPECT_EQ(0.0f, w[2]);

  // Without the bias, g = (0, 2.5, 0), the curvature 0.25 * 81.25 + 2 * 6.25
  // and alpha = 4 / 21; slot 0 never moves.
  r.bias = false;
  w = r.binary();
  EXPECT_EQ(0.0f, w[0]);
  EXPECT_FLOAT_EQ(2.5 * 4 / 21, w[1]);
  EXPECT_EQ(0.0f, w[2]);
}

TEST(CgTrain, ProgressLineOfOneIteration) {
  Trial r;
  r.train = r.dev = r.test = hand;
  r.lambda = 2.0;
  r.quiet = false;
  FloatVec w;
  std::string err = stderr_of([&] { w = r.binary(); });

  double alpha = 6.5 / 38;
  FloatVec s = cgtest::scores_of(w, hand, true);
  FloatVec c{3, 1, 1};
  Arry<int32_t> y = cgtest::int_labels(hand);
  double pp = Cg::computePerplexity(c, s, y);
  // Scores 5.5a, 3a and 0.5a: the two label-0 examples are wrong (weight 2 of
  // 5), and only the first two reach 0.5.
  std::string items = fmt(" pp %5.5e er %5.5f", -pp, 0.4);
  std::string expected = "it 1" + fmt(" dw %3.3e", alpha * alpha * 6.5) + items +
                         fmt(" dpp %5.5e der %5.5f", -pp, 0.4) +
                         fmt(" tpp %5.5e ter %5.5f", -pp, 0.4) + "\t(0.5 1 0.666667)\n";
  EXPECT_EQ(expected, err);

  // Without dev and test data the line has neither their items nor the
  // precision/recall item; the iteration number is padded to maxi's width.
  r.dev.clear();
  r.test.clear();
  r.maxi = 10;
  err = stderr_of([&] { r.binary(); });
  int n = 0;
  size_t pos = 0;
  for (size_t nl; (nl = err.find('\n', pos)) != std::string::npos; pos = nl + 1, ++n) {
    std::string l = err.substr(pos, nl - pos);
    const std::string it = n < 9 ? std::to_string(n + 1) + " " : std::to_string(n + 1);
    ASSERT_TRUE(testsupport::has_shape(l, "it " + it + " dw {e3} pp {-e5} er {f5}")) << l;
  }
  EXPECT_EQ(10, n);
  EXPECT_EQ(pos, err.size());

  // The binomial line never has the precision/recall item.
  r.test = hand;
  r.maxi = 1;
  for (auto& x : r.test) x.label = x.label > 0 ? 1.0 : 0.0;
  err = stderr_of([&] { r.binomial(); });
  EXPECT_NE(std::string::npos, err.find(" tpp ")) << err;
  EXPECT_EQ(std::string::npos, err.find('\t')) << err;
  EXPECT_EQ('\n', err.back());
}

TEST(CgTrain, StopRule) {
  struct Case {
    int64_t maxi;
    double dpp;
    int iterations;
  } cases[] = {
      {1, -99999.0, 1},
      {10, -99999.0, 10},
      {10, 1e300, 2},  // the second iteration always runs
      {10, std::numeric_limits<double>::quiet_NaN(), 2},
  };
  for (const auto& c : cases) {
    Trial r;
    r.train = hand;
    r.quiet = false;
    r.maxi = c.maxi;
    r.dpp = c.dpp;
    std::string err = stderr_of([&] { r.binary(); });
    EXPECT_EQ(c.iterations, count_lines_starting(err, "it ")) << c.maxi << " " << c.dpp;
  }
}

TEST(CgTrain, WeightVectorSizeFollowsTheLargestTrainingId) {
  struct Case {
    std::vector<Ex> train;
    size_t dim;
  } cases[] = {
      {{}, 2},
      {{{1, {0}, {}}}, 2},
      {{{1, {1}, {}}, {0, {1}, {}}}, 2},
      {{{1, {5, 2}, {}}, {0, {3}, {}}}, 6},
  };
  for (const auto& c : cases) {
    Trial r;
    r.train = c.train;
    r.dev = {{1, {40}, {}}};  // dev ids beyond D are skipped
    EXPECT_EQ(c.dim, r.binary().size());
    EXPECT_EQ(c.dim, r.binomial().size());
  }
}

TEST(CgTrain, InitAndMeanAreReadUpToTheWeightVectorSize) {
  // D is 3 for the hand set: entries beyond are dropped, missing ones are 0.
  struct Case {
    const char* name;
    FloatVec a, b;
  } cases[] = {
      {"longer", {0.1f, -0.2f, 0.3f}, {0.1f, -0.2f, 0.3f, 9.0f, -9.0f}},
      {"shorter", {0.1f, -0.2f, 0.0f}, {0.1f, -0.2f}},
  };
  for (const auto& c : cases) {
    for (bool as_init : {true, false}) {
      for (bool binomial : {false, true}) {
        Trial ra, rb;
        ra.train = rb.train = hand;
        ra.maxi = rb.maxi = 3;
        (as_init ? ra.init : ra.mean) = cgtest::vec(c.a);
        (as_init ? rb.init : rb.mean) = cgtest::vec(c.b);
        FloatVec wa = binomial ? ra.binomial() : ra.binary();
        FloatVec wb = binomial ? rb.binomial() : rb.binary();
        EXPECT_EQ(wa, wb) << c.name << (as_init ? " init" : " mean")
                          << (binomial ? " binomial" : "");
        Trial plain = ra;
        plain.init.reset();
        plain.mean.reset();
        EXPECT_NE(binomial ? plain.binomial() : plain.binary(), wa) << c.name;
      }
    }
  }
}

// The dev and test items printed after the last iteration are those of the
// returned weights: the incrementally kept scores start from the initial
// weights and move with them, also under a prior mean.
TEST(CgTrain, KeptScoresMatchTheReturnedWeights) {
  const std::vector<Ex> dev = {{1, {1}, {0.5f}}, {0, {2, 1}, {2, -1}}, {1, {2}, {4}}};
  const std::vector<Ex> test = {{0, {1, 2}, {1, 1}}, {1, {1}, {-2}}};
  struct Case {
    const char* name;
    bool init, mean, bias;
  } cases[] = {{"plain", false, false, true},
               {"init", true, false, true},
               {"mean", false, true, true},
               {"both", true, true, true},
               // without the bias the prior still moves slot 0, which the
               // scores must not see
               {"init, no bias", true, false, false},
               {"both, no bias", true, true, false}};
  for (const auto& c : cases) {
    for (int iterations : {1, 4}) {
      Trial r;
      r.train = hand;
      r.dev = dev;
      r.test = test;
      r.quiet = false;
      r.maxi = iterations;
      r.lambda = 0.5;
      r.bias = c.bias;
      if (c.init) r.init = cgtest::vec({-2.0f, 1.5f, -3.0f});
      if (c.mean) r.mean = cgtest::vec({0.5f, -1.0f, 2.0f});
      FloatVec w;
      std::string err = stderr_of([&] { w = r.binary(); });
      FloatVec ds = cgtest::scores_of(w, dev, c.bias), ts = cgtest::scores_of(w, test, c.bias);
      double dpp = -Cg::computePerplexity(FloatVec(3, 1.0f), ds, cgtest::int_labels(dev));
      double tpp = -Cg::computePerplexity(FloatVec(2, 1.0f), ts, cgtest::int_labels(test));
      EXPECT_NEAR(dpp, item(err, " dpp "), 1e-4 * std::fabs(dpp)) << c.name << " " << iterations;
      EXPECT_NEAR(tpp, item(err, " tpp "), 1e-4 * std::fabs(tpp)) << c.name << " " << iterations;
    }
  }
}

TEST(CgTrain, PriorMeanCentresTheGaussianPrior) {
  // One label-1 example of feature 1, no bias, lambda 1, mean (0, 1): the
  // gradient at 0 is 0.5 + 1 = 1.5, the curvature 2.25 + 0.25 * 2.25, so
  // alpha = 0.8 and the weight 1.2. The binomial trainer with target 1 takes
  // the same step in its own sign convention.
  Trial r;
  r.train = {{1, {1}, {}}};
  r.bias = false;
  r.mean = cgtest::vec({0.0f, 1.0f});
  r.quiet = false;
  FloatVec w;
  std::string err = stderr_of([&] { w = r.binary(); });
  EXPECT_FLOAT_EQ(1.2f, w[1]);
  EXPECT_EQ(0, err.rfind("it 1 dw 1.440e+00 ", 0)) << err;
  r.quiet = true;
  EXPECT_FLOAT_EQ(1.2f, r.binomial()[1]);

  // A strong prior pulls the weights onto the mean in both models.
  Trial s;
  s.train = hand;
  s.lambda = 1000.0;
  s.maxi = 50;
  FloatVec m = {0.5f, -1.0f, 2.0f};
  s.mean = cgtest::vec(m);
  for (const FloatVec& v : {s.binary(), s.binomial()})
    for (size_t j = 0; j < m.size(); ++j) EXPECT_NEAR(m[j], v[j], 0.01) << j;
}

TEST(CgTrain, BinomialReturnsTheBinaryConvention) {
  // Targets 0 and 1 make the binomial objective the binary one.
  Trial r;
  r.train = hand;
  r.maxi = 20;
  FloatVec wb = r.binary(), wn = r.binomial();
  ASSERT_EQ(wb.size(), wn.size());
  for (size_t j = 0; j < wb.size(); ++j) EXPECT_NEAR(wb[j], wn[j], 1e-4) << j;
  EXPECT_GT(std::fabs(wn[1]), 0.1f);  // the run did move

  // Initial weights are in the returned convention too: from w = 0.5, one
  // unregularised Newton step on a single label-1 example lands at
  // 0.5 + 1 / sigma(0.5) in both models.
  Trial i;
  i.train = {{1, {1}, {}}};
  i.bias = false;
  i.lambda = 0.0;
  i.init = cgtest::vec({0.0f, 0.5f});
  double expected = 0.5 + 1.0 + std::exp(-0.5);
  EXPECT_NEAR(expected, i.binary()[1], 1e-5);
  EXPECT_NEAR(expected, i.binomial()[1], 1e-5);
}

TEST(CgTrain, NoCurvatureLeavesTheWeightsFinite) {
  // No examples and no prior: gradient, direction and curvature are all 0.
  Trial r;
  r.lambda = 0.0;
  r.maxi = 3;
  EXPECT_EQ(FloatVec({0.0f, 0.0f}), r.binary());
  r.init = cgtest::vec({0.5f, -0.25f});
  EXPECT_EQ(FloatVec({0.5f, -0.25f}), r.binary());
  EXPECT_EQ(FloatVec({0.5f, -0.25f}), r.binomial());
}

TEST(CgTrain, Failures) {
  DataSet x = cgtest::make_set(hand);
  Arry<int32_t> y = cgtest::int_labels(hand);
  Arry<double> t = cgtest::double_labels(hand);
  Weights mat;
  mat.is_mat = true;
  mat.mat = {{0.0}};
  EXPECT_EQ(
      "lastweight not yet implemented for binary problems", failure_of([&] {
        Cg::compute(
            Cg::Options{.lastweight = true, .quiet = true, .bias = false, .maxi = 1, .dpp = 0},
            {x, y, x, y, x, y}, {}, {});
      }));
  EXPECT_EQ("lastweight not yet implemented for binary problems", failure_of([&] {
              Cg::computeBinomial(
                  Cg::Options{.lastweight = true, .quiet = true, .maxi = 1, .dpp = 0},
                  {x, t, x, t, x, t}, {}, {});
            }));
  EXPECT_EQ(
      "init weights must be a vector", failure_of([&] {
        Cg::compute(Cg::Options{.quiet = true, .maxi = 1, .dpp = 0}, {x, y, x, y, x, y}, {}, mat);
      }));
  EXPECT_EQ("mean weights must be a vector", failure_of([&] {
              Cg::computeBinomial(Cg::Options{.quiet = true, .maxi = 1, .dpp = 0},
                                  {x, t, x, t, x, t}, mat, {});
            }));
  Arry<int32_t> bad = Arry<int32_t>::make(3, 1);
  bad.set(2, 3);
  EXPECT_EQ(
      "b2f: 3", failure_of([&] {
        Cg::compute(Cg::Options{.quiet = true, .maxi = 1, .dpp = 0}, {x, bad, x, y, x, y}, {}, {});
      }));
}

// Training data where the dev example (1, 2) of label 1 is scored below 0
// for lambda 0.8 and above 0 for 0.4 and 0.2 (the flip is near 0.48);
// (2) of label 0 is always wrong.
const std::vector<Ex> tune_train = {
    {0, {1}, {}}, {0, {1}, {}}, {0, {1}, {}}, {1, {1}, {}}, {1, {2}, {}},
};

TEST(CgTrain, TuningHalvesLambdaWhileTheDevErrorDrops) {
  const Ex always_wrong{0, {2}, {}, 1.0f};
  struct Case {
    const char* name;
    std::vector<Ex> dev;
    double lambda;
    std::vector<double> rounds;
    bool returns_first_round;
  } cases[] = {
      {"worse by 1e-7", {{0, {1, 2}, {}, 1e-7f}, always_wrong}, 0.8, {0.8, 0.4}, true},
      {"better by 1e-6", {{1, {1, 2}, {}, 1e-6f}, always_wrong}, 0.8, {0.8, 0.4}, true},
      {"better by 1e-5", {{1, {1, 2}, {}, 1e-5f}, always_wrong}, 0.8, {0.8, 0.4, 0.2}, false},
      {"dev error reaches 0", {{1, {1, 2}, {}}}, 0.8, {0.8, 0.4}, false},
      {"no dev examples", {}, 0.8, {0.8}, true},
      {"lambda 0", {always_wrong}, 0.0, {0.0}, true},
  };
  for (const auto& c : cases) {
    Trial r;
    r.train = tune_train;
    r.dev = c.dev;
    r.bias = false;
    r.maxi = 100;
    r.lambda = c.lambda;
    r.tune = true;
    FloatVec w;
    std::string err = stderr_of([&] { w = r.binary(); });
    std::string expected;
    for (double l : c.rounds) expected += fmt("optimizing with lambda = %g\n", l);
    EXPECT_EQ(expected, err) << c.name;
    r.tune = false;
    FloatVec first = r.binary();
    if (c.lambda == 0.8) {
      EXPECT_LT(first[1] + first[2], 0.0f) << c.name;
    }
    if (c.returns_first_round)
      EXPECT_EQ(first, w) << c.name;
    else
      EXPECT_GT(w[1] + w[2], 0.0f) << c.name;
  }
}

}  // namespace
