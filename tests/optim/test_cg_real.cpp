// Training on a real data set: the conjugate-gradient iterations must reach
// the optimum of the regularised log-likelihood, not just move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "optim/cg.hpp"
#include "support.hpp"
#include "test_cg_sets.hpp"
#include "util/util_core.hpp"

namespace {

using cgtest::Ex;

// The breast-cancer file: "label fN value ..." lines, train part then TEST.
void read_sets(const std::string& path, std::vector<Ex>& train, std::vector<Ex>& test) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  std::vector<Ex>* part = &train;
  while (std::getline(in, line)) {
    if (line == "TEST") {
      part = &test;
      continue;
    }
    std::istringstream ls(line);
    Ex x;
    std::string name;
    float v;
    ls >> x.label;
    while (ls >> name >> v) {
      ASSERT_EQ('f', name[0]) << line;
      x.ids.push_back(std::atoi(name.c_str() + 1));
      x.vals.push_back(v);
    }
    part->push_back(std::move(x));
  }
}

// Gradient of sum_i c_i ln sigma(y_i s_i) - lambda/2 |w|^2 (bias included),
// in double from the weights themselves.
double gradient_norm(const FloatVec& w, const std::vector<Ex>& xs, double lambda) {
  std::vector<double> g(w.size());
  for (size_t j = 0; j < w.size(); ++j) g[j] = -lambda * w[j];
  for (const auto& x : xs) {
    double s = w[0];
    for (size_t k = 0; k < x.ids.size(); ++k) s += static_cast<double>(w[x.ids[k]]) * x.vals[k];
    double y = x.label > 0 ? 1.0 : -1.0;
    double r = y * x.weight / (1.0 + std::exp(y * s));
    g[0] += r;
    for (size_t k = 0; k < x.ids.size(); ++k) g[x.ids[k]] += r * x.vals[k];
  }
  double n = 0.0;
  for (double v : g) n += v * v;
  return std::sqrt(n);
}

TEST(CgReal, BreastCancerReachesTheOptimum) {
  std::vector<Ex> train, test;
  read_sets(testsupport::fixture("breast_cancer.vorel"), train, test);
  ASSERT_EQ(455u, train.size());
  ASSERT_EQ(114u, test.size());

  cgtest::Trial r;
  r.train = train;
  r.test = test;
  r.maxi = 100;
  r.lambda = 1.0;
  FloatVec w = r.binary();
  ASSERT_EQ(31u, w.size());

  double g0 = gradient_norm(FloatVec(w.size(), 0.0f), train, r.lambda);
  double g = gradient_norm(w, train, r.lambda);
  double ratio = g / g0;
  std::printf("gradient norm: %g at 0, %g after 100 iterations, ratio %g\n", g0, g, ratio);
  RecordProperty("gradient_ratio", std::to_string(ratio));
  EXPECT_LT(ratio, 1e-3);

  FloatVec s = cgtest::scores_of(w, test, true);
  double err = Cg::computeError(FloatVec(test.size(), 1.0f), s, cgtest::int_labels(test));
  std::printf("test error %g\n", err);
  EXPECT_LT(err, 0.06);
}

}  // namespace
