// Training on the real digits set: the optimiser must reach a point where
// the gradient has all but vanished, and generalise sensibly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_map>

#include "test_bfgs_fixture.hpp"
#include "data/util_core.hpp"
#include "data/util_io.hpp"
#include "data/util_parse.hpp"
#include "optim/bfgs.hpp"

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

TEST(BfgsDigits, HundredIterationsReachAVanishingGradient) {
  Digits dg = read_digits(std::string(VOREL_FIXTURES) + "/digits.vorel.gz");
  ASSERT_EQ(dg.train.size(), 1438u);
  ASSERT_EQ(dg.test.size(), 359u);
  const int K = 10;
  DataSet tr = implicit_set(dg.train, {.features = dg.F, .classes = K, .bernoulli = false});
  DataSet ts = implicit_set(dg.test, {.features = dg.F, .classes = K, .bernoulli = false});
  DataSet none = implicit_set({}, {.features = dg.F, .classes = K, .bernoulli = false});
  auto trY = classes(dg.trainY), tsY = classes(dg.testY);
  Bfgs::Labels noneY;
  const double lambda = 1.0;
  auto r = Bfgs::optimize(false, 1, true, true, 100, false, lambda, -99999.0, 5, tr, trY, none, noneY, ts, tsY,
                          std::nullopt, std::nullopt, std::nullopt, true, false);

  Bfgs::Prior none_prior;
  const int64_t len = Data::dat_F(tr);
  FloatVec g0(len), g(len), zero(len, 0.0f);
  Bfgs::compute_gradient(K, lambda, zero, tr, trY, Bfgs::ClassScores(Data::dat_N(tr), K), g0, nullptr,
                         none_prior, false);
  // Scored afresh from the returned weights, not from the kept table.
  Bfgs::compute_gradient(K, lambda, r.weights, tr, trY, scores_of(tr, r.weights), g, nullptr, none_prior,
                         false);
  // The second loop's running beta makes slower progress than the textbook
  // recursion: 100 iterations bring the gradient to about 6e-3 of its start
  // (the textbook form reaches 4e-4). A wrong gradient or stale scores stay
  // far above that.
  const double ratio = norm(g) / norm(g0);
  EXPECT_LT(ratio, 1e-2);

  const double test_err = Bfgs::compute_error_by_wtx(FloatVec(), scores_of(ts, r.weights), tsY);
  EXPECT_LT(test_err, 0.06);
  std::printf("[digits] |g|/|g0| = %.3e, test error = %.4f\n", ratio, test_err);
}

}  // namespace
