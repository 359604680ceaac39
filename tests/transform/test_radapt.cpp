// Adaptive re-weighting, driven by a tiny trainer: the model is the weighted
// mean m of one number per example, and example i has probability
// exp(-(x_i - m)^2 / 2) under it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support.hpp"
#include "transform/radapt.hpp"

namespace {

using testsupport::CaptureStderr;

const std::vector<double> xs = {-1.0, -0.5, 0.0, 1.0, 2.0, 3.0};
const int64_t n = static_cast<int64_t>(xs.size());
const Radapt::Selected positive = [](int64_t i) { return xs[i] > 0.0; };

double weighted_mean(const FloatVec& w) {
  double s = 0.0, z = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    s += w[i] * xs[i];
    z += w[i];
  }
  return s / z;
}

struct Trainer {
  std::vector<FloatVec> seen;  // the weights of every call
  double operator()(const FloatVec& w) {
    seen.push_back(w);
    return weighted_mean(w);
  }
};

Radapt::Prob prob_of(double m) {
  return [m](int64_t i) { return std::exp(-(xs[i] - m) * (xs[i] - m) / 2.0); };
}

size_t count(const std::string& s, const std::string& what) {
  size_t c = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++c;
  return c;
}

class RadaptTest : public ::testing::Test {
 protected:
  void SetUp() override { Radapt::init(); }
};

}  // namespace

TEST_F(RadaptTest, ReweightingMeetsTheTargetDivergence) {
  const double target = 60.0;  // above ckl(2): the bracket is widened once
  Trainer t;
  CaptureStderr err;
  double last = Radapt::radapt(n, positive, std::ref(t), prob_of, 2, target, 0.0);
  std::string e = err.text();
  ASSERT_EQ(t.seen.size(), 2u);
  EXPECT_EQ(count(e, "=========== RADAPT ITERATION 1 ===========\n\n"), 1u);
  EXPECT_EQ(count(e, "=========== RADAPT ITERATION 2 ===========\n\n"), 1u);
  EXPECT_EQ(count(e, "{"), 2u);
  EXPECT_GE(count(e, "["), 28u);

  // The second round trains on the first round's scaled weights: they sum to
  // n, the unselected ones all weigh exp(5) * scale.
  const FloatVec& w = t.seen[1];
  double sum = 0.0;
  for (float v : w) sum += v;
  EXPECT_NEAR(sum, static_cast<double>(n), 1e-5);
  const double scale = w[0] / std::exp(5.0);
  EXPECT_FLOAT_EQ(w[1], w[0]);
  EXPECT_FLOAT_EQ(w[2], w[0]);
  // The exponent behind the selected weights reaches the target from below.
  Radapt::Prob p = prob_of(weighted_mean(t.seen[0]));
  const double beta = std::log(w[5] / scale) / -std::log(p(5));
  const double kl = Radapt::compute_kl(n, positive, p, 0.0, beta);
  EXPECT_LE(kl, target * (1 + 1e-5));
  EXPECT_GT(kl, target * 0.99);
  // The worst fitted selected example weighs the most.
  EXPECT_GT(w[5], w[4]);
  EXPECT_GT(w[4], w[3]);
  EXPECT_EQ(last, weighted_mean(t.seen[1]));
}

TEST_F(RadaptTest, UnselectedWeightFollowsTheHalvingBase) {
  // Selected examples fitted exactly keep weight exp(0) whatever the
  // exponent, so the weight ratio shows the base: e^5, then e^2.5.
  const Radapt::Selected first = [](int64_t i) { return i == 0; };
  const auto certain = [](double) -> Radapt::Prob {
    return [](int64_t i) { return i == 0 ? 1.0 : 0.25; };
  };
  CaptureStderr err;
  for (double base : {5.0, 2.5}) {
    Trainer t;
    Radapt::radapt(n, first, std::ref(t), certain, 2, 0.0, 0.0);
    const FloatVec& w = t.seen[1];
    EXPECT_NEAR(w[1] / w[0], std::exp(base), std::exp(base) * 1e-6) << base;
    EXPECT_EQ(w[5], w[1]);
  }
  EXPECT_EQ(Radapt::radapt_base(), 1.25);
}

TEST_F(RadaptTest, RateOneKeepsTheWeights) {
  Trainer t;
  CaptureStderr err;
  Radapt::radapt(n, positive, std::ref(t), prob_of, 3, 1.0, 1.0);
  ASSERT_EQ(t.seen.size(), 3u);
  for (const FloatVec& w : t.seen) EXPECT_EQ(w, FloatVec(n, 1.0f));
}

TEST_F(RadaptTest, NoIterationFailsAfterHalving) {
  Trainer t;
  EXPECT_EQ(testsupport::failure_of(
                [&] { Radapt::radapt(n, positive, std::ref(t), prob_of, 0, 1.0, 0.5); }),
            "radapt: None");
  EXPECT_TRUE(t.seen.empty());
  EXPECT_EQ(Radapt::radapt_base(), 2.5);
}

TEST_F(RadaptTest, SearchEdgeCases) {
  const Radapt::Prob p = prob_of(0.0);
  CaptureStderr err;
  // The target is below ckl(2): no doubling, two probes and eleven halvings.
  double b = Radapt::search_for_beta(n, positive, p, 5.0, 0.5);
  EXPECT_GE(b, 0.0);
  EXPECT_LT(b, 2.0);
  EXPECT_LE(Radapt::compute_kl(n, positive, p, 5.0, b), 0.5);
  EXPECT_EQ(count(err.text(), "["), 13u);

  CaptureStderr rest;
  // No selected example: every value is NaN, so every halving moves lo up.
  const Radapt::Selected none = [](int64_t) { return false; };
  EXPECT_TRUE(std::isnan(Radapt::compute_kl(n, none, p, 5.0, 1.0)));
  EXPECT_EQ(Radapt::search_for_beta(n, none, p, 5.0, 1.0), 2.0 - std::ldexp(1.0, -10));

  // Exactly fitted selected examples never diverge: the target is out of
  // reach, and the search stops instead of doubling without end.
  const Radapt::Prob one = [](int64_t) { return 1.0; };
  EXPECT_EQ(testsupport::failure_of([&] { Radapt::search_for_beta(n, positive, one, 5.0, 1.0); }),
            "radapt: target divergence out of reach");
}
