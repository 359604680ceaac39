// Bfgs: the limited-memory BFGS trainer of multiclass and density maximum-
// entropy models with a Gaussian prior. The trainer keeps the class scores of
// every train, dev and test example and moves them with the weights, so no
// data set is ever rescored from the weights during a run.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "optim/wsemlm.hpp"
#include "util/arry.hpp"
#include "util/util_core.hpp"
#include "util/util_print.hpp"

namespace Bfgs {

// ---- score tables ----

// For each example of one data set, its K class scores in double precision.
// Rows live in chunks of 2^20 examples, each chunk one contiguous block.
class ClassScores {
 public:
  static constexpr int chunk_shift = 20;
  static constexpr int64_t chunk_rows = int64_t{1} << chunk_shift;

  ClassScores() = default;
  ClassScores(int64_t n, int k);  // n rows of k zeros

  int64_t length() const { return n_; }
  int width() const { return k_; }
  std::span<double> row(int64_t i) {
    check(i);
    return {chunks_[i >> chunk_shift].data() + (i & (chunk_rows - 1)) * k_,
            static_cast<size_t>(k_)};
  }
  std::span<const double> row(int64_t i) const {
    check(i);
    return {chunks_[i >> chunk_shift].data() + (i & (chunk_rows - 1)) * k_,
            static_cast<size_t>(k_)};
  }
  std::span<double> operator[](int64_t i) { return row(i); }
  std::span<const double> operator[](int64_t i) const { return row(i); }
  void fill(double v);

 private:
  void check(int64_t i) const {
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(n_))
      throw vorel::InvalidArgument("index out of bounds");
  }
  int64_t n_ = 0;
  int k_ = 0;
  std::vector<std::vector<double>> chunks_;
};

using Labels = Arry<Label>;
using EvalFn = Util::EvalFn<FloatVec, ClassScores, Labels>;

// The largest finite cost of a cost vector (minus infinity when none).
double max_finite_cost(std::span<const double> k);

// ---- records crossing the unit's border ----

// The settings of one training run.
struct Options {
  bool lastweight = false;  // the last weights, not the best on dev
  int repeat = 1;           // runs from the weights reached, each with a fresh memory
  bool quiet = false;
  bool bias = true;  // the implicit layout trains each class's bias slot c*F
  int maxi = 100;
  bool tune = false;  // halve lambda while the dev error improves
  double lambda = 1.0;
  double dpp = -99999.0;       // stop when the training pp value changes by no more
  int memory = 5;              // correction pairs kept
  bool return_scores = false;  // the result carries the training scores
  bool multilabel = false;     // cost labels
};

// Density sampling settings: exactly one of program and files is non-empty.
struct SamplerSpec {
  std::string program;
  std::string files;
  std::string args;
  int64_t burn = 0;
  int64_t count = 0;
  int64_t spacing = 0;
};

struct OptimizeResult {
  FloatVec weights;
  double dev_err = 0.0;
  std::optional<double> log_z;
  std::optional<ClassScores> scores;
};

// ---- class-score evaluation ----

// The highest-scoring class (lowest index among equals); under a cost label
// only classes with a finite cost compete (a class beyond the label's costs
// has none), and `none` is returned when no class competes.
int best_allowed_class(const Label& l, std::span<const double> s, int none);
// best_allowed_class with -1 for none.
int classify_by_wtx(const Label& l, std::span<const double> s);
// Weighted error rate (class labels) or relative cost (cost labels).
double compute_error_by_wtx(const FloatVec& wts, const ClassScores& S, const Labels& labels);
// Mean log-likelihood of the examples; example weights are not read.
double compute_ppx_by_wtx(const FloatVec& wts, const ClassScores& S, const Labels& labels);

// ---- the entry ----

// The trainer of the multiclass and density model types.
OptimizeResult optimize(const Options& o, const DataSets<Label>& d,
                        const std::optional<SamplerSpec>& sampler,
                        const std::optional<Weights>& means, const std::optional<Weights>& init);

}  // namespace Bfgs
