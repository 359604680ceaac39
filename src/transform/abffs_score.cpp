// Candidate scoring with the trained model frozen: the Newton fit of one
// weight and the likelihood of the misclassified examples, what-if or applied.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "transform/abffs.hpp"

namespace Abffs {

double changed_norm(double Z, double s, double d) {
  return Util::subLog(Util::addLog(Z, s + d), s);
}

namespace {

// What the candidate objective reads of each example containing g, gathered
// once per fit so that the Newton steps walk contiguous memory.
struct Gathered {
  std::vector<double> sy;  // score of the candidate's class
  std::vector<double> sl;  // score of the true class
  std::vector<double> Z;   // log normaliser
  std::vector<uint8_t> is_y;
};

void gather(const Frozen& m, int32_t g, int32_t y, Gathered& e) {
  const auto ex = m.examples->of(g);
  e.sy.resize(ex.size());
  e.sl.resize(ex.size());
  e.Z.resize(ex.size());
  e.is_y.resize(ex.size());
  for (size_t k = 0; k < ex.size(); ++k) {
    const int32_t j = ex[k];
    auto s = (*m.scores)[j];
    const int32_t l = m.labels[j];
    e.sy[k] = s[y];
    e.sl[k] = s[l];
    e.Z[k] = m.log_norms[j];
    e.is_y[k] = l == y;
  }
}

Deriv deriv_gathered(const Gathered& e, double lambda, double w) {
  double G = -(w * lambda);
  double V = -(w * w * lambda) / 2;
  double S2 = 0.0, S1 = 0.0;
  const size_t n = e.sy.size();
  for (size_t k = 0; k < n; ++k) {
    const double sy = e.sy[k];
    const double Zp = changed_norm(e.Z[k], sy, w);
    V = ((e.sl[k] + (e.is_y[k] ? w : 0.0)) + V) - Zp;
    const double a = sy + w;
    const double p = std::exp(a - Zp);
    G = ((e.is_y[k] ? 1.0 : 0.0) + G) - p;
    // The log-space ratio differs from the plain difference only between two
    // infinities.
    const double q = std::isinf(a) && std::isinf(Zp) ? std::exp(Util::divLog(a, Zp)) : p;
    S2 = q * q + S2;
    S1 = q + S1;
  }
  return {V, G, (S2 - S1) - lambda};
}

// Reused from fit to fit: no allocation per candidate.
thread_local Gathered scratch;

}  // namespace

Deriv deriv_both(const Frozen& m, int32_t g, int32_t y, double w) {
  gather(m, g, y, scratch);
  return deriv_gathered(scratch, m.lambda, w);
}

double base_without(const FeatureExamples& fe, std::span<const double> example_loglik,
                    double loglik_sum, int32_t g) {
  double base = loglik_sum;
  for (int32_t j : fe.of(g)) base = Util::divLog(base, example_loglik[j]);
  return base;
}

CandidateFit optimize_single_param(const Frozen& m, std::span<const double> example_loglik,
                                   double loglik_sum, int32_t g, int32_t y, double w0) {
  const double base = base_without(*m.examples, example_loglik, loglik_sum, g);
  gather(m, g, y, scratch);
  double w = w0;
  Deriv d = deriv_gathered(scratch, m.lambda, w);
  for (int k = 1;; ++k) {
    const double v_old = d.value;
    const double next = w - d.grad / d.curv;
    if (!std::isfinite(next)) break;
    w = next;
    d = deriv_gathered(scratch, m.lambda, w);
    if (k > 10 || v_old + 1e-4 > d.value || Util::fabs(d.value - v_old) < 1e-6) break;
  }
  return {w, -d.curv, d.value + base};
}

double compute_likelihood(const Frozen& m, double log_prior, ErrorSet& errors,
                          const std::optional<Candidate>& cand, bool apply,
                          std::vector<int64_t>* removed) {
  double ll = log_prior;
  Bfgs::ClassScores& S = *m.scores;
  if (!cand) {
    for (int64_t i : errors.members()) ll = (S[i][m.labels[i]] + ll) - m.log_norms[i];
    return ll;
  }
  const int32_t y = cand->y;
  const double wv = cand->wv;
  ll = ll - (m.lambda / 2) * wv * wv;
  std::vector<int64_t> fixed;
  const auto has_g = m.examples->of(cand->g);
  for (int64_t i : errors.members()) {
    const double d = bin_search(has_g, static_cast<int32_t>(i)) ? wv : 0.0;
    auto s = S[i];
    const int32_t l = m.labels[i];
    const double raised = s[y] + d;
    const double Zp = changed_norm(m.log_norms[i], s[y], d);
    ll = ((l == y ? raised : s[l]) + ll) - Zp;
    // What-if mode writes nothing: raising and then lowering the score
    // again could leave it changed by rounding.
    if (!apply || l != y) continue;
    s[y] = raised;
    m.log_norms[i] = Zp;
    if (Util::fabs(Util::maximum(s) - s[l]) < 1e-10) fixed.push_back(i);
  }
  if (apply) {
    errors.remove(fixed);
    std::fprintf(stderr, "removing %d errors\n", static_cast<int>(fixed.size()));
    if (removed) *removed = std::move(fixed);
  }
  return ll;
}

}  // namespace Abffs
