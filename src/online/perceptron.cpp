// The averaged-perceptron example steps: binary, and class blocks with class
// or cost labels.
#include "online/perceptron.hpp"

#include <limits>
#include <vector>

#include "online/pa_frame.hpp"

namespace Perceptron {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

std::pair<FloatVec, FloatVec> initializeVectors(const DataSet& trainX) {
  return Pa::initializeVectors(trainX);
}

void permute(Arry<int64_t>& order) { Pa::permute(order); }

FloatVec optimize(const Pa::Options& o, const DataSets<int32_t>& d,
                  const std::optional<Weights>& mean) {
  Pa::BinaryFrame fr(o, d, mean);
  return fr.run(
      [&](int64_t, const Pa::Feats& f, double y, double omega, double s, int64_t& errors) {
        // A product that is not a number is no mistake.
        if (!(y * s <= 0)) return;
        ++errors;
        if (o.bias) fr.move_bias(y * omega);
        fr.move_features(f, y * omega);
      });
}

FloatVec optimize_mc(const Pa::Options& o, const DataSets<Label>& d,
                     const std::optional<Weights>& mean) {
  const DataSet& trainX = d.trX;
  const Arry<Label>& trainY = d.trY;
  Pa::BlockFrame fr(o, d, mean, false);
  const int K = fr.K();
  std::vector<double> s(static_cast<size_t>(K));
  auto step = [&](int64_t i, int64_t& errors) {
    const double omega = Pa::example_weight(trainX, i);
    if (!(omega > 0)) return;
    fr.raw_scores(i, s);
    const Label& l = trainY.get(i);
    const size_t len = l.costs.size();
    const double maxcost = l.is_costs ? Bfgs::max_finite_cost(l.costs) : 0.0;
    // The augmented score takes a margin of omega times the gain from every
    // class; the prediction is the last of the highest, forbidden classes
    // only when nothing else is left.
    int p = -1;
    double ap = 0.0;
    for (int c = 0; c < K; ++c) {
      double gain;
      if (!l.is_costs)
        gain = c == l.cls ? 1.0 : 0.0;
      else
        gain = static_cast<size_t>(c) < len && l.costs[c] < inf ? maxcost - l.costs[c] : inf;
      const double a = s[c] - omega * gain;
      if (a == inf || a != a) continue;
      if (p < 0 || a >= ap) {
        p = c;
        ap = a;
      }
    }
    // Every score infinite or not a number: no prediction, nothing moves.
    if (p >= 0) {
      if (!l.is_costs) {
        if (p != l.cls) {
          ++errors;
          fr.move_pair(i, l.cls, p, 1.0, 1.0);
        }
      } else {
        const double predcost = static_cast<size_t>(p) < len ? l.costs[p] : maxcost;
        bool any = false;
        for (size_t k = 0; k < len; ++k) {
          if (static_cast<int>(k) == p || !(l.costs[k] < predcost)) continue;
          fr.move_pair(i, static_cast<int>(k), p, 1.0, 1.0);
          any = true;
        }
        if (any) ++errors;
      }
    }
    fr.counter(0) += 1.0;
  };
  return fr.run(step, true, Bfgs::compute_error_by_wtx);
}

}  // namespace Perceptron
