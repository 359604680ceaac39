// Class-score evaluation, objective and gradient, line search, memory ring
// and two-loop recursion of the BFGS trainer.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "optim/bfgs_internal.hpp"
#include "test_bfgs_fixture.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"

using namespace bfgs_test;
using Bfgs::ClassScores;

namespace {

const FloatVec no_weights;

// ---- classify / error / pp ----

TEST(BfgsEval, ClassifyTiesForbiddenAndShortCostVectors) {
  struct Case {
    Label label;
    std::vector<double> s;
    int want;
  };
  const double nan = std::nan("");
  std::vector<Case> cases = {
      {Label::Class(0), {1.0, 3.0, 3.0}, 1},          // ties go to the lowest index
      {Label::Class(2), {}, 0},                       // no scores
      {Label::Class(0), {nan, 5.0}, 0},               // NaN at 0 keeps the lead
      {Label::Class(0), {0.0, nan, 1.0}, 2},          // NaN never takes it
      {costs({0, inf, 1}), {1.0, 3.0, 3.0}, 2},       // forbidden class skipped
      {costs({inf, inf, inf}), {1.0, 3.0, 3.0}, -1},  // nothing allowed
      {costs({1, 0}), {0.0, 1.0, 5.0}, 1},            // shorter cost vector restricts
      {costs({nan, 0}), {9.0, 1.0}, 1},               // NaN cost forbids
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Bfgs::classify_by_wtx(cases[i].label, cases[i].s), cases[i].want) << "case " << i;
}

TEST(BfgsEval, ErrorRateWeightsAndCosts) {
  auto S = table({{0.0, 1.0}, {1.0, 0.0}});
  auto Y = classes({0, 0});  // first misclassified
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(FloatVec{1.0f, 3.0f}, S, Y), 0.25);
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(no_weights, S, Y), 0.5);
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(FloatVec{0.0f, 1.0f}, S, Y), 0.0);
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(FloatVec{-1.0f, 3.0f}, S, Y), -0.5);
  // A class number beyond the table is always an error.
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(no_weights, S, classes({5, 0})), 0.5);

  // Costs (0, 1, 2) predicting class 1: E = 1 w, D = 2 w.
  auto S3 = table({{0.0, 2.0, 1.0}});
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(FloatVec{2.0f}, S3, labels({costs({0, 1, 2})})), 0.5);
  // An example whose costs allow no scored class adds to neither sum.
  auto S2 = table({{0.0, 2.0, 1.0}, {0.0, 0.0, 0.0}});
  EXPECT_DOUBLE_EQ(Bfgs::compute_error_by_wtx(no_weights, S2,
                                              labels({costs({0, 1, 2}), costs({inf, inf, inf})})),
                   0.5);
  // Empty tables and one-class tables make no errors.
  EXPECT_EQ(Bfgs::compute_error_by_wtx(no_weights, ClassScores(), Bfgs::Labels()), 0.0);
  EXPECT_EQ(Bfgs::compute_error_by_wtx(no_weights, table({{3.0}, {1.0}}), classes({1, 1})), 0.0);
  // All weights 0: the quotient is 0/0.
  EXPECT_TRUE(std::isnan(Bfgs::compute_error_by_wtx(FloatVec{0.0f, 0.0f}, S, Y)));
}

TEST(BfgsEval, PerplexityClassesCostsAndOneClass) {
  EXPECT_NEAR(Bfgs::compute_ppx_by_wtx(no_weights, table({{0.0, 0.0}}), classes({0})),
              -std::log(2.0), 1e-15);
  // Class 5 in a two-class table adds nothing but counts in n.
  EXPECT_NEAR(
      Bfgs::compute_ppx_by_wtx(no_weights, table({{0.0, 0.0}, {0.0, 0.0}}), classes({0, 5})),
      -std::log(2.0) / 2, 1e-15);
  // Costs (0, 1, x), M = 1: (1 - 0) * s0 + (1 - 1) * s1 - z.
  double z = std::log(std::exp(2.0) + std::exp(1.0) + std::exp(7.0));
  EXPECT_NEAR(
      Bfgs::compute_ppx_by_wtx(no_weights, table({{2.0, 1.0, 7.0}}), labels({costs({0, 1, inf})})),
      2.0 - z, 1e-12);
  // One class: log-sum of all scores minus the count itself.
  EXPECT_NEAR(Bfgs::compute_ppx_by_wtx(no_weights, table({{0.0}, {0.0}}), Bfgs::Labels()),
              std::log(2.0) - 2.0, 1e-15);
  // No examples: no value, as the two-class measures give, so training on
  // nothing still runs.
  EXPECT_TRUE(std::isnan(Bfgs::compute_ppx_by_wtx(no_weights, ClassScores(), Bfgs::Labels())));
}

