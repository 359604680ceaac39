// Candidate scoring with the model frozen: the objective's derivatives, the
// Newton stop rules, the likelihood in what-if and apply modes, the folded
// what-if likelihoods against a fresh fold, and the best of a pass.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

#include "test_abffs_fixture.hpp"

using namespace abffs_test;
using Abffs::Candidate;
using Abffs::ErrorSet;
using Abffs::Frozen;

namespace {

// A frozen model over hand-made scores; log normalisers follow from them.
struct Model {
  Abffs::FeatureExamples fe;
  std::vector<int32_t> labels;
  Bfgs::ClassScores scores;
  std::vector<double> log_norms;
  Model(const DataSet& d, const std::vector<int32_t>& l, Bfgs::ClassScores s)
      : fe(d.ids), labels(l), scores(std::move(s)) {
    for (int64_t i = 0; i < scores.length(); ++i) log_norms.push_back(Util::addLogArray(scores[i]));
  }
  Frozen frozen(double lambda) { return Frozen{lambda, &fe, labels, &scores, log_norms}; }
};

TEST(AbffsFit, GradientAndCurvatureAreTheValuesDerivatives) {
  DataSet d = set_of({{0, {1, 2}}, {0, {1}}, {0, {2}}, {0, {1, 1}}}, 3, 3);
  Model mod(d, {0, 2, 1, 1},
            table({{0.3, -0.2, 0.9}, {1.1, 0.4, -0.7}, {0.0, 0.0, 0.0}, {-0.5, 0.8, 0.1}}));
  const Frozen m = mod.frozen(0.5);
  const double h = 1e-5;
  for (int y = 0; y < 3; ++y)
    for (double w : {-1.0, 0.0, 0.7}) {
      auto at = [&](double x) { return Abffs::deriv_both(m, 1, y, x); };
      EXPECT_NEAR(at(w).grad, (at(w + h).value - at(w - h).value) / (2 * h), 1e-6) << y << " " << w;
      EXPECT_NEAR(at(w).curv, (at(w + h).grad - at(w - h).grad) / (2 * h), 1e-6) << y << " " << w;
    }
  // At 0 the value is the examples' own log-likelihood: 0, 1 and 3 contain
  // feature 1 (3 twice, counted once).
  double want = 0.0;
  for (int j : {0, 1, 3}) want += mod.scores[j][mod.labels[j]] - mod.log_norms[j];
  EXPECT_NEAR(Abffs::deriv_both(m, 1, 0, 0.0).value, want, 1e-12);
}

TEST(AbffsFit, NewtonStopsOnSmallGainAfterElevenStepsAndOnZeroCurvature) {
  // Started at the optimum, the first step gains nothing: one step, and the
  // curvature and value are those at its weight.
  {
    DataSet d = set_of({{0, {1}}, {0, {1}}}, 2, 2);
    Model mod(d, {0, 1}, table({{0.0, 0.0}, {0.0, 0.0}}));
    const Frozen m = mod.frozen(1.0);
    std::vector<double> ll = {0.0, -0.25};
    Abffs::CandidateFit f = Abffs::optimize_single_param(m, ll, -0.25, 1, 0, 0.0);
    const Abffs::Deriv d0 = Abffs::deriv_both(m, 1, 0, 0.0);
    const double w1 = 0.0 - d0.grad / d0.curv;
    EXPECT_EQ(f.w, w1);
    EXPECT_EQ(f.H, -Abffs::deriv_both(m, 1, 0, w1).curv);
    // Both examples contain the feature: nothing is left of the base.
    EXPECT_EQ(f.v,
              Abffs::deriv_both(m, 1, 0, w1).value + Util::divLog(Util::divLog(-0.25, 0.0), -0.25));
  }
  // Without a prior a feature that only ever raises the true class keeps
  // gaining: the fit stops after the 11th step.
  {
    std::vector<Ex> ex(1000, Ex{0, {1}});
    DataSet d = set_of(ex, 2, 2);
    Model mod(d, std::vector<int32_t>(1000, 0), Bfgs::ClassScores(1000, 2));
    const Frozen m = mod.frozen(0.0);
    std::vector<double> ll(1000, 0.0);
    Abffs::CandidateFit f = Abffs::optimize_single_param(m, ll, 0.0, 1, 0, 0.0);
    double w = 0.0;
    std::vector<double> values{Abffs::deriv_both(m, 1, 0, w).value};
    for (int k = 0; k < 12; ++k) {
      const Abffs::Deriv d0 = Abffs::deriv_both(m, 1, 0, w);
      w -= d0.grad / d0.curv;
      values.push_back(Abffs::deriv_both(m, 1, 0, w).value);
      if (k == 10) {
        EXPECT_EQ(f.w, w);
      }
    }
    EXPECT_GT(values[12] - values[11], 1e-4);  // a 12th step would still have gained
  }
  // lambda 0 and every probability exactly 0: zero curvature, no step.
  {
    DataSet d = set_of({{0, {1}}}, 2, 2);
    Model mod(d, {0}, table({{0.0, -2000.0}}));
    const Frozen m = mod.frozen(0.0);
    std::vector<double> ll = {0.0};
    Abffs::CandidateFit f = Abffs::optimize_single_param(m, ll, 0.0, 1, 1, 0.25);
    EXPECT_EQ(f.w, 0.25);
    EXPECT_EQ(f.H, 0.0);
    EXPECT_EQ(Abffs::bayes_score(f.H, f.v), -std::numeric_limits<double>::infinity());
  }
}

TEST(AbffsLikelihood, WithoutCandidateItSumsTheErrors) {
  DataSet d = set_of({{0, {}}, {0, {}}, {0, {}}}, 2, 2);
  Model mod(d, {1, 0, 1}, table({{1.0, 0.0}, {2.0, 0.5}, {0.0, 3.0}}));
  const Frozen m = mod.frozen(1.0);
  ErrorSet none(3);
  EXPECT_EQ(Abffs::compute_likelihood(m, -2.5, none, std::nullopt, false), -2.5);
  ErrorSet e(3);
  e.add(0);
  e.add(2);
  EXPECT_EQ(Abffs::compute_likelihood(m, -2.5, e, std::nullopt, false),
            (3.0 + ((0.0 + -2.5) - mod.log_norms[0])) - mod.log_norms[2]);
}

TEST(AbffsLikelihood, ApplyKeepsOnlyTheCandidatesClassAndFixesWithinTolerance) {
  // Every example misclassified; candidate (class 1, feature 1, 1.0).
  DataSet d = set_of({{0, {1}}, {0, {1}}, {0, {1}}, {0, {}}, {0, {}}, {0, {1}}}, 2, 2);
  Model mod(d, {1, 1, 0, 1, 1, 1},
            table({{1.0, 0.0},     // raised to a tie: fixed
                   {2.0, 0.0},     // raised, still below: stays, patched
                   {0.0, 1.0},     // true class 0: left as it was, stays
                   {1.0, 0.0},     // lacks the feature: unchanged, stays
                   {0.5, 0.5},     // a tie already: fixed
                   {0.5, 0.0}}));  // raised above: fixed
  const Frozen m = mod.frozen(1.0);
  ErrorSet e(6);
  for (int i = 0; i < 6; ++i) e.add(i);
  const Bfgs::ClassScores before = mod.scores;
  const std::vector<double> norms = mod.log_norms;
  const Candidate c{1, 1, 1.0};

  const double what_if = Abffs::compute_likelihood(m, -1.0, e, c, false);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(mod.scores[i][0], before[i][0]);
    EXPECT_EQ(mod.scores[i][1], before[i][1]);
    EXPECT_EQ(mod.log_norms[i], norms[i]);
  }
  EXPECT_EQ(e.size(), 6u);

