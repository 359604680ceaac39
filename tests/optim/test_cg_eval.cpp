// The two-class evaluation functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "optim/cg.hpp"
#include "support.hpp"
#include "util/util_core.hpp"

using testsupport::failure_of;

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

Arry<int32_t> ilabels(const std::vector<int32_t>& v) { return testsupport::arry_of(v); }
Arry<double> dlabels(const std::vector<double>& v) { return testsupport::arry_of(v); }

// NaN and infinities compare as themselves.
void expect_value(double expected, double got, const std::string& what) {
  // NaN equals nothing, itself included, so it needs its own test ahead of the others. Infinities
  // are compared exactly so that the sign counts: -inf must not pass for +inf.
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  else if (std::isinf(expected))
    EXPECT_EQ(expected, got) << what;
  else
    EXPECT_NEAR(expected, got, 1e-12) << what;
}

// One scoring and the two values expected for it. Empty weights beside non-empty scores are a
// valid row and stand for a weight of 1 each.
struct BinaryCase {
  const char* name;
  FloatVec weights, scores;
  std::vector<int32_t> labels;
  double error, pp;
};

TEST(CgEval, ErrorAndPerplexityOfBinaryScorings) {
  // Log-probability of either label at score 0, where the sigmoid gives 0.5.
  const double l2 = std::log(0.5);
  // The two results divide by different totals. In "weighted errors" the error counts positive
  // weights only: the mistake of weight 2 over 1 + 2 gives 2/3. The perplexity divides by the
  // plain sum 1 + 0 - 1 + 2 = 2. A weight multiplies the log-probability before the log-space sum,
  // hence the squared probability for weight 2. A score of 0 is no error for either label.
  const std::vector<BinaryCase> cases = {
      {"empty set", {}, {}, {}, nan_, -inf_},
      {"two label-1 scores of 0", {1, 1}, {0, 0}, {1, 1}, 0.0, 0.0 / 2},
      {"label 0, weight 2, score 0", {2}, {0}, {0}, 0.0, 2 * l2 / 2},
      // log-space sum, not a sum: three ln 0.5 give ln 1.5
      {"three label-0 scores of 0", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 0.0, std::log(1.5) / 3},
      // weight 0 and -1 stay out of A but enter the total: ln 0.5 / 0
      {"non-positive weights", {1, 0, -1}, {0, 5, 5}, {1, 0, 0}, 0.0, -inf_},
      {"weighted errors",
       {1, 0, -1, 2},
       {0, -5, -5, -1},
       {1, 1, 0, 1},
       2.0 / 3,
       std::log(0.5 + std::pow(1 / (1 + std::exp(1.0)), 2)) / 2},
      {"NaN score is an error", {1}, {static_cast<float>(nan_)}, {0}, 1.0, nan_},
      // sigma(1) + sigma(-1) = 1, so A = 0, over a total of 2
      {"length-0 weights count 1", {}, {1, -1}, {1, 1}, 0.5, 0.0},
      // a label-1 score below -32 has log-probability -inf and adds nothing
      {"saturated scores", {1, 1}, {-40, 0}, {1, 1}, 0.5, l2 / 2},
      {"certain label 1", {1}, {40}, {1}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    Arry<int32_t> y = ilabels(c.labels);
    expect_value(c.error, Cg::computeError(c.weights, c.scores, y), std::string(c.name) + " error");
    expect_value(c.pp, Cg::computePerplexity(c.weights, c.scores, y), std::string(c.name) + " pp");
  }
}

struct PRFCase {
  const char* name;
  FloatVec scores;
  std::vector<int32_t> labels;
  double p, r, f;
};

TEST(CgEval, PrecisionRecallF1) {
  // Here the cut is 0.5 on the raw score, not 0. In "mixed", 0.9 and 0.8 predict 1 and one of them
  // is right, so precision is 1/2; four labels are 1, so recall is 1/4. The NaN score predicts 0
  // but its label still counts towards recall.
  const std::vector<PRFCase> cases = {
      {"empty", {}, {}, 0, 0, 0},
      {"all scores below 0.5", {0.49f, -3, 0}, {1, 0, 1}, 0, 0, 0},
      {"labels all 0", {0.9f, 0.7f}, {0, 0}, 0, 0, 0},
      {"score 0.5 predicts 1", {0.5f}, {1}, 1, 1, 1},
      {"score 0 predicts 0", {0.0f}, {1}, 0, 0, 0},
      {"mixed",
       {0.9f, 0.2f, 0.1f, 0.8f, static_cast<float>(nan_)},
       {1, 1, 1, 0, 1},
       0.5,
       0.25,
       2 * 0.5 * 0.25 / 0.75},
  };
  for (const auto& c : cases) {
    Cg::PRFScores s = Cg::computePRF(ilabels(c.labels), c.scores);
    // EXPECT_NEAR fails on NaN, so rows with nothing predicted or nothing to find must yield 0,
    // not 0/0.
    EXPECT_NEAR(c.p, s.precision, 1e-15) << c.name;
    EXPECT_NEAR(c.r, s.recall, 1e-15) << c.name;
    EXPECT_NEAR(c.f, s.f1, 1e-15) << c.name;
  }
}

TEST(CgEval, BinomialFunctionsUseTheOppositeSignAndIgnoreWeights) {
  // Scores are stored as floats, so p is computed from the rounded ln 3; the exact 0.25 would miss
  // the 1e-12 tolerance.
  const float ln3 = static_cast<float>(std::log(3.0));
  // p(target 1) = 1 / (1 + e^s): score ln 3 gives 0.25.
  double p = 1.0 / (1.0 + std::exp(static_cast<double>(ln3)));
  // Targets are probabilities: err is the mean squared difference, pp the mean of t ln p + (1 - t)
  // ln(1 - p). The row with weight 0 still expects its full value, which shows that weights are
  // ignored.
  struct Case {
    FloatVec weights, scores;
    std::vector<double> targets;
    double err, pp;
  } cases[] = {
      {{}, {}, {}, nan_, nan_},
      {{1, 1}, {0, 0}, {1, 0}, 0.25, std::log(0.5)},
      {{0}, {ln3}, {0.25}, (p - 0.25) * (p - 0.25), 0.25 * std::log(p) + 0.75 * std::log(1 - p)},
      {{5, 0},
       {ln3, -ln3},
       {0.25, 0.75},
       (p - 0.25) * (p - 0.25),
       0.25 * std::log(p) + 0.75 * std::log(1 - p)},
  };
  for (const auto& c : cases) {
    Arry<double> t = dlabels(c.targets);
    expect_value(c.err, Cg::computeErrorBinomial(c.weights, c.scores, t), "binomial error");
    expect_value(c.pp, Cg::computePerplexityBinomial(c.weights, c.scores, t), "binomial pp");
  }
}

TEST(CgEval, LabelOutsideZeroOneFails) {
  // The valid first label shows that the message names the offending value, not the first one.
  Arry<int32_t> y = ilabels({1, 3});
  FloatVec c{1, 1}, s{0, 0};
  EXPECT_EQ("b2f: 3", failure_of([&] { Cg::computeError(c, s, y); }));
  EXPECT_EQ("b2f: 3", failure_of([&] { Cg::computePerplexity(c, s, y); }));
  EXPECT_EQ("b2f: 3", failure_of([&] { Cg::computePRF(y, s); }));
  // Although 0 maps to -1, -1 itself is refused as input.
  EXPECT_EQ("b2f: -1", failure_of([] { Cg::b2f(-1); }));
  EXPECT_EQ(-1.0, Cg::b2f(0));
  EXPECT_EQ(1.0, Cg::b2f(1));
}

}  // namespace
