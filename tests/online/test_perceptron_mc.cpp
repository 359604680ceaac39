// The class-block averaged perceptron: class and cost labels, examples that
// teach nothing, the explicit layout, and each unit's own bias switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/pa.hpp"
#include "online/perceptron.hpp"
#include "support.hpp"
#include "test_online_sets.hpp"

namespace {

using namespace online_test;
using testsupport::CaptureStderr;
using testsupport::failure_of;

FloatVec train(const Problem<Label>& p, int64_t maxi, bool quiet = true,
               const std::optional<Weights>& mean = std::nullopt) {
  return Perceptron::optimize_mc(Pa::Options{.quiet = quiet, .maxi = maxi},
                                 {p.trX, p.trY, p.dvX, p.dvY, p.tsX, p.tsY}, mean);
}

// Three classes of three slots (bias, feature 1, feature 2). Epoch 1, order
// 0, 1: example 0 (class 0) sees augmented scores (-1, 0, 0) and predicts the
// last of the ties, class 2; example 1 (class 2) scores (1, 0, -1) and
// predicts 0. Epoch 2, order 1, 0: example 1 is right after its tie, example
// 0 predicts class 1 from scores (1, 0, -1) less its margin. maxi 2 stops
// there; the average is w - u/5.
TEST(PerceptronMulticlass, TwoEpochsByHand) {
  Problem<Label> p{implicit_set({{{1}, {}}, {{2}, {}}}, 3, 3, true), classes({0, 2})};
  seed_for_orders({{0, 1}, {1, 0}});
  CaptureStderr err;
  FloatVec w = train(p, 2, false);
  expect_weights({0.4, 1, -0.6, -0.2, -0.2, 0, -0.2, -0.8, 0.6}, w);
  const std::string text = err.text();
  EXPECT_EQ(2, count_lines_starting(text, "it "));
  EXPECT_EQ(std::string::npos, text.find(" dw "));
  EXPECT_NE(std::string::npos, text.find(" er 0.50000\nit 2 pp "));
  EXPECT_NE(std::string::npos, text.find("\nfinal dev error=0 test error=0\n"));
}

// One epoch from zero weights, one example on feature 1, K = 3, F = 2:
// slots (bias, feature) of classes 0, 1, 2.
TEST(PerceptronMulticlass, CostLabelsOneStep) {
  struct Case {
    const char* name;
    Label label;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      // Gains 1, 0, inf: augmented (-1, 0, -inf), p = 1; class 0 is cheaper.
      {"cheaper class pulls", costs({0, 1, inf}), {0.5, 0.5, -0.5, -0.5, 0, 0}},
      // Equal costs: plain argmax (the last of the ties), nothing cheaper.
      {"equal costs change nothing", costs({1, 1, 1}), {0, 0, 0, 0, 0, 0}},
      // Every class forbidden: class 2 is predicted, nothing is cheaper.
      {"all forbidden", costs({inf, inf, inf}), {0, 0, 0, 0, 0, 0}},
      {"empty cost vector", costs({}), {0, 0, 0, 0, 0, 0}},
      // p = 2 (gain 0); classes 0 and 1 are both cheaper: two updates.
      {"two cheaper classes", costs({0, 0, 1}), {0.5, 0.5, 0.5, 0.5, -1, -1}},
      // A cost beyond the class blocks pulls toward no weights.
      {"class beyond the blocks", costs({1, 1, 1, 0}), {0, 0, 0, 0, -0.5, -0.5}},
      {"class number beyond the blocks", Label::Class(5), {0, 0, 0, 0, -0.5, -0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem<Label> p{implicit_set({{{1}, {}}}, 2, 3, true), labels({c.label})};
    expect_weights(c.want, train(p, 1));
  }
}

// Examples that teach nothing: no weight moves and the first epoch, free of
// mistakes, ends training although maxi allows more.
TEST(PerceptronMulticlass, ExamplesWithoutAnUpdate) {
  struct Case {
    const char* name;
    std::vector<float> weights;
    std::optional<Weights> mean;
  };
  const std::vector<Case> cases = {
      {"weight 0", {0.0f}, std::nullopt},
      {"negative weight", {-2.0f}, std::nullopt},
      // Infinite mean scores leave no class to predict.
      {"no candidate class", {1.0f}, mat_model({{0, 0}, {inf, inf}})},
      // The mean already favours class 1; it is not added to the result.
      {"mean model right", {1.0f}, mat_model({{0, 0}, {0, 5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem<Label> p{implicit_set({{{1}, {}}}, 2, 2, true, c.weights), classes({1})};
    CaptureStderr err;
    FloatVec w = train(p, 5, false, c.mean);
    expect_weights({0, 0, 0, 0}, w);
    EXPECT_EQ(1, count_lines_starting(err.text(), "it "));
  }
}

// In the explicit layout all classes share one block of F weights and each
// class scores its own list; there are no bias slots.
TEST(PerceptronMulticlass, ExplicitLayoutSharesOneBlock) {
  // Class 0 lists feature 1, class 1 feature 2; class 2 has no list.
  DataSet x = explicit_set({{{{1}, {}}, {{2}, {}}}}, 3, 3, true);
  Problem<Label> p{x, classes({0})};
  // Scores (0, 0, 0), augmented (-1, 0, 0): p = 2, whose list is empty.
  expect_weights({0, 0.5, 0}, train(p, 1));
  p.trY = classes({1});
  // Augmented (0, -1, 0): p = 2 again.
  expect_weights({0, 0, 0.5}, train(p, 1));
}

TEST(PerceptronMulticlass, MeanModelOfTheWrongKindFails) {
  Problem<Label> p{implicit_set({{{1}, {}}}, 2, 2, true), classes({1})};
  EXPECT_EQ("the -mean model must have one weight per feature and class",
            failure_of([&] { train(p, 1, true, vec_model({1.0f})); }));
}

}  // namespace
