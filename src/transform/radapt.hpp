// Radapt: adaptive re-weighting of a training set. Each round trains on the
// current example weights, then gives the selected examples weights that grow
// as their probability under the model falls, with the exponent chosen so
// that the divergence value of those weights reaches a target; the other
// examples get the fixed weight exp(radapt_base).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/failure.hpp"
#include "util/util_core.hpp"

namespace Radapt {

using Selected = std::function<bool(int64_t)>;
using Prob = std::function<double(int64_t)>;

// The exponent of the unselected examples' weight: 5.0 at start-up, halved
// after every call of radapt.
double& radapt_base();
void init();

// (S1 log S2) / S2 over the selected examples, with x = -log p(i) * beta,
// S1 = sum of x e^x and S2 = sum of e^x. base is not used.
double compute_kl(int64_t n, const Selected& sel, const Prob& p, double base, double beta);

// The exponent whose divergence value meets the target, bracketed by
// doubling and then narrowed by eleven halvings. Each evaluation writes
// "[beta value] " to standard error. Fails when no finite exponent reaches
// the target.
double search_for_beta(int64_t n, const Selected& sel, const Prob& p, double base, double target);

// One round's re-weighting: new weights from p and beta, scaled to sum to n,
// mixed into w keeping the share rate of the old weights. wn is the
// new-weight buffer.
void reweight(FloatVec& w, FloatVec& wn, const Selected& sel, const Prob& p, double beta,
              double rate);

void print_banner(int it);

// train(const FloatVec& weights) -> model; prob(const model&) -> a function
// from example number to probability. Returns the last round's model.
template <class Train, class ProbOf>
auto radapt(int64_t n, const Selected& sel, Train&& train, ProbOf&& prob, int iters, double target,
            double rate) -> std::decay_t<decltype(train(std::declval<const FloatVec&>()))> {
  using Model = std::decay_t<decltype(train(std::declval<const FloatVec&>()))>;
  FloatVec w(static_cast<size_t>(n), 1.0f);
  FloatVec wn(static_cast<size_t>(n), 1.0f);
  std::optional<Model> last;
  for (int it = 1; it <= iters; ++it) {
    print_banner(it);
    Model model = train(static_cast<const FloatVec&>(w));
    Prob p = prob(static_cast<const Model&>(model));
    double beta = search_for_beta(n, sel, p, radapt_base(), target);
    reweight(w, wn, sel, p, beta, rate);
    last.emplace(std::move(model));
  }
  radapt_base() /= 2.0;
  if (!last) vorel::fail("radapt: None");
  return std::move(*last);
}

}  // namespace Radapt
