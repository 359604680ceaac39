// The binary averaged perceptron: hand-worked epochs, progress lines, the
// average against a naive one, keep-best, example weights and mean models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "online/perceptron.hpp"
#include "optim/cg.hpp"
#include "support.hpp"
#include "test_online_sets.hpp"

namespace {

using namespace online_test;
using testsupport::CaptureStderr;
using testsupport::failure_of;

// The text with every perplexity value replaced by "#".
std::string mask_pp(std::string text) {
  for (size_t p = text.find("pp "); p != std::string::npos; p = text.find("pp ", p + 1)) {
    size_t end = text.find(' ', p + 3);
    text.replace(p + 3, end - (p + 3), "#");
  }
  return text;
}

// Label 1 on feature 1, label 0 on feature 2.
Problem<int32_t> two_examples() {
  return {implicit_set({{{1}, {}}, {{2}, {}}}, 3, 1, true), bits({1, 0})};
}

FloatVec train(const Problem<int32_t>& p, int64_t maxi, bool lastweight = false, bool quiet = true,
               bool bias = true, const std::optional<Weights>& mean = std::nullopt) {
  return Perceptron::optimize(
      Pa::Options{.lastweight = lastweight, .quiet = quiet, .bias = bias, .maxi = maxi},
      {p.trX, p.trY, p.dvX, p.dvY, p.tsX, p.tsY}, mean);
}

// Epoch 1 visits 0 then 1: both are mistakes (the second sees the bias of the
// first), w = (0, 1, -1), u = (1 - 2, 1, -2), c = 3. Epoch 2 visits 1 then 0
// without a mistake and ends training; the average is w - u/5.
TEST(PerceptronBinary, TwoEpochsByHand) {
  seed_for_orders({{0, 1}, {1, 0}});
  FloatVec w = train(two_examples(), 20);
  expect_weights({0.2, 0.8, -0.6}, w);
}

TEST(PerceptronBinary, ProgressLinesAndQuiet) {
  Problem<int32_t> p = two_examples();
  p.tsX = implicit_set({{{1}, {}}}, 3, 1, true);
  p.tsY = bits({1});
  seed_for_orders({{0, 1}, {1, 0}});
  CaptureStderr err;
  FloatVec loud = train(p, 20, false, false);
  std::string text = err.text();
  EXPECT_EQ(
      "it 1  dw 2.000e+00 pp # er 0.00000 tpp # ter 0.00000\t(1 1 1)\n"
      "it 2  dw 0.000e+00 pp # er 0.00000 tpp # ter 0.00000\t(1 1 1)\n"
      "final dev error=nan test error=0\n",
      mask_pp(text));

  seed_for_orders({{0, 1}, {1, 0}});
  CaptureStderr quiet_err;
  FloatVec quiet = train(p, 20, false, true);
  EXPECT_EQ("", quiet_err.text());
  EXPECT_EQ(loud, quiet);
}

// The averaged weights must be the mean of the initial weights and the
// weights after every example, whatever the order of the epochs.
TEST(PerceptronBinary, AverageIsTheMeanOfAllWeightVectors) {
  std::vector<Ex> xs;
  std::vector<int32_t> ys;
  for (int i = 0; i < 30; ++i) {
    std::vector<int32_t> ids = {1 + i % 7, 1 + (i * 3) % 5, 8};
    std::vector<float> vals = {1.0f, 0.5f * static_cast<float>(i % 3), 2.0f};
    xs.push_back({ids, vals});
    ys.push_back((i * 7) % 3 == 0 ? 1 : 0);
  }
  Problem<int32_t> p{implicit_set(xs, 9, 1, false), bits(ys)};
  const int epochs = 4;
  Util::seed_rng(11);
  FloatVec got = train(p, epochs, true);

  Util::seed_rng(11);
  std::vector<double> w(9, 0.0), sum(9, 0.0);
  std::vector<int64_t> order(xs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  double count = 1.0;  // the initial all-zero vector
  int mistakes = 1;
  for (int e = 0; e < epochs && mistakes > 0; ++e) {
    reference_shuffle(order);
    mistakes = 0;
    for (int64_t i : order) {
      const Ex& x = xs[i];
      double s = w[0];
      for (size_t k = 0; k < x.ids.size(); ++k) s += w[x.ids[k]] * x.vals[k];
      const double y = ys[i] == 1 ? 1.0 : -1.0;
      if (y * s <= 0) {
        ++mistakes;
        w[0] += y;
        for (size_t k = 0; k < x.ids.size(); ++k) w[x.ids[k]] += y * x.vals[k];
      }
      for (size_t k = 0; k < 9; ++k) sum[k] += w[k];
      count += 1.0;
    }
  }
  std::vector<double> mean(9);
  for (size_t k = 0; k < 9; ++k) mean[k] = sum[k] / count;
  expect_weights(mean, got, 1e-4);
}

// Epoch 1 averages to (1/3, 2/3, -1/3), epoch 2 to (0.2, 0.8, -0.6).
TEST(PerceptronBinary, KeepsTheLatestOfTheBestEpochsOnDev) {
  struct Case {
    const char* name;
    std::vector<int32_t> dev_ids;
    int32_t dev_label;
    bool lastweight;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"tie goes to the later epoch", {1}, 1, false, {0.2, 0.8, -0.6}},
      {"a worse later epoch is not kept", {2}, 1, false, {1.0 / 3, 2.0 / 3, -1.0 / 3}},
      {"lastweight keeps the last", {2}, 1, true, {0.2, 0.8, -0.6}},
  };
  for (const Case& c : cases) {
    Problem<int32_t> p = two_examples();
    p.dvX = implicit_set({{c.dev_ids, {}}}, 3, 1, true);
    p.dvY = bits({c.dev_label});
    seed_for_orders({{0, 1}, {1, 0}});
    SCOPED_TRACE(c.name);
    expect_weights(c.want, train(p, 20, c.lastweight));
  }
}

TEST(PerceptronBinary, DevErrorThatIsNotANumberIsNeverKept) {
  Problem<int32_t> p = two_examples();
  // Dev examples of weight 0 make the error 0/0.
  p.dvX = implicit_set({{{1}, {}}}, 3, 1, true, {0.0f});
  p.dvY = bits({1});
  CaptureStderr err;
  FloatVec w = train(p, 20, false, false);
  expect_weights({0, 0, 0}, w);
  EXPECT_NE(std::string::npos, err.text().find("final dev error=1 test error=1\n"));
}

// maxi 1; one example, label 1 on feature 1, whose first visit is a mistake.
TEST(PerceptronBinary, ExampleWeightsAndMeanModel) {
  struct Case {
    const char* name;
    float weight;
    bool bias;
    std::optional<Weights> mean;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"weight 1", 1.0f, true, std::nullopt, {0.5, 0.5}},
      {"weight 0 moves nothing", 0.0f, true, std::nullopt, {0, 0}},
      {"a negative weight moves against the label", -1.0f, true, std::nullopt, {-0.5, -0.5}},
      {"-nobias keeps slot 0", 1.0f, false, std::nullopt, {0, 0.5}},
      // The mean scores -2 (its bias is off), a mistake; the returned weights
      // add the mean's first two slots, the third lies beyond D.
      {"mean added, its bias unscored", 1.0f, false, vec_model({0.5f, -2.0f, 7.0f}), {0.5, -1.5}},
      // With its bias the mean scores 3: no mistake, the mean comes back.
      {"mean that is already right", 1.0f, true, vec_model({5.0f, -2.0f}), {5, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem<int32_t> p{implicit_set({{{1}, {}}}, 2, 1, true, {c.weight}), bits({1})};
    expect_weights(c.want, train(p, 1, false, true, c.bias, c.mean));
  }
}

// A mistake on an example of weight 0 changes nothing but still counts, so
// training never stops early.
TEST(PerceptronBinary, ZeroWeightMistakesRunToMaxi) {
  Problem<int32_t> p{implicit_set({{{1}, {}}}, 2, 1, true, {0.0f}), bits({1})};
  CaptureStderr err;
  train(p, 3, false, false);
  EXPECT_EQ(3, count_lines_starting(err.text(), "it "));
}

TEST(PerceptronBinary, MeanModelOfTheWrongKindFails) {
  Problem<int32_t> p = two_examples();
  EXPECT_EQ("the -mean model must have one weight per feature",
            failure_of([&] { train(p, 1, false, true, true, mat_model({{1.0}})); }));
}

}  // namespace
