// Util: the trainers' progress lines on standard error and the weight lines
// of two-class models on standard output.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace Util {

// ---- progress lines (standard error) ----
void printIter(int64_t it, int64_t maxit);
void printDW(double dw);

struct InfoResult {
  double pp;
  double dev_err;
  double test_err;
};

// err_fn / pp_fn: (example weights, scores, labels) -> double.
template <class W, class S, class L>
using EvalFn = std::function<double(const W&, const S&, const L&)>;

// What one progress line shows after its iteration: the training pp value
// (shown negated) and the error and pp values of each set, the ones not
// known yet computed only when the line is written.
struct InfoItems {
  double pp = 0.0;
  std::function<double()> train_err;
  bool has_dev = false;
  std::function<double()> dev_pp;
  double dev_err = 0.0;
  bool has_test = false;
  std::function<double()> test_pp;
  double test_err = 0.0;
};
void print_info_items(bool quiet, const InfoItems& items);

// One data set as the evaluation functions read it; `present`: whether the
// progress line shows it (dev and test only).
template <class W, class S, class L>
struct InfoSet {
  const W& weights;
  const S& scores;
  const L& labels;
  bool present = true;
};

template <class W, class S, class L>
InfoResult print_info(bool quiet, const EvalFn<W, S, L>& pp_fn, const EvalFn<W, S, L>& err_fn,
                      const InfoSet<W, S, L>& tr, const InfoSet<W, S, L>& dv,
                      const InfoSet<W, S, L>& ts) {
  double pp = pp_fn(tr.weights, tr.scores, tr.labels);
  double dev_err = err_fn(dv.weights, dv.scores, dv.labels);
  double test_err = err_fn(ts.weights, ts.scores, ts.labels);
  print_info_items(quiet,
                   {pp, [&] { return err_fn(tr.weights, tr.scores, tr.labels); }, dv.present,
                    [&] { return pp_fn(dv.weights, dv.scores, dv.labels); }, dev_err, ts.present,
                    [&] { return pp_fn(ts.weights, ts.scores, ts.labels); }, test_err});
  return {pp, dev_err, test_err};
}

// ---- weight writer (one weight per feature) ----
// Appends v as "%10.20f" writes it (the same digits, much faster).
void append_fixed20(std::string& out, double v);
// A name on standard output, whole: names may hold NUL bytes.
void print_name(std::string_view name);
// Fails unless every weight is finite. The weight writers call it before
// their first line: one non-finite input value spreads to every weight, and
// a writer that skipped them would report an empty model as a success.
// `what` names the values in the message.
void check_finite_weights(std::span<const float> w, std::string_view what = "weights");
void check_finite_weights(std::span<const double> w, std::string_view what = "weights");
// The failure of check_finite_weights: bad of total values are not finite.
// It blames the input when a non-finite number entered the run (noted by
// note_non_finite_input), else the computation: `finite_cause` says why
// finite input gave them.
[[noreturn]] void fail_non_finite(
    int64_t bad, size_t total, std::string_view what,
    std::string_view finite_cause =
        "the training diverged: a larger -lambda or smaller feature values may help");
// A non-finite number reached the run where it is not refused (a filespec
// weight, a sample value, the -lambda or -kernel argument).
void note_non_finite_input();
void printVectorVocab_ba(std::span<const float> w);
void printVectorVocab(std::span<const double> w);

}  // namespace Util