  std::vector<int64_t> removed;
  testsupport::CaptureStderr cap;
  const double applied = Abffs::compute_likelihood(m, -1.0, e, c, true, &removed);
  EXPECT_EQ(cap.text(), "removing 3 errors\n");
  EXPECT_EQ(applied, what_if);
  EXPECT_EQ(removed, (std::vector<int64_t>{0, 4, 5}));
  EXPECT_EQ(std::vector<int64_t>(e.members().begin(), e.members().end()),
            (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(mod.scores[1][1], 1.0);
  EXPECT_EQ(mod.log_norms[1], Abffs::changed_norm(norms[1], 0.0, 1.0));
  EXPECT_EQ(mod.scores[2][1], before[2][1]);
  EXPECT_EQ(mod.log_norms[2], norms[2]);
  // Lacking the feature, its score stays but its normaliser is taken anew.
  EXPECT_EQ(mod.scores[3][1], before[3][1]);
  EXPECT_EQ(mod.log_norms[3], Abffs::changed_norm(norms[3], 0.0, 0.0));
}

// Every candidate's folded likelihood is the one compute_likelihood gives,
// bit for bit, through additions, on one thread and on several.
TEST(AbffsLikelihood, FoldedWhatIfValuesEqualAFreshFoldThroughAdditions) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  // More candidates than one thread's range, so that several ranges run.
  const int N = 400, K = 4, F = 700;
  std::vector<Ex> ex;
  std::vector<std::vector<double>> rows;
  std::vector<int32_t> labels;
  for (int i = 0; i < N; ++i) {
    Ex e{static_cast<int>(rng() % K), {}};
    for (int k = 0; k < 2 + static_cast<int>(rng() % 6); ++k)
      e.ids.push_back(1 + static_cast<int32_t>(rng() % 3 == 0 ? rng() % 5 : rng() % (F - 1)));
    ex.push_back(e);
    labels.push_back(e.label);
    rows.push_back({u(rng), u(rng), u(rng), u(rng)});
  }
  DataSet d = set_of(ex, F, K);
  std::vector<Candidate> cands;
  for (int32_t g = 1; g < F; ++g)
    for (int32_t y = 0; y < K; y += 1 + g % 2) cands.push_back({y, g, static_cast<float>(u(rng))});
  ASSERT_GT(cands.size(), 2000u);

  const int threads = omp_get_max_threads();
  for (int t : {1, 4}) {
    omp_set_num_threads(t);
    Model mod(d, labels, table(rows));
    const Frozen m = mod.frozen(0.8);
    ErrorSet errors(N);
    for (int i = 0; i < N; ++i)
      if (Bfgs::classify_by_wtx(Label::Class(labels[i]), mod.scores[i]) != labels[i]) errors.add(i);
    Abffs::ActiveMap active(F);
    Abffs::WhatIfFold fold(m, errors, cands);
    testsupport::CaptureStderr quiet;
    double log_prior = -3.0;
    for (int round = 0; round < 6; ++round) {
      fold.fold(errors, log_prior);
      for (size_t k = 0; k < cands.size(); ++k) {
        const double fresh = Abffs::compute_likelihood(m, log_prior, errors, cands[k], false);
        ASSERT_EQ(fold.likelihood(static_cast<int32_t>(k)), fresh) << t << " " << round << " " << k;
      }
      // Add a candidate of a feature not yet active, frequent feature 1 first.
      const Candidate& c = cands[static_cast<size_t>(round) * 37 % cands.size()];
      if (active.contains(c.g)) continue;
      active.add(c.g);
      log_prior -= 0.4 * c.wv * c.wv;
      Abffs::compute_likelihood(m, log_prior, errors, c, true);
    }
    EXPECT_LT(errors.size(), static_cast<size_t>(N));
  }
  omp_set_num_threads(threads);
}

TEST(AbffsLikelihood, BestOfAPassIsTheFirstStrictlyHigherScore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::vector<double> scores;
    int best;  // the winner's position
  } cases[] = {
      {{1.0, 3.0, 2.0}, 1},
      {{2.0, 2.0}, 0},       // a tie keeps the first
      {{1.0, nan, 0.5}, 0},  // a later undefined score replaces nothing
      {{nan, 5.0, 1.0}, 0},  // visited first, it stays
  };
  for (const auto& c : cases) {
    std::optional<Abffs::Best> best;
    for (size_t i = 0; i < c.scores.size(); ++i)
      Abffs::keep_best(best, {c.scores[i], 0, static_cast<int32_t>(i)});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->g, c.best) << c.scores[0];
  }
}

}  // namespace