// ---- objective ----

struct Line {
  ClassScores S, D;
};

TEST(BfgsObjective, EdgeCasesFromKeptScores) {
  DataSet d1 = implicit_set({{{1}, {}}}, {.features = 2, .classes = 2, .bernoulli = true});
  auto S = table({{0.0, 0.0}});
  auto D = table({{1.0, -1.0}});
  // Equal scores, label 0: -ln 2; prior term at step x from a, b, q.
  EXPECT_NEAR(Bfgs::compute_log_posterior(Bfgs::Problem{2, 0.0, d1, classes({0})}, S, D, 0.0, {}),
              -std::log(2.0), 1e-15);
  double a = 2.0, b = 0.5, q = 3.0, x = 0.5, lam = 0.4;
  double t0 = 0.5, t1 = -0.5;
  double want =
      -(lam / 2) * (a + 2 * x * b + x * x * q) + t0 - std::log(std::exp(t0) + std::exp(t1));
  EXPECT_NEAR(
      Bfgs::compute_log_posterior(Bfgs::Problem{2, lam, d1, classes({0})}, S, D, x, {a, b, q}),
      want, 1e-12);
  // A class number of K or more: -wt * Z alone.
  DataSet dw = implicit_set({{{1}, {}}},
                            {.features = 2, .classes = 2, .bernoulli = true, .weights = {3.0f}});
  EXPECT_NEAR(Bfgs::compute_log_posterior(Bfgs::Problem{2, 0.0, dw, classes({7})}, S, D, 0.0, {}),
              -3.0 * std::log(2.0), 1e-14);
  // Cost vector (0, 1, x) with equal scores: ln 0.5.
  auto S3 = table({{0.0, 0.0, 0.0}});
  auto D3 = table({{0.0, 0.0, 0.0}});
  DataSet d3 = implicit_set({{{1}, {}}}, {.features = 2, .classes = 3, .bernoulli = true});
  EXPECT_NEAR(
      Bfgs::compute_log_posterior(
          Bfgs::Problem{3, 0.0, d3, labels({costs({0, 1, inf})}), nullptr, true}, S3, D3, 0.0, {}),
      std::log(0.5), 1e-15);
  // Costs that cannot tell the classes apart contribute nothing (instead of
  // making the whole objective minus infinity).
  auto S2 = table({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
  auto D2 = table({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
  DataSet d2 =
      implicit_set({{{1}, {}}, {{1}, {}}}, {.features = 2, .classes = 3, .bernoulli = true});
  for (Label useless : {costs({2, 2, inf}), costs({inf, inf, inf}), costs({})}) {
    EXPECT_NEAR(Bfgs::compute_log_posterior(
                    Bfgs::Problem{3, 0.0, d2, labels({costs({0, 1, inf}), useless}), nullptr, true},
                    S2, D2, 0.0, {}),
                std::log(0.5), 1e-15);
  }
  // Density: wt * (t0 - logZ) with the fixed normaliser.
  Wsemlm::SampleStats st{FloatVec(4, 0.0f), 1.5};
  DataSet dd =
      implicit_set({{{1}, {}}, {{2}, {}}},
                   {.features = 2, .classes = 1, .bernoulli = true, .weights = {2.0f, 1.0f}});
  EXPECT_NEAR(Bfgs::compute_log_posterior(Bfgs::Problem{1, 0.0, dd, Bfgs::Labels(), &st},
                                          table({{1.0}, {0.0}}), table({{2.0}, {-1.0}}), 0.5, {}),
              2.0 * (2.0 - 1.5) + (-0.5 - 1.5), 1e-14);
  // Non-finite values come back as minus infinity.
  EXPECT_EQ(Bfgs::compute_log_posterior(Bfgs::Problem{2, 0.0, d1, classes({0})},
                                        table({{inf, 0.0}}), D, 0.0, {}),
            Util::log_zero);
  EXPECT_THROW(Bfgs::compute_log_posterior(Bfgs::Problem{2, 0.0, d1, labels({costs({0, 1})})}, S, D,
                                           0.0, {}),
               vorel::Failure);
}

// Normalisers written by a trial at x must reproduce, bit for bit, what the
// objective at 0, the gradient and the perplexity compute afresh once the
// scores have moved by x * D; a non-finite direction score must fall back.
TEST(BfgsObjective, NormalisersOfATrialServeTheMovedScores) {
  DataSet d =
      implicit_set({{{1, 2}, {}}, {{2}, {}}, {{1}, {}}},
                   {.features = 3, .classes = 3, .bernoulli = true, .weights = {1.0f, 2.0f, 0.5f}});
  struct Case {
    bool ml;
    Bfgs::Labels y;
  };
  std::vector<Case> cases;
  cases.push_back({false, classes({0, 2, 1})});
  cases.push_back({true, labels({costs({0, 1, 2}), costs({1, inf, 0}), costs({2, 0, 2})})});
  const std::vector<std::vector<double>> s0 = {
      {0.3, -1.2, 0.7}, {2.0, 0.1, -0.4}, {-0.6, 0.9, 0.2}};
  const std::vector<std::vector<double>> d0 = {
      {0.5, -0.25, 1.5}, {-2.0, 0.75, 0.1}, {0.3, -0.9, 0.6}};
  const double x = 0.37, a = 1.5, b = -0.2, q = 0.8;
  Bfgs::Prior none;
  FloatVec w(9, 0.1f), g1(9), g2(9);
  for (const Case& c : cases) {
    auto S = table(s0), D = table(d0);
    auto nz = Bfgs::make_normalisers(3, c.ml);
    const double fx = Bfgs::compute_log_posterior(Bfgs::Problem{3, 0.5, d, c.y, nullptr, c.ml}, S,
                                                  D, x, {a, b, q}, nullptr, &nz.z);
    EXPECT_TRUE(Bfgs::update_wtx_bfgs(3, d, S, D, x));
    D.fill(0.0);
    EXPECT_EQ(Bfgs::compute_log_posterior(Bfgs::Problem{3, 0.5, d, c.y, nullptr, c.ml}, S, D, 0.0,
                                          {a, b, q}, &nz.z),
              Bfgs::compute_log_posterior(Bfgs::Problem{3, 0.5, d, c.y, nullptr, c.ml}, S, D, 0.0,
                                          {a, b, q}));
    EXPECT_NE(fx, Util::log_zero);
    Bfgs::compute_gradient(Bfgs::Problem{3, 0.5, d, c.y, nullptr, c.ml}, w, S, g1, none, &nz.z);
    Bfgs::compute_gradient(Bfgs::Problem{3, 0.5, d, c.y, nullptr, c.ml}, w, S, g2, none);
    EXPECT_EQ(g1, g2);
    if (!c.ml) {
      EXPECT_EQ(Bfgs::compute_ppx_by_wtx_normalised(S, c.y, nz.z),
                Bfgs::compute_ppx_by_wtx(no_weights, S, c.y));
    }
    D[1][2] = inf;  // 0 * inf: the value at 0 is not a number either way
    EXPECT_EQ(Bfgs::compute_log_posterior(Bfgs::Problem{3, 0.5, d, c.y, nullptr, c.ml}, S, D, 0.0,
                                          {a, b, q}, &nz.z),
              Util::log_zero);
  }
  // An increment that is not finite is dropped, and the move says so.
  auto S = table(s0), D = table(d0);
  D[0][1] = inf;
  EXPECT_FALSE(Bfgs::update_wtx_bfgs(3, d, S, D, x));
  EXPECT_EQ(S[0][1], s0[0][1]);
}

// ---- gradient ----

TEST(BfgsGradient, EqualScoresBiasAndCosts) {
  Bfgs::Prior none;
  // F = 4, two classes: feature 2 of the example.
  DataSet d = implicit_set({{{2}, {}}}, {.features = 4, .classes = 2, .bernoulli = true});
  FloatVec w(8, 0.0f), g(8, 7.0f);
  auto S = table({{0.0, 0.0}});
  Bfgs::compute_gradient(Bfgs::Problem{2, 0.0, d, classes({0})}, w, S, g, none);
  EXPECT_EQ(g, (FloatVec{0, 0, 0.5f, 0, 0, 0, -0.5f, 0}));
  Bfgs::compute_gradient(Bfgs::Problem{2, 0.0, d, classes({0}), nullptr, false, true}, w, S, g,
                         none);
  EXPECT_EQ(g, (FloatVec{0.5f, 0, 0.5f, 0, -0.5f, 0, -0.5f, 0}));
  // A class number of K or more pushes every class down.
  Bfgs::compute_gradient(Bfgs::Problem{2, 0.0, d, classes({2}), nullptr, false, true}, w, S, g,
                         none);
  EXPECT_EQ(g, (FloatVec{-0.5f, 0, -0.5f, 0, -0.5f, 0, -0.5f, 0}));
  // Cost vector (0, 1, x): g = (0.5, -0.5), class 2 gets nothing.
  DataSet d3 = implicit_set({{{2}, {}}}, {.features = 4, .classes = 3, .bernoulli = true});
  FloatVec w3(12, 0.0f), g3(12, 0.0f);
  Bfgs::compute_gradient(Bfgs::Problem{3, 0.0, d3, labels({costs({0, 1, inf})}), nullptr, true}, w3,
                         table({{0.0, 0.0, 0.0}}), g3, none);
  EXPECT_EQ(g3, (FloatVec{0, 0, 0.5f, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0}));
  EXPECT_THROW(Bfgs::compute_gradient(Bfgs::Problem{3, 0.0, d3, classes({0}), nullptr, true}, w3,
                                      table({{0.0, 0.0, 0.0}}), g3, none),
               vorel::Failure);
  try {
    Bfgs::compute_gradient(Bfgs::Problem{2, 0.0, d, labels({costs({0, 1})})}, w, S, g, none);
    FAIL();
  } catch (const vorel::Failure& f) {
    EXPECT_STREQ(f.what(), "lab ML");
  }
}

TEST(BfgsGradient, PriorMeansAndDensity) {
  // Means matrix shorter than F and narrower than K: mu = 0 elsewhere.
  Weights means;
  means.is_mat = true;
  means.mat = {{1.0, 2.0}, {3.0}};
  const int F = 3, K = 2;
  Bfgs::Prior p = Bfgs::make_prior(means, K, F, 6);
  EXPECT_EQ(p.mu, (std::vector<double>{1, 3, 0, 2, 0, 0}));
  DataSet empty = implicit_set({}, {.features = F, .classes = K, .bernoulli = true});
  FloatVec w(6, 1.0f), g(6, 0.0f);
  Bfgs::compute_gradient(Bfgs::Problem{K, 2.0, empty, Bfgs::Labels()}, w, ClassScores(), g, p);
  EXPECT_EQ(g, (FloatVec{0, 4, -2, 2, -2, -2}));
  // Twice at the same weights: the same vector.
  FloatVec g2 = g;
  Bfgs::compute_gradient(Bfgs::Problem{K, 2.0, empty, Bfgs::Labels()}, w, ClassScores(), g2, p);
  EXPECT_EQ(g, g2);
  Weights vec;
  Bfgs::Prior bad = Bfgs::make_prior(vec, K, F, 6);
  EXPECT_THROW(Bfgs::compute_gradient(Bfgs::Problem{K, 2.0, empty, Bfgs::Labels()}, w,
                                      ClassScores(), g, bad),
               vorel::Failure);

  // Density: features {3, 5}, weight 2, values (0.5, 1): +1 at 3, +2 at 5;
  // every position loses n * E, position 0 n * 1.
  DataSet dd =
      implicit_set({{{3, 5}, {0.5f, 1.0f}}, {{1}, {1.0f}}},
                   {.features = 6, .classes = 1, .bernoulli = false, .weights = {2.0f, 1.0f}});
  Wsemlm::SampleStats st{FloatVec{9, 0.25f, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0};
  FloatVec wd(12, 0.0f), gd(12, 0.0f);
  Bfgs::Prior none;
  Bfgs::compute_gradient(Bfgs::Problem{1, 0.0, dd, Bfgs::Labels(), &st}, wd, ClassScores(2, 1), gd,
                         none);
  EXPECT_EQ(gd, (FloatVec{-2, 0.5f, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
}

// The gradient must be the derivative of the objective along any line: the
// finite difference of compute_log_posterior at x = 0 against g . dir, for
// each layout, value kind and label kind.
TEST(BfgsGradient, MatchesObjectiveSlopeInEveryVariant) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  const int F = 6, K = 3;
  auto ex = [&](std::vector<int32_t> ids) {
    Ex e{ids, {}};
    for (size_t i = 0; i < ids.size(); ++i) e.vals.push_back(U(rng) + 1.5f);
    return e;
  };
  std::vector<Ex> imp = {ex({1, 2}), ex({3, 3, 5}), ex({4}), ex({1, 5, 2}), ex({})};
  // The last explicit example lists fewer classes than K.
  std::vector<std::vector<Ex>> exps = {{ex({1}), ex({2, 3}), ex({4})},
                                       {ex({5}), ex({1, 1}), ex({2})},
                                       {ex({3}), ex({4, 5}), ex({1})},
                                       {ex({2}), ex({5})},
                                       {ex({4}), ex({3}), ex({})}};
  Bfgs::Labels cls = classes({0, 2, 1, 1, 2});
  Bfgs::Labels cst = labels(
      {costs({0, 1, inf}), costs({2, 0, 1}), costs({1, 1, 0}), costs({0, 3}), costs({0, 0, 0})});
  Weights means;
  means.is_mat = true;
  means.mat = {{0.2, -0.1, 0.3}, {0.5}, {}, {0.0, 1.0}};
  for (int variant = 0; variant < 8; ++variant) {
    const bool implicit = variant & 1, bern = variant & 2, ml = variant & 4;
    DataSet d = implicit ? implicit_set(imp, {.features = F,
                                              .classes = K,
                                              .bernoulli = bern,
                                              .weights = {1.0f, 2.0f, 0.5f, 1.0f, 3.0f}})
                         : explicit_set(exps, {.features = F, .classes = K, .bernoulli = bern});
    const int64_t len = Data::dat_F(d);
    FloatVec w(len), dir(len), g(len);
    for (auto& v : w) v = U(rng);
    for (auto& v : dir) v = U(rng);
    Bfgs::Prior prior = Bfgs::make_prior(means, K, F, len);
    const double lambda = 0.7;
    ClassScores S = scores_of(d, w);
    ClassScores D(Data::dat_N(d), K);
    Bfgs::compute_dwtx(K, d, dir, D);
    double a = 0, b = 0, q = 0;
    for (int64_t k = 0; k < len; ++k) {
      double wm = w[k] - prior.mu[k];
      a += wm * wm;
      b += dir[k] * wm;
      q += static_cast<double>(dir[k]) * dir[k];
    }
    const Bfgs::Labels& Y = ml ? cst : cls;
    auto f = [&](double x) {
      return Bfgs::compute_log_posterior(Bfgs::Problem{K, lambda, d, Y, nullptr, ml}, S, D, x,
                                         {a, b, q});
    };
    const double h = 1e-5;
    double fd = (f(h) - f(-h)) / (2 * h);
    Bfgs::compute_gradient(Bfgs::Problem{K, lambda, d, Y, nullptr, ml, true}, w, S, g, prior);
    double gd = 0;
    for (int64_t k = 0; k < len; ++k) gd += static_cast<double>(g[k]) * dir[k];
    EXPECT_NEAR(fd, gd, 1e-4 * (1 + std::fabs(gd))) << "variant " << variant;
  }
}

// ---- line search ----

struct Trials {
  std::vector<double> xs;
  std::vector<double> fs;  // objective by trial, the last one repeated
  std::function<double(double)> fn() {
    return [this](double x) {
      double f = fs[std::min(xs.size(), fs.size() - 1)];
      xs.push_back(x);
      return f;
    };
  }
};

TEST(BfgsLineSearch, InterpolationSteps) {
  Bfgs::LineSearch ls;
  ls.s = 1.0;
  ls.f0 = 0.0;
  ls.slope0 = 1.0;
  ls.alamin = 1e-12;
  {
    // First trial passes: x = s.
    Trials t{{}, {1.0}};
    EXPECT_EQ(Bfgs::lsrch(ls, t.fn()), 1.0);
    Bfgs::LineSearch l4 = ls;
    l4.s = 0.25;
    Trials t4{{}, {1.0}};
    EXPECT_EQ(Bfgs::lsrch(l4, t4.fn()), 0.25);
  }
  {
    // f(1) = -1: quadratic 1 / (2 (0 + 1 + 1)) = 0.25. f(0.25) = -0.5: the
    // cubic root 0.7325 is clamped to 0.5 * 0.25. Then accepted.
    Trials t{{}, {-1.0, -0.5, 1.0}};
    EXPECT_EQ(Bfgs::lsrch(ls, t.fn()), 0.125);
    EXPECT_EQ(t.xs, (std::vector<double>{1.0, 0.25, 0.125}));
  }
  {
    // f(1) = -1000: quadratic 0.0005 is raised to 0.1. f(0.1) = -0.5: the
    // cubic gives -0.0086, raised to 0.1 * 0.1.
    Trials t{{}, {-1000.0, -0.5, 1.0}};
    EXPECT_DOUBLE_EQ(Bfgs::lsrch(ls, t.fn()), 0.1 * 0.1);
    EXPECT_EQ(t.xs[1], 0.1);
  }
  {
    // Minus infinity everywhere: every trial shrinks by 10 (quadratic tmp
    // 0, then cubic NaN) until the minimum step rule ends the search.
    Bfgs::LineSearch l = ls;
    l.alamin = 1e-3;
    Trials t{{}, {Util::log_zero}};
    EXPECT_EQ(Bfgs::lsrch(l, t.fn()), 1e-8);
    EXPECT_EQ(t.xs.size(), 4u);  // 1, 0.1, 0.01, 0.001
    l.density = true;
    l.alamin = 0.0;
    Trials td{{}, {Util::log_zero}};
    EXPECT_EQ(Bfgs::lsrch(l, td.fn()), 1e-6);
  }
  {
    // Start not finite: no step.
    Bfgs::LineSearch l = ls;
    l.f0 = Util::log_zero;
    Trials t{{}, {5.0}};
    EXPECT_EQ(Bfgs::lsrch(l, t.fn()), 0.0);
  }
}

TEST(BfgsLineSearch, ScaleSlopeAndZeroDirection) {
  // One example, two classes, F = 2: positions 0..3.
  DataSet d = implicit_set({{{1}, {}}}, {.features = 2, .classes = 2, .bernoulli = true});
  Bfgs::Labels Y = classes({0});
  FloatVec w(4, 0.0f), g(4, 0.0f);
  ClassScores S = table({{0.0, 0.0}});
  Bfgs::Prior none;
  // Length 400 gives s = 0.25; the objective rises along dir.
  FloatVec dir{0, 400, 0, 0};
  ClassScores D(1, 2);
  Bfgs::compute_dwtx(2, d, dir, D);
  g[1] = 0.5f;
  double x = Bfgs::perform_line_search(Bfgs::Problem{2, 0.0, d, Y}, S, w, dir, D, g, none);
  EXPECT_EQ(x, 0.25);
  // A descending direction: no step.
  FloatVec down{0, -1, 0, 0};
  Bfgs::compute_dwtx(2, d, down, D);
  EXPECT_EQ(Bfgs::perform_line_search(Bfgs::Problem{2, 0.0, d, Y}, S, w, down, D, g, none), 0.0);
  // A zero direction: r = 0, alamin = inf, the tiny step 1e-8 * s.
  FloatVec zero(4, 0.0f);
  Bfgs::compute_dwtx(2, d, zero, D);
  EXPECT_EQ(Bfgs::perform_line_search(Bfgs::Problem{2, 0.0, d, Y}, S, w, zero, D, g, none), 1e-8);
}

// ---- memory and two-loop ----

TEST(BfgsMemory, RingOfTwo) {
  auto mem = Bfgs::memory_create(2, 3);
  EXPECT_EQ(Bfgs::memory_size(mem), 0);
  EXPECT_TRUE(mem.d.empty());  // slots come with the pairs
  auto add = [&](float v) {
    FloatVec s(3, v), y(3, -v);
    Bfgs::memory_add(mem, s, y, 3.0 * v);
  };
  add(2);  // iteration 2 -> slot 0
  EXPECT_EQ(mem.pos, 1);
  EXPECT_EQ(mem.d.size(), 1u);
  add(3);  // iteration 3 -> slot 1
  EXPECT_TRUE(mem.full);
  EXPECT_EQ(mem.pos, 0);
  add(4);  // iteration 4 overwrites slot 0
  EXPECT_EQ(mem.pos, 1);
  EXPECT_EQ(mem.d.size(), 2u);
  EXPECT_EQ(mem.u.size(), 2u);
  EXPECT_EQ(Bfgs::memory_size(mem), 2);
  EXPECT_EQ(Bfgs::memory_d(mem, 0)[0], 3.0f);  // oldest: iteration 3
  EXPECT_EQ(Bfgs::memory_u(mem, 0)[0], -3.0f);
  EXPECT_EQ(Bfgs::memory_a(mem, 0), 9.0f);
  EXPECT_EQ(Bfgs::memory_d(mem, 1)[0], 4.0f);  // newest: iteration 4
  Bfgs::memory_reset(mem);
  EXPECT_EQ(Bfgs::memory_size(mem), 0);
}

// The recursion must equal the dense product H * g, H being the inverse-
// Hessian approximation built from gamma * I by the BFGS update with the same
// pairs, oldest first. Four pairs in a ring of three also check that the
// oldest pair is dropped and the rest are read in order.
TEST(BfgsTwoLoop, MatchesTheDenseInverseHessianOfItsPairs) {
  constexpr int n = 4;
  const double A[n][n] = {{-4, 1, 0, 0.5}, {1, -3, 0.5, 0}, {0, 0.5, -2, 0.25}, {0.5, 0, 0.25, -1}};
  const std::vector<std::vector<float>> steps = {
      {1, 0, 0, 0}, {0.5, 1, 0, -0.5}, {0, -0.25, 1, 0.5}, {0.3, 0.2, -0.1, 1}};
  auto mem = Bfgs::memory_create(3, n);
  std::vector<FloatVec> S, Y;
  for (const auto& st : steps) {
    FloatVec s(st.begin(), st.end()), y(n, 0.0f);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) y[i] += static_cast<float>(A[i][j] * s[j]);
    Bfgs::memory_add(mem, s, y, Bfgs::dot(y, s));
    S.push_back(s);
    Y.push_back(y);
  }
  const double gamma = Bfgs::dot(Y.back(), S.back()) / Bfgs::dot(Y.back(), Y.back());
  double H[n][n] = {};
  for (int i = 0; i < n; ++i) H[i][i] = gamma;
  for (size_t p = 1; p < S.size(); ++p) {  // pair 0 has left the ring
    const double rho = 1.0 / Bfgs::dot(Y[p], S[p]);
    double V[n][n], T[n][n] = {}, R[n][n] = {};
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) V[i][j] = (i == j) - rho * Y[p][i] * S[p][j];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) T[i][j] += V[k][i] * H[k][j];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) R[i][j] += T[i][k] * V[k][j];
        R[i][j] += rho * S[p][i] * S[p][j];
      }
    std::copy(&R[0][0], &R[0][0] + n * n, &H[0][0]);
  }
  FloatVec g{0.7f, -1.3f, 0.4f, 2.0f}, q(n);
  std::vector<double> alpha;
  Bfgs::two_loop(mem, g, gamma, q, alpha);
  for (int i = 0; i < n; ++i) {
    double want = 0;
    for (int j = 0; j < n; ++j) want += H[i][j] * g[j];
    EXPECT_NEAR(q[i], want, 1e-5 * (1 + std::fabs(want))) << i;
  }
  // Empty memory: gamma * g.
  auto empty = Bfgs::memory_create(2, n);
  Bfgs::two_loop(empty, g, 2.0, q, alpha);
  EXPECT_EQ(q, (FloatVec{1.4f, -2.6f, 0.8f, 4.0f}));
}

// Two-loop and line search together on a concave quadratic whose maximum is
// known: f(w) = -sum a_j (w_j - c_j)^2.
TEST(BfgsTwoLoop, ClimbsAQuadraticToItsMaximum) {
  const std::vector<double> A{1.0, 4.0, 0.25, 2.0}, C{1.0, -2.0, 3.0, 0.5};
  const size_t n = A.size();
  auto f = [&](const FloatVec& w) {
    double s = 0;
    for (size_t j = 0; j < n; ++j) s -= A[j] * (w[j] - C[j]) * (w[j] - C[j]);
    return s;
  };
  auto grad = [&](const FloatVec& w, FloatVec& g) {
    for (size_t j = 0; j < n; ++j) g[j] = static_cast<float>(-2 * A[j] * (w[j] - C[j]));
  };
  FloatVec w(n, 0.0f), wprev(n), g(n), gprev(n), dir(n), trial(n);
  auto mem = Bfgs::memory_create(3, n);
  std::vector<double> alpha;
  auto step = [&]() {
    Bfgs::LineSearch ls;
    double len = std::sqrt(Bfgs::dot(dir, dir));
    ls.s = len <= 100 ? 1.0 : 100 / len;
    ls.f0 = f(w);
    ls.slope0 = ls.s * Bfgs::dot(g, dir);
    ls.alamin = 1e-12;
    double x = ls.slope0 < 0 ? 0.0 : Bfgs::lsrch(ls, [&](double x) {
      trial = w;
      Fastdot::c_add_dense_dense(trial, dir, 1.0, x);
      return f(trial);
    });
    wprev = w;
    Fastdot::c_add_dense_dense(w, dir, 1.0, x);
  };
  grad(w, g);
  double gn = std::sqrt(Bfgs::dot(g, g));
  for (size_t j = 0; j < n; ++j) dir[j] = g[j] / gn;
  step();
  gprev = g;
  for (int it = 0; it < 30; ++it) {
    grad(w, g);
    auto yv = Bfgs::memory_next_u(mem);
    auto sv = Bfgs::memory_next_d(mem);
    for (size_t j = 0; j < n; ++j) {
      yv[j] = g[j] - gprev[j];
      sv[j] = w[j] - wprev[j];
    }
    double ys = Bfgs::dot(yv, sv);
    if (ys == 0) break;
    double gamma = ys / Bfgs::dot(yv, yv);
    Bfgs::memory_add(mem, sv, yv, ys);
    Bfgs::two_loop(mem, g, gamma, dir, alpha);
    for (auto& v : dir) v = -v;
    step();
    gprev = g;
  }
  for (size_t j = 0; j < n; ++j) EXPECT_NEAR(w[j], C[j], 1e-3) << j;
}

}  // namespace
