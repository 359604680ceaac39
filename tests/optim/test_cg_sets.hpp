// Small in-memory data sets for the two-class trainer tests.
#pragma once
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "optim/cg.hpp"
#include "support.hpp"
#include "util/util_core.hpp"

namespace cgtest {

// The tests build examples by position, so the field order matters: {1, {1, 2}, {2, 1}, 3} is
// label 1, ids 1 and 2 with values 2 and 1, and weight 3.
struct Ex {
  double label;
  std::vector<int32_t> ids;
  std::vector<float> vals;  // empty: every value 1.0
  float weight = 1.0f;
};

// An implicit data set of the examples, with their weights.
inline DataSet make_set(const std::vector<Ex>& xs) {
  std::vector<testsupport::Example> ex;
  testsupport::SetShape shape;
  for (const auto& x : xs) {
    // Ids and values go into the example while the weight travels in the shape, so both lists must
    // grow together to stay aligned by index.
    ex.push_back({x.ids, x.vals});
    shape.weights.push_back(x.weight);
  }
  return testsupport::implicit_set(ex, shape);
}

inline Arry<int32_t> int_labels(const std::vector<Ex>& xs) {
  // The cast cuts toward zero, so a fractional target such as 0.7 would become label 0;
  // double_labels keeps it.
  return Arry<int32_t>::init(static_cast<int64_t>(xs.size()),
                             [&](int64_t i) { return static_cast<int32_t>(xs[i].label); });
}

inline Arry<double> double_labels(const std::vector<Ex>& xs) {
  return Arry<double>::init(static_cast<int64_t>(xs.size()),
                            [&](int64_t i) { return xs[i].label; });
}

inline std::optional<Weights> vec(FloatVec v) {
  Weights w;
  w.vec = std::move(v);
  return w;
}

// The scores the trainer must hold for a data set under weights w.
inline FloatVec scores_of(const FloatVec& w, const std::vector<Ex>& xs, bool bias) {
  FloatVec s;
  for (const auto& x : xs) {
    double v = bias ? w[0] : 0.0;
    // Ids at or beyond the size of w add nothing and a missing value counts as 1.0: with w = (0.5,
    // 2), bias on, ids {1, 40} and no values, the score is 0.5 + 2 * 1 = 2.5.
    for (size_t k = 0; k < x.ids.size(); ++k)
      if (static_cast<size_t>(x.ids[k]) < w.size())
        v += static_cast<double>(w[x.ids[k]]) * (k < x.vals.size() ? x.vals[k] : 1.0);
    s.push_back(static_cast<float>(v));
  }
  return s;
}

// A binary training run with the settings most tests share.
struct Trial {
  bool quiet = true, bias = true, tune = false;
  int64_t maxi = 1;
  double lambda = 1.0, dpp = -99999.0;
  std::vector<Ex> train, dev, test;
  std::optional<Weights> mean, init;

  // The sets are rebuilt from the fields on every call, so a test can change a field and run the
  // same Trial again.
  FloatVec binary() const {
    DataSet tx = make_set(train), dx = make_set(dev), sx = make_set(test);
    return Cg::compute(
        Cg::Options{
            .quiet = quiet, .bias = bias, .maxi = maxi, .tune = tune, .lambda = lambda, .dpp = dpp},
        {tx, int_labels(train), dx, int_labels(dev), sx, int_labels(test)}, mean, init);
  }
  FloatVec binomial() const {
    DataSet tx = make_set(train), dx = make_set(dev), sx = make_set(test);
    return Cg::computeBinomial(
        Cg::Options{
            .quiet = quiet, .bias = bias, .maxi = maxi, .tune = tune, .lambda = lambda, .dpp = dpp},
        {tx, double_labels(train), dx, double_labels(dev), sx, double_labels(test)}, mean, init);
  }
};

}  // namespace cgtest
