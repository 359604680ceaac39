// Util: the dev-set rules the trainers share: keep-best and the -tune search
// over the prior precision.
#pragma once
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "util/util_core.hpp"

namespace Util {

// The dev and test errors of the result kept so far: a later result replaces
// it when its dev error is at most the kept one's (or whatever its error,
// when `always`).
class BestOnDev {
 public:
  explicit BestOnDev(double start) : dev_(start), test_(start) {}
  // Whether the result is kept; if so its errors are recorded.
  bool offer(double dev_err, double test_err, bool always = false) {
    if (!(always || dev_err <= dev_)) return false;
    dev_ = dev_err;
    test_ = test_err;
    return true;
  }
  double dev() const { return dev_; }
  double test() const { return test_; }

 private:
  double dev_;
  double test_;
};

// Trains at lambda, lambda / 2, ... while the dev error keeps dropping by more
// than 2e-06. Returns the weights of the best run with the dev error of the
// last run. Halving 0 gives 0 again, so the caller's stop test
// last(dev error, lambda) says which run must be the final one.
//   train(lambda) -> dev error; it leaves its weights in w.
template <class Train, class Last>
std::pair<FloatVec, double> halve_lambda(double lambda, const FloatVec& w, Train&& train,
                                         Last&& last) {
  std::optional<FloatVec> best;
  double best_err = 0.0;
  for (double lam = lambda;; lam *= 0.5) {
    std::fprintf(stderr, "optimizing with lambda = %g\n", lam);
    std::fflush(stderr);
    const double err = train(lam);
    if (best && lam > 0 && err - best_err > -2e-06) return {std::move(*best), err};
    if (best)
      std::copy(w.begin(), w.end(), best->begin());
    else
      best = w;
    best_err = err;
    if (last(err, lam)) return {w, err};
  }
}

}  // namespace Util
