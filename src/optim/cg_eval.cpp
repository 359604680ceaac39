// Evaluation of two-class scorings: error rates, log-likelihood values and
// precision/recall/F1.
#include <cmath>
#include <string>

#include "data/util_numeric.hpp"
#include "optim/cg.hpp"

namespace Cg {

namespace {

// Example weights of length 0 mean 1.0 everywhere; so does an entry past the
// end of a shorter vector.
inline double weight_at(std::span<const float> c, size_t i) {
  return i < c.size() ? static_cast<double>(c[i]) : 1.0;
}

}  // namespace

double b2f(int64_t label) {
  if (label == 0) return -1.0;
  if (label == 1) return 1.0;
  vorel::fail("b2f: " + std::to_string(label));
}

double computeError(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y) {
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double ci = weight_at(c, i);
    if (ci <= 0) continue;
    den += ci;
    double yi = b2f(y.get(static_cast<int64_t>(i)));
    // A score of 0 is never an error; a NaN score always is.
    if (!(yi * static_cast<double>(s[i]) >= 0)) num += ci;
  }
  return num / den;
}

double computePerplexity(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y) {
  double total = 0.0;
  for (float ci : c) total += static_cast<double>(ci);
  if (c.size() < s.size()) total += static_cast<double>(s.size() - c.size());
  double acc = Util::log_zero;
  for (size_t i = 0; i < s.size(); ++i) {
    double ci = weight_at(c, i);
    if (ci <= 0) continue;
    double z = Util::addLog(Util::log_one, static_cast<double>(s[i]));
    double l0 = Util::divLog(Util::log_one, z);
    double lp = b2f(y.get(static_cast<int64_t>(i))) < 0 ? l0 : Util::subLog(Util::log_one, l0);
    acc = Util::addLog(acc, ci * lp);
  }
  return acc / total;
}

double computeErrorBinomial(std::span<const float>, std::span<const float> s, const Arry<double>& t) {
  double sum = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double p = 1.0 / (1.0 + std::exp(static_cast<double>(s[i])));
    double e = p - t.get(static_cast<int64_t>(i));
    sum += e * e;
  }
  return sum / static_cast<double>(s.size());
}

double computePerplexityBinomial(std::span<const float>, std::span<const float> s,
                                 const Arry<double>& t) {
  double sum = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double p = 1.0 / (1.0 + std::exp(static_cast<double>(s[i])));
    double ti = t.get(static_cast<int64_t>(i));
    sum += ti * std::log(p) + (1.0 - ti) * std::log(1.0 - p);
  }
  return sum / static_cast<double>(s.size());
}

PRFScores computePRF(const Arry<int32_t>& y, std::span<const float> s) {
  double tp = 0.0, n_true = 0.0, n_pred = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    bool truth = b2f(y.get(static_cast<int64_t>(i))) >= 0.5;
    bool predicted = static_cast<double>(s[i]) >= 0.5;
    if (predicted) n_pred += 1.0;
    if (truth) n_true += 1.0;
    if (predicted && truth) tp += 1.0;
  }
  double p = n_pred == 0.0 ? 0.0 : tp / n_pred;
  double r = n_true == 0.0 ? 0.0 : tp / n_true;
  double f = (p == 0.0 || r == 0.0) ? 0.0 : 2.0 * p * r / (p + r);
  return {p, r, f};
}

}  // namespace Cg
