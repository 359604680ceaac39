// The online frame (shuffle, dimensions, stored class blocks, rescoring) and
// the passive-aggressive steps, binary and class-block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/pa.hpp"
#include "online/pa_frame.hpp"
#include "support.hpp"
#include "test_online_sets.hpp"
#include "util/fastdot.hpp"

namespace {

using namespace online_test;
using testsupport::CaptureStderr;

FloatVec train(double C, const Problem<int32_t>& p, int64_t maxi,
               const std::optional<Weights>& mean = std::nullopt) {
  return Pa::optimize(Pa::Options{.C = C, .quiet = true, .maxi = maxi},
                      {p.trX, p.trY, p.dvX, p.dvY, p.tsX, p.tsY}, mean);
}

FloatVec train_mc(double C, const Problem<Label>& p, int64_t maxi, bool quiet = true) {
  return Pa::optimize_mc(Pa::Options{.C = C, .quiet = quiet, .maxi = maxi},
                         {p.trX, p.trY, p.dvX, p.dvY, p.tsX, p.tsY}, std::nullopt);
}

TEST(OnlineFrame, ShuffleDrawsOncePerPosition) {
  for (int64_t n : {1, 2, 5}) {
    Util::seed_rng(9);
    Arry<int64_t> order = Arry<int64_t>::init(n, [](int64_t i) { return i; });
    Pa::permute(order);
    const int64_t next = Util::rand_int(1000);

    Util::seed_rng(9);
    std::vector<int64_t> want(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) want[i] = i;
    reference_shuffle(want);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(want[i], order.get(i)) << "n " << n;
    EXPECT_EQ(Util::rand_int(1000), next) << "n " << n;
  }
}

TEST(OnlineFrame, TwoClassDimension) {
  struct Case {
    const char* name;
    DataSet x;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"no feature", implicit_set({{{}, {}}}, 1, 1, true), 2},
      {"largest id 1", implicit_set({{{1}, {}}}, 2, 1, true), 2},
      {"largest id 7", implicit_set({{{3, 7, 2}, {}}, {{5}, {}}}, 8, 1, true), 8},
      {"explicit: the first class", explicit_set({{{{3}, {}}, {{9}, {}}}}, 10, 2, true), 4},
  };
  for (const Case& c : cases) {
    auto [w, u] = Pa::initializeVectors(c.x);
    EXPECT_EQ(c.want, w.size()) << c.name;
    EXPECT_EQ(c.want, u.size()) << c.name;
  }
}

// The class blocks are stored feature-major; every sum and update must equal
// the class-major kernels' bit for bit, ids outside the block included.
TEST(OnlineFrame, StoredBlocksMatchTheClassMajorKernels) {
  const int K = 5, F = 7;
  const std::vector<Ex> xs = {
      {{1, 3, 3, 6}, {0.3f, 1.7f}},  // fewer values than ids
      {{2, 9}, {0.5f, 2.0f}},        // 9 reaches the next class's block
      {{-1, 4}, {1.25f, -3.0f}},     // -1 the previous class's last slot
  };
  for (bool bern : {true, false}) {
    DataSet d = implicit_set(xs, F, K, bern);
    Pa::Blocks b(d, true);
    ASSERT_EQ(8, b.Kp);
    FloatVec wc(F * K), wf(static_cast<size_t>(b.stored_length()), 0.0f);
    for (int c = 0; c < K; ++c)
      for (int f = 0; f < F; ++f)
        wc[c * F + f] = wf[b.at(c, f)] = 0.1f * static_cast<float>(c * F + f) - 1.3f;
    for (int64_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(i) + (bern ? " names" : " values"));
      const IndexView ids = d.ids.get(i);
      const FloatView vals = bern ? FloatView{} : d.values.get(i);
      auto kernel = [&](const FloatVec& w, int c) {
        return bern ? Fastdot::c_mult_dense_sparse(w, ids, c * F)
                    : Fastdot::c_mult_dense_sparse_val(w, ids, vals, c * F);
      };
      std::vector<float> all(8), all2(8);
      const bool fast = b.dot_all(wf, d, i, all.data());
      EXPECT_EQ(i == 0, fast);
      EXPECT_EQ(fast, b.dot_all2(wf, wf, d, i, all.data(), all2.data()));
      for (int c = 0; c < K; ++c) {
        EXPECT_EQ(kernel(wc, c), b.dot(wf, d, i, c)) << c;
        if (fast) {
          EXPECT_EQ(kernel(wc, c), static_cast<double>(all[c])) << c;
          EXPECT_EQ(kernel(wc, c), static_cast<double>(all2[c])) << c;
        }
      }
      for (int c = 0; c < K; ++c) {
        b.add(wf, d, i, c, 0.37 * (c + 1));
        if (bern)
          Fastdot::c_add_dense_sparse(wc, ids, 0.37 * (c + 1), c * F);
        else
          Fastdot::c_add_dense_sparse_val(wc, ids, vals, 0.37 * (c + 1), c * F);
      }
      for (int c = 0; c < K; ++c)
        for (int f = 0; f < F; ++f) EXPECT_EQ(wc[c * F + f], wf[b.at(c, f)]) << c << " " << f;
    }
  }
}

