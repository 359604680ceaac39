// The bit-vector perceptron: its -online trace, per-class counters, refusals
// and its error rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/perceptron.hpp"
#include "support.hpp"
#include "test_online_sets.hpp"

namespace {

using namespace online_test;
using testsupport::CaptureStdout;
using testsupport::failure_of;

FloatVec train(const Problem<Label>& p, bool online, int64_t maxi) {
  return Perceptron::optimize_bitvec(Pa::Options{.quiet = true, .maxi = maxi, .online = online},
                                     {p.trX, p.trY, p.dvX, p.dvY, p.tsX, p.tsY}, std::nullopt);
}

// Example 0: bits (1, 0) on feature 1. Example 1: bits (0, x) on feature 2.
// Example 2 weighs 0. Epoch 1: class 0 of example 0 is a mistake (score 0 is
// bit 0), class 0 of example 1 scores 1 (averaged 1 - 1/2) and is one too;
// class 1 of example 1 is shown but never trained. Epoch 2 is clean.
TEST(PerceptronBitvec, OnlineTraceOfTwoEpochs) {
  Problem<Label> p{implicit_set({{{1}, {}}, {{2}, {}}, {{1}, {}}}, 3, 2, true, {1, 1, 0}),
                   labels({costs({1, 0}), costs({0, inf}), costs({1, 1})})};
  CaptureStdout out;
  FloatVec w = train(p, true, 5);
  EXPECT_EQ(
      "?\t0\t0\n?\t0.5\t0\n?\n"
      "?\t1\t0\n?\t-0.25\t0\n?\n",
      out.text());
  // Class 0 averages over its five counts; class 1 never moved.
  expect_weights({0.2, 0.8, -0.6, 0, 0, 0}, w);

  // Without the trace the examples are shuffled; in the same orders, the
  // same weights.
  seed_for_orders({{0, 1, 2}, {0, 1, 2}});
  CaptureStdout quiet_out;
  expect_weights({0.2, 0.8, -0.6, 0, 0, 0}, train(p, false, 5));
  EXPECT_EQ("", quiet_out.text());
}

// The counters are per class: a forbidden class skipped outside the trace
// does not advance its own, so class 1 here averages over two counts, not
// three.
TEST(PerceptronBitvec, ForbiddenClassKeepsItsCounter) {
  Problem<Label> p{implicit_set({{{1}, {}}, {{1}, {}}}, 2, 2, true),
                   labels({costs({inf, 1}), costs({inf, inf})})};
  // Only class 1 of example 0 trains: w = 1 at its bias and feature, u = 1
  // there, its counter 2 afterwards.
  expect_weights({0, 0, 0.5, 0.5}, train(p, false, 1));
}

TEST(PerceptronBitvec, Refusals) {
  Problem<Label> classes_given{implicit_set({{{1}, {}}}, 2, 2, true), classes({1})};
  EXPECT_EQ("bit-vector training needs cost-vector labels",
            failure_of([&] { train(classes_given, false, 1); }));
  Problem<Label> explicit_data{explicit_set({{{{1}, {}}, {{1}, {}}}}, 2, 2, true),
                               labels({costs({1, 0})})};
  EXPECT_EQ("cannot -bitvec with -explicit yet",
            failure_of([&] { train(explicit_data, false, 1); }));
}

TEST(PerceptronBitvec, ErrorRate) {
  struct Case {
    const char* name;
    FloatVec weights;
    std::vector<Label> labels;
    std::vector<std::vector<double>> scores;
    double want;
  };
  const std::vector<Case> cases = {
      {"forbidden class not counted", {}, {costs({1, 0, inf})}, {{0.3, 0.2, 5.0}}, 0.5},
      {"score 0 is bit 0, cost 0.5 too", {}, {costs({0.5, 1})}, {{0.0, 0.0}}, 0.5},
      {"short cost vector", {}, {costs({1})}, {{-1.0, 1.0}}, 1.0},
      {"weights count with their sign",
       {3, -1},
       {costs({1, 1}), costs({1, 1})},
       {{1, -1}, {-1, -1}},
       (3.0 - 2.0) / (6.0 - 2.0)},
      {"every cost forbidden", {}, {costs({inf, inf})}, {{1, 1}}, 0.0},
      {"no examples", {}, {}, {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.want, Perceptron::compute_error_by_wtx(c.weights, bfgs_test::table(c.scores),
                                                              labels(c.labels)));
  }
  EXPECT_EQ("bit-vector training needs cost-vector labels", failure_of([] {
              Perceptron::compute_error_by_wtx({}, bfgs_test::table({{1, 1}}), classes({0}));
            }));
}

}  // namespace
