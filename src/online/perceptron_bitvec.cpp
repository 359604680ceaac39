// The bit-vector perceptron: one yes/no decision per class, each with its own
// averaging counter, and its error rate.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "online/pa_frame.hpp"
#include "online/perceptron.hpp"

namespace Perceptron {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

const Label& bit_label(const Bfgs::Labels& labels, int64_t i) {
  const Label& l = labels.get(i);
  if (!l.is_costs) vorel::fail("bit-vector training needs cost-vector labels");
  return l;
}

}  // namespace

double compute_error_by_wtx(const FloatVec& ws, const Bfgs::ClassScores& scores,
                            const Bfgs::Labels& labels) {
  const int64_t n = scores.length();
  if (n == 0) return 0.0;
  const size_t K = static_cast<size_t>(scores.width());
  double err = 0.0, total = 0.0;
  if (K > 1) {
    for (int64_t i = 0; i < n; ++i) {
      const Label& l = bit_label(labels, i);
      // Weights of 0 or below count with their value.
      const double w = static_cast<size_t>(i) < ws.size() ? static_cast<double>(ws[i]) : 1.0;
      auto s = scores[i];
      const size_t k = std::min(K, l.costs.size());
      for (size_t c = 0; c < k; ++c) {
        if (!(l.costs[c] < inf)) continue;
        total += w;
        if ((l.costs[c] > 0.5) != (s[c] > 0.0)) err += w;
      }
    }
  }
  return total == 0.0 ? 0.0 : err / total;
}

FloatVec optimize_bitvec(const Pa::Options& o, const DataSets<Label>& d,
                         const std::optional<Weights>& mean) {
  const DataSet& trainX = d.trX;
  const Arry<Label>& trainY = d.trY;
  const bool online = o.online;
  // One weight block shared by all classes cannot carry an average per class.
  if (!trainX.implicit) vorel::fail("cannot -bitvec with -explicit yet");
  Pa::BlockFrame fr(o, d, mean, true);
  const int K = fr.K();
  auto step = [&](int64_t i, int64_t& errors) {
    if (online) std::fputs("?", stdout);
    const double omega = Pa::example_weight(trainX, i);
    if (omega > 0) {
      const Label& l = bit_label(trainY, i);
      for (int c = 0; c < K; ++c) {
        const double cost = static_cast<size_t>(c) < l.costs.size() ? l.costs[c] : inf;
        const bool counted = cost < inf;
        // The trace shows every class; training alone skips forbidden ones.
        if (!online && !counted) continue;
        const double s = fr.raw_score(i, c);
        const bool bit = cost > 0.5;
        const double target = bit ? omega : -omega;
        if (online) std::printf("\t%g", s - fr.accumulated(i, c) / std::max(1.0, fr.counter(c)));
        // A score of exactly 0 is bit 0.
        if (counted && bit != (s > 0)) {
          ++errors;
          fr.move_bias(c, target);
          fr.move_features_w(i, c, target);
          fr.move_features_u(i, c, target);
        }
        fr.counter(c) += 1.0;
      }
    }
    if (online) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
    }
  };
  return fr.run(step, !online, compute_error_by_wtx);
}

}  // namespace Perceptron