// The two-class rescoring sums w and u in one pass; each must be the
// kernel's sum, and ids past the vectors are skipped.
TEST(OnlineFrame, TwoClassRescoringMatchesTheKernels) {
  const std::vector<Ex> xs = {{{1, 3, 3, 6}, {0.3f, 1.7f}}, {{2, 9}, {0.5f, 2.0f}}, {{}, {}}};
  for (bool bern : {true, false}) {
    DataSet d = implicit_set(xs, 10, 1, bern);
    FloatVec w(7), u(7), out(3);
    for (int k = 0; k < 7; ++k) {
      w[k] = 0.37f * static_cast<float>(k) - 1.1f;
      u[k] = 1.9f - 0.23f * static_cast<float>(k * k);
    }
    const double c = 7.0;
    Pa::compute_wtx(d, {w, u, c}, true, true, nullptr, nullptr, out);
    for (int64_t i = 0; i < 3; ++i) {
      const IndexView ids = d.ids.get(i);
      const FloatView vals = bern ? FloatView{} : d.values.get(i);
      auto kernel = [&](const FloatVec& v) {
        return bern ? Fastdot::c_mult_dense_sparse(v, ids, 0)
                    : Fastdot::c_mult_dense_sparse_val(v, ids, vals, 0);
      };
      const double a = kernel(w) + w[0], b = kernel(u) + u[0];
      EXPECT_EQ(static_cast<float>(a - b / c), out[i]) << i << (bern ? " names" : " values");
    }
  }
}

// C = 0.5, so 1/(2C) = 1. Epoch 1, order 0, 1: example 0 (label 1, feature 1
// valued 2) has loss 1 and squared norm 4: tau = 0.2 on the bias, the feature
// moves by 2. Example 1 (label 0, feature 2 valued 3) scores 0.2, loss 1.2,
// squared norm 9: tau = 0.12. Epoch 2 is outside every margin.
TEST(PaBinary, TwoEpochsByHand) {
  Problem<int32_t> p{implicit_set({{{1}, {2}}, {{2}, {3}}}, 3, 1, false), bits({1, 0})};
  seed_for_orders({{0, 1}, {1, 0}});
  expect_weights({0.08 + 0.04 / 5, 2 - 2.0 / 5, -3 + 6.0 / 5}, train(0.5, p, 20));
}

// One epoch from zero weights, label 1 on feature 1 unless said otherwise.
TEST(PaBinary, StepSizeCases) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    double C;
    std::optional<Weights> mean;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"C = 0 freezes the bias", {1}, 0.0, std::nullopt, {0, 0.5}},
      // The mean scores exactly 1: loss 0 still updates, with tau 0.
      {"margin of exactly 1", {1}, 1.0, vec_model({0.0f, 1.0f}), {0, 1.5}},
      // No features: tau = loss * 2C = 2 on the bias.
      {"no features", {}, 1.0, std::nullopt, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem<int32_t> p{implicit_set({{c.ids, {}}}, 2, 1, true), bits({1})};
    expect_weights(c.want, train(c.C, p, 1, c.mean));
  }
}

