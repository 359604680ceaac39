// The passive-aggressive example steps. Their step size tau reaches only the
// bias weights; the features always move by the example's weight.
#include "online/pa.hpp"

#include <cmath>
#include <limits>

#include "online/pa_frame.hpp"

namespace Pa {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

FloatVec optimize(const Options& o, const DataSets<int32_t>& d,
                  const std::optional<Weights>& mean) {
  const DataSet& trainX = d.trX;
  BinaryFrame fr(o, d, mean);
  FloatVec norms(static_cast<size_t>(Data::dat_N(trainX)), -1.0f);
  // C = 0 makes this infinite and tau 0: the bias never moves.
  const double k = 1.0 / 2.0 / o.C;
  return fr.run([&](int64_t i, const Feats& f, double y, double omega, double s, int64_t& errors) {
    const double loss = 1.0 - y * s;
    if (!(loss >= 0)) return;
    ++errors;
    if (norms[i] < 0) norms[i] = squared_norm(trainX.bernoulli, f);
    const double tau = loss * omega / (static_cast<double>(norms[i]) + k);
    if (o.bias) fr.move_bias(tau * y);
    fr.move_features(f, y * omega);
  });
}

FloatVec optimize_mc(const Options& o, const DataSets<Label>& d,
                     const std::optional<Weights>& mean) {
  const DataSet& trainX = d.trX;
  const Arry<Label>& trainY = d.trY;
  BlockFrame fr(o, d, mean, false);
  const int K = fr.K();
  std::vector<double> s(static_cast<size_t>(K));
  FloatVec norms(static_cast<size_t>(Data::dat_N(trainX)), -1.0f);
  const double k = 1.0 / 2.0 / o.C;
  auto step = [&](int64_t i, int64_t& errors) {
    const double omega = example_weight(trainX, i);
    if (!(omega > 0)) return;
    fr.raw_scores(i, s);
    const Label& l = trainY.get(i);
    const size_t len = l.costs.size();
    auto allowed = [&](int c) {
      return !l.is_costs || (static_cast<size_t>(c) < len && l.costs[c] < inf);
    };
    int p = -1;
    for (int c = 0; c < K; ++c)
      if (allowed(c) && (p < 0 || s[c] >= s[p])) p = c;
    const int t = Data::multilabel2class(l);
    double loss;
    if (!l.is_costs)
      loss = p == l.cls ? 0.0 : 1.0;
    else
      loss = p >= 0 && static_cast<size_t>(p) < len && l.costs[p] < inf ? l.costs[p] : inf;
    // No allowed class leaves the loss infinite: nothing to learn from.
    if (loss > 0 && loss < inf) {
      // A class outside the blocks has no weights.
      const double st = fr.blocks().has(t) ? s[t] : 0.0;
      if (norms[i] < 0)
        norms[i] = static_cast<float>(std::sqrt(
            static_cast<double>(squared_norm(fr.blocks().bern, example_feats(trainX, i)))));
      const double n = norms[i];
      const double tau = omega * (s[p] - st + std::sqrt(loss)) / (4.0 * n + k);
      // A floor of 1.0 that lets a tau that is not a number through.
      const double size = tau <= 1.0 ? 1.0 : tau;
      if (size >= 0) {
        ++errors;
        fr.move_pair(i, t, p, size, omega);
      }
    }
    fr.counter(0) += 1.0;
  };
  return fr.run(step, true, Bfgs::compute_error_by_wtx);
}

}  // namespace Pa
