// Backtracking line search for a maximum along the L-BFGS direction.
#include <cmath>
#include <limits>

#include "optim/bfgs_internal.hpp"
#include "util/fastdot.hpp"
#include "util/util_numeric.hpp"

namespace Bfgs {

// Returns a step alam * s, with alam starting at 1 and shrinking until the value has risen far
// enough above f0. Each retry is taken from a curve fitted to the values seen so far.
double lsrch(const LineSearch& ls, const std::function<double(double)>& f) {
  const double s = ls.s;
  const double f0 = ls.f0;
  const double slope0 = ls.slope0;
  double alam = 1.0, alam2 = 0.0, f2 = f0;
  for (;;) {
    if (ls.density && s * alam < 1e-6) return 1e-6 * std::min(1.0, s);
    // This floor returns a small positive step that was never tried. The test on alam ends the
    // loop when alamin is 0 and alam has underflowed.
    if (s * alam < ls.alamin || !(alam > 0.0)) return 1e-8 * std::min(1.0, s);
    double fx = Util::bad_float_to_neginf(f(alam * s));
    if (f0 == Util::log_zero) return 0.0;
    if (fx >= f0 + 1e-4 * alam * s * slope0) return alam * s;
    double tmp;
    if (std::fabs(alam - 1.0) < 1e-20) {
      // Peak of the parabola with value f0 and slope slope0 at 0 and value fx at 1. With f0 = 0,
      // slope0 = 1 and fx = -1 it is 1 / (2 * 2) = 0.25.
      tmp = slope0 / (2.0 * (f0 + slope0 - fx));
    } else {
      double rhs1 = fx - f0 - alam * slope0;
      double rhs2 = f2 - f0 - alam2 * slope0;
      double c3 = (rhs1 / (alam * alam) - rhs2 / (alam2 * alam2)) / (alam - alam2);
      double c2 = (-alam2 * rhs1 / (alam * alam) + alam * rhs2 / (alam2 * alam2)) / (alam - alam2);
      if (std::fabs(c3) < 1e-20) {
        tmp = -slope0 / (2.0 * c2);
      } else {
        double disc = c2 * c2 - 3.0 * c3 * slope0;
        if (disc < 0.0)
          tmp = 0.5 * alam;
        else if (c2 <= 0.0)
          tmp = (-c2 + std::sqrt(disc)) / (3.0 * c3);
        else
          tmp = -slope0 / (c2 + std::sqrt(disc));
      }
      if (tmp > 0.5 * alam) tmp = 0.5 * alam;
    }
    // Infinite values can make the fit NaN, which would poison every later alam, so the step then
    // shrinks to a tenth.
    double next = std::isnan(tmp) ? 0.1 * alam : std::max(tmp, 0.1 * alam);
    alam2 = alam;
    f2 = fx;
    alam = next;
  }
}

double perform_line_search(const Problem& p, const ClassScores& S, std::span<const float> w,
                           std::span<const float> dir, const ClassScores& D,
                           std::span<const float> g, Prior& prior, Normalisers* nz) {
  prior.check();
  LineSearch ls;
  const double q = Fastdot::c_mult_dense_dense(dir, dir);
  const double len = std::sqrt(q);
  // Caps the length of s * dir at 100: a direction of length 400 gets s = 0.25.
  ls.s = len <= 100.0 ? 1.0 : 100.0 / len;
  double a, b;
  if (prior.given()) {
    const size_t n = w.size();
    for (size_t k = 0; k < n; ++k)
      prior.wm[k] = static_cast<float>(static_cast<double>(w[k]) - prior.mu[k]);
    a = Fastdot::c_mult_dense_dense(prior.wm, prior.wm);
    b = Fastdot::c_mult_dense_dense(dir, prior.wm);
  } else {
    a = Fastdot::c_mult_dense_dense(w, w);
    b = Fastdot::c_mult_dense_dense(dir, w);
  }
  if (p.stats) nz = nullptr;  // the density objective has no normalisers
  // With v the weights, less the prior mean if given, |v + x * dir|^2 = a + 2 * x * b + x^2 * q,
  // so a trial needs no moved weights.
  const LineSums sums{a, b, q};
  ls.f0 = Util::bad_float_to_neginf(
      compute_log_posterior(p, S, D, 0.0, sums, nz && nz->valid ? &nz->z : nullptr));
  // Cleared only after f0 has used the cached z, because the trials below reuse that storage; x
  // then records the latest trial.
  if (nz) {
    nz->valid = false;
    nz->x = std::numeric_limits<double>::quiet_NaN();
  }
  auto objective = [&](double x) {
    if (nz) nz->x = x;
    return compute_log_posterior(p, S, D, x, sums, nullptr, nz ? &nz->z : nullptr);
  };
  ls.slope0 = ls.s * Fastdot::c_mult_dense_dense(g, dir);
  if (ls.slope0 < 0) return 0.0;
  double r = 0.0;
  for (size_t j = 0; j < dir.size(); ++j) {
    double t = std::fabs(ls.s * static_cast<double>(dir[j])) /
               std::max(std::fabs(static_cast<double>(w[j])), 1.0);
    if (t > r) r = t;
  }
  // A zero direction leaves r at 0 and alamin infinite, so lsrch returns 1e-8 without a trial.
  ls.alamin = 1e-10 / r;
  ls.density = p.stats != nullptr;
  return lsrch(ls, objective);
}

}  // namespace Bfgs