// Label 1 on feature 1, C = 1, one epoch: loss 1, squared norm 1, so
// tau = omega / 1.5 on the bias while the feature moves by omega; the
// averaged weights are half the moves.
TEST(PaBinary, ExampleWeights) {
  struct Case {
    float weight;
    std::vector<double> want;
  };
  for (const Case& c :
       {Case{1.0f, {1.0 / 3, 0.5}}, Case{0.0f, {0, 0}}, Case{-1.0f, {-1.0 / 3, -0.5}}}) {
    SCOPED_TRACE(c.weight);
    Problem<int32_t> p{implicit_set({{{1}, {}}}, 2, 1, true, {c.weight}), bits({1})};
    expect_weights(c.want, train(1.0, p, 1));
  }
}

// Two classes of slots (bias, feature 1, feature 2), C = 0.5. Epoch 1, order
// 0, 1: example 0 (class 0, feature 1 valued 2) predicts class 1 on a tie;
// norm 2, tau = 1/9, so the bias step is the floor 1.0 and the features move
// by the example's weight. Example 1 (class 1, feature 2 valued 3) predicts
// class 0: tau = 3/13, step 1.0 again. Epoch 2 is right everywhere.
TEST(PaMulticlass, TwoEpochsByHand) {
  Problem<Label> p{implicit_set({{{1}, {2}}, {{2}, {3}}}, 3, 2, false), classes({0, 1})};
  seed_for_orders({{0, 1}, {1, 0}});
  expect_weights({0.2, 1.6, -1.8, -0.2, -1.6, 1.8}, train_mc(0.5, p, 20));
}

// One epoch from zero weights, K = 2, F = 2: slots (bias, feature 1) of
// classes 0 and 1.
TEST(PaMulticlass, StepCases) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    Label label;
    double C;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      // tau = 0, floored to a step of 1.0 on the bias.
      {"C = 0", {1}, Label::Class(0), 0.0, {0.5, 0.5, -0.5, -0.5}},
      // Norm 0, 1/(2C) = 0.25: tau = 4 moves the biases by 4.
      {"step above the floor", {}, Label::Class(0), 2.0, {2, 0, -2, 0}},
      // Feature 1 four times: norm 2 (not 4). Loss 100 on the predicted
      // class 1: tau = (0 - 0 + 10) / (4 * 2 + 1) = 10/9.
      {"norm of duplicated features",
       {1, 1, 1, 1},
       costs({0, 100}),
       0.5,
       {5.0 / 9, 2, -5.0 / 9, -2}},
      // Only class 0 is allowed and is the cheapest: both halves cancel.
      {"target is the prediction", {1}, costs({1, inf}), 1.0, {0, 0, 0, 0}},
      {"predicted class costs 0", {1}, costs({0, 0}), 1.0, {0, 0, 0, 0}},
      {"no allowed class", {1}, costs({inf, inf}), 1.0, {0, 0, 0, 0}},
      {"empty cost vector", {1}, costs({}), 1.0, {0, 0, 0, 0}},
      // A class number beyond the blocks: only the prediction moves.
      {"target beyond the blocks", {1}, Label::Class(5), 1.0, {0, 0, -0.5, -0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem<Label> p{implicit_set({{c.ids, {}}}, 2, 2, true), labels({c.label})};
    expect_weights(c.want, train_mc(c.C, p, 1));
  }
}

// An example of weight 0 or below is skipped and leaves the averaging
// counter alone: beside the "C = 0" step of StepCases it changes nothing, in
// either order.
TEST(PaMulticlass, ExamplesOfWeightZeroOrBelowAreSkipped) {
  for (float wt : {0.0f, -1.0f}) {
    SCOPED_TRACE(wt);
    Problem<Label> p{implicit_set({{{1}, {}}, {{1}, {}}}, 2, 2, true, {wt, 1.0f}), classes({1, 0})};
    expect_weights({0.5, 0.5, -0.5, -0.5}, train_mc(0.0, p, 1));
  }
}

// A cancelled update still counts as an error, so training goes to maxi;
// an example without any allowed class teaches nothing and ends it at once.
TEST(PaMulticlass, ErrorCountDecidesTheStop) {
  struct Case {
    Label label;
    int epochs;
  };
  for (const Case& c : {Case{costs({1, inf}), 4}, Case{costs({inf, inf}), 1}}) {
    Problem<Label> p{implicit_set({{{1}, {}}}, 2, 2, true), labels({c.label})};
    CaptureStderr err;
    train_mc(1.0, p, 4, false);
    EXPECT_EQ(c.epochs, count_lines_starting(err.text(), "it "));
  }
}

}  // namespace
