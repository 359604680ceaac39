// Training on the real digits set: the optimiser must reach a point where
// the gradient has all but vanished, and generalise sensibly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_map>

#include "optim/bfgs_internal.hpp"
#include "test_bfgs_fixture.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parse.hpp"

using namespace bfgs_test;

namespace {

struct Digits {
  std::vector<Ex> train, test;
  std::vector<int> trainY, testY;
  int F = 0;
};

Digits read_digits(const std::string& path) {
  Digits d;
  std::unordered_map<std::string, int32_t> ids;
  auto ch = Util::my_open_in(path);
  std::string_view line;
  std::vector<std::string_view> tok;
  bool in_test = false;
  while (ch->read_line(line)) {
    if (line == "TEST") {
      in_test = true;
      continue;
    }
    tok.clear();
    Data::split_blank(line, tok);
    if (tok.empty()) continue;
    Ex e;
    for (size_t k = 1; k + 1 < tok.size(); k += 2) {
      auto [it, fresh] = ids.emplace(std::string(tok[k]), static_cast<int32_t>(ids.size() + 1));
      e.ids.push_back(it->second);
      e.vals.push_back(static_cast<float>(Util::float_of_string(tok[k + 1])));
    }
    int y = static_cast<int>(Util::int_of_string(tok[0]));
    (in_test ? d.test : d.train).push_back(std::move(e));
    (in_test ? d.testY : d.trainY).push_back(y);
  }
  Util::my_close_in(path, std::move(ch));
  d.F = static_cast<int>(ids.size()) + 1;
  return d;
}

double norm(const FloatVec& g) {
  double s = 0;
  for (float v : g) s += static_cast<double>(v) * v;
  return std::sqrt(s);
}

struct DigitsRun {
  Digits dg = read_digits(std::string(VOREL_FIXTURES) + "/digits.vorel.gz");
  static constexpr int K = 10;
  DataSet tr = implicit_set(dg.train, {.features = dg.F, .classes = K, .bernoulli = false});
  DataSet ts = implicit_set(dg.test, {.features = dg.F, .classes = K, .bernoulli = false});
  DataSet none = implicit_set({}, {.features = dg.F, .classes = K, .bernoulli = false});
  Bfgs::Labels trY = classes(dg.trainY), tsY = classes(dg.testY), noneY;
  Bfgs::OptimizeResult train(int maxi, bool quiet, double lambda) {
    return Bfgs::optimize(
        Bfgs::Options{.quiet = quiet, .maxi = maxi, .lambda = lambda, .return_scores = true},
        {tr, trY, none, noneY, ts, tsY}, std::nullopt, std::nullopt, std::nullopt);
  }
};

TEST(BfgsDigits, HundredIterationsReachAVanishingGradient) {
  DigitsRun d;
  ASSERT_EQ(d.dg.train.size(), 1438u);
  ASSERT_EQ(d.dg.test.size(), 359u);
  const int K = DigitsRun::K;
  const double lambda = 1.0;
  auto r = d.train(100, true, lambda);

  Bfgs::Prior none_prior;
  const int64_t len = Data::dat_F(d.tr);
  FloatVec g0(len), g(len), zero(len, 0.0f);
  Bfgs::compute_gradient(Bfgs::Problem{K, lambda, d.tr, d.trY, nullptr, false, true}, zero,
                         Bfgs::ClassScores(Data::dat_N(d.tr), K), g0, none_prior);
  // Scored afresh from the returned weights, not from the kept table.
  Bfgs::compute_gradient(Bfgs::Problem{K, lambda, d.tr, d.trY, nullptr, false, true}, r.weights,
                         scores_of(d.tr, r.weights), g, none_prior);
  // 100 iterations bring the gradient to about 3e-5 of its start, near what
  // float32 weights allow. A two-loop recursion that strays from the BFGS
  // product stalls near 6e-3; a wrong gradient or stale scores stay higher.
  const double ratio = norm(g) / norm(g0);
  EXPECT_LT(ratio, 1e-4);

  const double test_err = Bfgs::compute_error_by_wtx(FloatVec(), scores_of(d.ts, r.weights), d.tsY);
  EXPECT_LT(test_err, 0.06);
  std::printf("[digits] |g|/|g0| = %.3e, test error = %.4f\n", ratio, test_err);
}

// Every direction must ascend: one that does not gets a zero step (dw 0) and
// ends the run early as if it had converged. Long enough to reach the region
// where rounding in the recursion matters.
TEST(BfgsDigits, EveryDirectionAscends) {
  DigitsRun d;
  const int maxi = 200;
  testsupport::CaptureStderr cap;
  d.train(maxi, false, 1.0);
  const std::string err = cap.text();
  int n = 0;
  for (size_t p = 0; (p = err.find("it ", p)) != std::string::npos; ++p) {
    ++n;
    EXPECT_EQ(std::stoi(err.substr(p + 3)), n);
    const size_t dw = err.find(" dw ", p);
    ASSERT_NE(dw, std::string::npos);
    EXPECT_GT(std::stod(err.substr(dw + 4)), 0.0) << "iteration " << n;
  }
  EXPECT_EQ(n, maxi);
}

}  // namespace
