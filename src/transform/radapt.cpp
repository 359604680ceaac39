// Adaptive re-weighting: the divergence of the selected examples' weights,
// the search for their exponent, and the training rounds.
#include "transform/radapt.hpp"

#include <cmath>
#include <cstdio>

namespace Radapt {

namespace {

double base_value = 5.0;

// Wraps compute_kl so that each probe of the search leaves its exponent and value on standard
// error.
double ckl(int64_t n, const Selected& sel, const Prob& p, double base, double beta) {
  double v = compute_kl(n, sel, p, base, beta);
  std::fprintf(stderr, "[%g %g] ", beta, v);
  return v;
}

}  // namespace

double& radapt_base() { return base_value; }
void init() { base_value = 5.0; }

// Example: one selected example with p = 0.5 and beta = 1 gives x = 0.693 and e = 2, so the result
// is 1.386 * 0.693 / 2 = 0.48. With nothing selected, 0 * log 0 makes it NaN.
double compute_kl(int64_t n, const Selected& sel, const Prob& p, double, double beta) {
  double s1 = 0.0, s2 = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (!sel(i)) continue;
    double x = (0.0 - std::log(p(i))) * beta;
    double e = std::exp(x);
    s1 += x * e;
    s2 += e;
  }
  return (s1 * std::log(s2)) / s2;
}

double search_for_beta(int64_t n, const Selected& sel, const Prob& p, double base, double target) {
  double khi = ckl(n, sel, p, base, 2.0);
  // Evaluated for its trace output alone; the result is dropped.
  ckl(n, sel, p, base, 0.0);
  double lo = 0.0, hi = 2.0;
  int steps = 0;
  for (;;) {
    // khi is the value at hi. Halving replaces hi only by a point whose value exceeds the target,
    // so doubling does not resume once halving has begun.
    if (target > khi) {
      // Past this the weights would overflow: the target is out of reach.
      if (!std::isfinite(2.0 * hi)) vorel::fail("radapt: target divergence out of reach");
      lo = hi;
      hi = 2.0 * hi;
      khi = ckl(n, sel, p, base, hi);
    } else if (steps > 10) {
      // Returns the lower end. From the bracket [0, 2], eleven halvings leave a width of 2/2048,
      // about 0.001.
      return lo;
    } else {
      double mid = (hi + lo) / 2.0;
      double km = ckl(n, sel, p, base, mid);
      if (km > target) {
        hi = mid;
        khi = km;
      } else {
        lo = mid;
      }
      ++steps;
    }
  }
}

void reweight(FloatVec& w, FloatVec& wn, const Selected& sel, const Prob& p, double beta,
              double rate) {
  const int64_t n = static_cast<int64_t>(w.size());
  double z = 0.0, mx = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double x = 0.0 - std::log(p(i));
    double e = sel(i) ? std::exp(x * beta) : std::exp(base_value);
    wn[i] = static_cast<float>(e);
    if (x * beta > mx) mx = x * beta;
    z += e;
  }
  std::fprintf(stderr, "{%g}", mx);
  // Example: raw weights 1 and 3 get scale 2/4 = 0.5; with old weights 1 and rate 0.5 the results
  // are 0.75 and 1.25, which still sum to n = 2.
  double scale = static_cast<double>(n) / z;
  for (int64_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(static_cast<double>(w[i]) * rate +
                              ((1.0 - rate) * static_cast<double>(wn[i])) * scale);
}

void print_banner(int it) {
  std::fprintf(stderr, "\n\n=========== RADAPT ITERATION %d ===========\n\n", it);
  std::fflush(stderr);
}

}  // namespace Radapt
