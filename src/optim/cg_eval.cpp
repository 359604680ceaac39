// Evaluation of two-class scorings: error rates, log-likelihood values and
// precision/recall/F1.
#include <cmath>
#include <string>
#include <vector>

#include "optim/cg.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"

namespace Cg {

namespace {

// Example weights of length 0 mean 1.0 everywhere; so does an entry past the
// end of a shorter vector.
inline double weight_at(std::span<const float> c, size_t i) {
  return i < c.size() ? static_cast<double>(c[i]) : 1.0;
}

constexpr int64_t kGrain = 1024;

// One term per example, computed on the threads; every sum over the terms is
// then taken in example order, so it does not depend on the thread count.
template <class Term>
void fill_terms(size_t n, std::vector<double>& t, Term&& term) {
  // Sized before the threads start, so each one writes only its own slots and nothing reallocates
  // under them.
  t.resize(n);
  Util::parallel_ranges(static_cast<int64_t>(n), kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) t[i] = term(static_cast<size_t>(i));
  });
}

// One buffer shared by the four one-step functions below, which therefore must not run at the same
// time. The two-step functions write to the caller's vector instead, as the trainer does to
// evaluate several sets side by side.
std::vector<double>& scratch() {
  static std::vector<double> t;
  return t;
}

}  // namespace

double b2f(int64_t label) {
  if (label == 0) return -1.0;
  if (label == 1) return 1.0;
  vorel::fail("b2f: " + std::to_string(label));
}

void errorTerms(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y,
                std::vector<double>& out) {
  // 0: left out, 1: right, 2: an error.
  fill_terms(s.size(), out, [&](size_t i) {
    // Returns before b2f, so the label of a left-out example is not checked.
    if (weight_at(c, i) <= 0) return 0.0;
    // As a sign, the label makes the product negative when the score lies on the wrong side: label
    // 0 with score 0.7 gives -0.7, an error.
    double yi = b2f(y.get(static_cast<int64_t>(i)));
    // A score of 0 is never an error; a NaN score always is.
    return yi * static_cast<double>(s[i]) >= 0 ? 1.0 : 2.0;
  });
}

// Needs the same c that errorTerms was given, since kind holds only the verdicts. Weights 2, 1, 0
// with kinds 2, 1, 0 give 2 / 3.
double errorFold(std::span<const float> c, std::span<const double> kind) {
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < kind.size(); ++i) {
    if (kind[i] == 0.0) continue;
    double ci = weight_at(c, i);
    den += ci;
    if (kind[i] == 2.0) num += ci;
  }
  // With no example kept this is 0 / 0, a NaN, for which the trainer's tuning condition !(err > 0)
  // holds.
  return num / den;
}

void perplexityTerms(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y,
                     std::vector<double>& out) {
  // A left-out example is the term log_zero, which addLog leaves out too.
  fill_terms(s.size(), out, [&](size_t i) {
    double ci = weight_at(c, i);
    if (ci <= 0) return Util::log_zero;
    // z is log(1 + e^s), so l0 = -z is the log probability of label 0, and label 1 gets the log of
    // the remainder. At s = 0 both are log(0.5), about -0.693.
    double z = Util::addLog(Util::log_one, static_cast<double>(s[i]));
    double l0 = Util::divLog(Util::log_one, z);
    double lp = b2f(y.get(static_cast<int64_t>(i))) < 0 ? l0 : Util::subLog(Util::log_one, l0);
    return ci * lp;
  });
}

double perplexityFold(std::span<const float> c, std::span<const double> t) {
  double total = 0.0;
  for (float ci : c) total += static_cast<double>(ci);
  // Counts 1.0 for each term past the end of c, in step with weight_at: 5 terms and 3 weights add
  // 2.
  if (c.size() < t.size()) total += static_cast<double>(t.size() - c.size());
  double acc = Util::log_zero;
  for (double ti : t) acc = Util::addLog(acc, ti);
  return acc / total;
}

void errorTermsBinomial(std::span<const float> s, const Arry<double>& t, std::vector<double>& out) {
  fill_terms(s.size(), out, [&](size_t i) {
    // The score is negated because the binomial trainer works with the opposite sign. A score of
    // -2 gives p = 0.881, and against a target of 1 the squared error is about 0.014.
    double p = Util::logistic(-static_cast<double>(s[i]));
    double e = p - t.get(static_cast<int64_t>(i));
    return e * e;
  });
}

double errorFoldBinomial(std::span<const double> sq) {
  double sum = 0.0;
  for (double e : sq) sum += e;
  // A plain mean over the examples; an empty set gives NaN.
  return sum / static_cast<double>(sq.size());
}

void perplexityTermsBinomial(std::span<const float> s, const Arry<double>& t,
                             std::vector<double>& out) {
  fill_terms(s.size(), out, [&](size_t i) {
    double p = Util::logistic(-static_cast<double>(s[i]));
    double ti = t.get(static_cast<int64_t>(i));
    // The target splits the example between both outcomes, so a fraction is allowed. With ti = 0.5
    // and a score of 0, both halves are 0.5 * log(0.5), in total about -0.693.
    return ti * std::log(p) + (1.0 - ti) * std::log(1.0 - p);
  });
}

double perplexityFoldBinomial(std::span<const double> ll) {
  double sum = 0.0;
  for (double l : ll) sum += l;
  return sum / static_cast<double>(ll.size());
}

double computeError(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y) {
  errorTerms(c, s, y, scratch());
  return errorFold(c, scratch());
}

double computePerplexity(std::span<const float> c, std::span<const float> s,
                         const Arry<int32_t>& y) {
  perplexityTerms(c, s, y, scratch());
  return perplexityFold(c, scratch());
}

double computeErrorBinomial(std::span<const float>, std::span<const float> s,
                            const Arry<double>& t) {
  errorTermsBinomial(s, t, scratch());
  return errorFoldBinomial(scratch());
}

double computePerplexityBinomial(std::span<const float>, std::span<const float> s,
                                 const Arry<double>& t) {
  perplexityTermsBinomial(s, t, scratch());
  return perplexityFoldBinomial(scratch());
}

// The threshold applies to the linear score, not to a probability, and differs from the 0 used by
// errorTerms. An example with label 1 and score 0.3 is right there but counts as a missed positive
// here.
PRFScores computePRF(const Arry<int32_t>& y, std::span<const float> s) {
  double tp = 0.0, n_true = 0.0, n_pred = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    // b2f gives -1 or 1, so this is true for label 1 alone, and any other label than 0 or 1 fails
    // the call.
    bool truth = b2f(y.get(static_cast<int64_t>(i))) >= 0.5;
    bool predicted = static_cast<double>(s[i]) >= 0.5;
    if (predicted) n_pred += 1.0;
    if (truth) n_true += 1.0;
    if (predicted && truth) tp += 1.0;
  }
  // Zero counts give 0 rather than NaN, so an empty set yields three zeros. With tp = 2, n_pred =
  // 4 and n_true = 2, p = 0.5, r = 1 and f = 1 / 1.5, about 0.667.
  double p = n_pred == 0.0 ? 0.0 : tp / n_pred;
  double r = n_true == 0.0 ? 0.0 : tp / n_true;
  double f = (p == 0.0 || r == 0.0) ? 0.0 : 2.0 * p * r / (p + r);
  return {p, r, f};
}

}  // namespace Cg
