// Main: the learning-curve loop around every trainer call, the conversion of
// a trainer's result into initial weights, and the forced-feature files.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "data/data.hpp"
#include "util/util_core.hpp"

namespace Main {

// The -curve setting: train on random nested prefixes of min, min*step,
// min*step^2, ... examples, each below the training set's size.
struct Curve {
  int64_t min = 0;
  int64_t step = 0;
};

// Why the setting can never end (min < 1 or step < 2), or "" when it is fine.
std::string curve_error(int64_t min, int64_t step);

// The per-example collections of a training set, in their loaded order.
struct CurveCopies {
  Arry<int32_t> task;
  FloatVec weight;
  Arry<IndexView> ids;
  Arry<std::span<IndexView>> class_ids;
  Arry<FloatView> values;
  Arry<std::span<FloatView>> class_values;
};

// Moves the collections out of x; x gets them back, shortened, per step.
CurveCopies take_collections(DataSet& x);

// A uniformly random permutation of 0 .. n-1 drawn from the shared generator.
Arry<int64_t> curve_permutation(int64_t n);

// x's collections := the first n examples of the permuted copies (a
// collection of length 0 stays empty).
void set_prefix(DataSet& x, const CurveCopies& c, const Arry<int64_t>& perm, int64_t n);

void print_curve_step(int64_t n);

template <class L>
Arry<L> prefix_labels(const Arry<L>& y, const Arry<int64_t>& perm, int64_t n) {
  int64_t len = std::min(n, y.length());
  return Arry<L>::init(len, [&](int64_t i) { return y.get(perm.get(i)); });
}

// Trains once on x, or, with a curve, on growing random prefixes of x, each
// step starting from the weights the previous step returned. x keeps the
// last prefix afterwards; dev and test data are the trainer's business.
//   train(DataSet&, const Arry<L>&, const std::optional<Weights>&) -> R
//   to_init(const R&) -> std::optional<Weights>
template <class L, class ToInit, class Train>
auto curve_loop(const std::optional<Curve>& curve, DataSet& x, const Arry<L>& y,
                const std::optional<Weights>& init, ToInit&& to_init, Train&& train)
    -> decltype(train(x, y, init)) {
  using R = decltype(train(x, y, init));
  if (!curve) return train(x, y, init);
  std::string err = curve_error(curve->min, curve->step);
  if (!err.empty()) vorel::fail(err);

  const int64_t N = Data::dat_N(x);
  const CurveCopies copies = take_collections(x);
  const Arry<int64_t> perm = curve_permutation(N);

  std::optional<R> last;
  std::optional<Weights> w = init;
  for (int64_t n = curve->min; n < N;) {
    set_prefix(x, copies, perm, n);
    print_curve_step(n);
    Arry<L> yp = prefix_labels(y, perm, n);
    last.emplace(train(x, yp, w));
    w = to_init(*last);
    // n * step would pass N (and may not fit): this was the last step.
    if (n > N / curve->step) break;
    n *= curve->step;
  }
  if (!last) vorel::fail("learning curve failed!");
  return std::move(*last);
}

// The dispatch in front of the learning curve: one run on the whole set
// without a curve, the curve's steps with one.
template <class L, class ToInit, class Train>
auto curve_or_robust(const std::optional<Curve>& curve, DataSet& x, const Arry<L>& y,
                     const std::optional<Weights>& init, ToInit&& to_init, Train&& train)
    -> decltype(train(x, y, init)) {
  if (!curve) return train(x, y, init);
  return curve_loop(curve, x, y, init, std::forward<ToInit>(to_init), std::forward<Train>(train));
}

// ---- results as initial weights ----

// Two-class models: the weight vector itself.
std::optional<Weights> weights_to_init_vec(std::span<const float> w);

// Class-major weights of x's layout as a matrix of F rows and K columns.
Weights weights_to_matrix(const DataSet& x, std::span<const float> w);
std::optional<Weights> weights_to_init_mat(const DataSet& x, std::span<const float> w);

// ---- forced features ----

// Registers every word of the colon-separated files in the vocabulary.
void read_forced_features(const std::string& sforcef);
void read_forced_file(const std::string& name);

}  // namespace Main
