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

#include "data/arry.hpp"
#include "data/data.hpp"
#include "data/util_core.hpp"
#include "data/util_print.hpp"
#include "optim/wsemlm.hpp"

namespace Bfgs {

// Whether the implicit-layout gradients train each class's bias slot c*F.
// Set by every call of optimize.
inline bool bias = false;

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
    return {chunks_[i >> chunk_shift].data() + (i & (chunk_rows - 1)) * k_, static_cast<size_t>(k_)};
  }
  std::span<const double> row(int64_t i) const {
    check(i);
    return {chunks_[i >> chunk_shift].data() + (i & (chunk_rows - 1)) * k_, static_cast<size_t>(k_)};
  }
  std::span<double> operator[](int64_t i) { return row(i); }
  std::span<const double> operator[](int64_t i) const { return row(i); }
  void fill(double v);

 private:
  void check(int64_t i) const {
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(n_)) throw vorel::InvalidArgument("index out of bounds");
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

// Prior means spread over the weight positions (empty: all 0). A means model
// of the one-vector form is kept as a flag and refused where it is first used.
struct Prior {
  std::vector<double> mu;
  bool vec_form = false;
  FloatVec wm;  // w - mu, scratch for the line search
  bool given() const { return !mu.empty(); }
  void check() const;
};
Prior make_prior(const std::optional<Weights>& means, int K, int F, int64_t len);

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
// The same for class labels and two or more classes, with each example's
// log-sum of scores taken from column 0 of z.
double compute_ppx_by_wtx_normalised(const ClassScores& S, const Labels& labels, const ClassScores& z);

// ---- objective and gradient ----

using Stats = const Wsemlm::SampleStats*;  // null: not a density model

// Per-example log-normalisers of the training scores at a point of the line,
// one row per example: class labels keep the log-sum of the class scores in
// column 0; cost labels keep the log-sums N and D of the expected gain in
// columns 0 and 1. The objective writes them for the step it evaluates; once
// the kept scores have moved by exactly that step they serve the gradient,
// the training perplexity and the next search's value at 0 unchanged.
struct Normalisers {
  ClassScores z;
  double x = 0.0;      // the step they were computed for
  bool valid = false;  // they belong to the kept scores as they are now
};
Normalisers make_normalisers(int64_t n, bool multilabel);

// The objective at w + x*dir from the kept scores S and direction scores D;
// a, b, q are sum (w-mu)^2, sum dir*(w-mu) and sum dir^2. Minus infinity when
// not finite. z_in (only at x = 0): normalisers of S to use instead of
// computing them; z_out: where the normalisers at x go.
double compute_log_posterior(int K, double lambda, const DataSet& train, const Labels& labels,
                             const ClassScores& S, const ClassScores& D, double x, double a,
                             double b, double q, Stats stats, bool multilabel,
                             const ClassScores* z_in = nullptr, ClassScores* z_out = nullptr);
double compute_log_posterior_nonsampled(int K, double lambda, const DataSet& train,
                                        const Labels& labels, const ClassScores& S,
                                        const ClassScores& D, double x, double a, double b,
                                        double q, const ClassScores* z_in = nullptr,
                                        ClassScores* z_out = nullptr);
double compute_log_posterior_nonsampled_ml(int K, double lambda, const DataSet& train,
                                           const Labels& labels, const ClassScores& S,
                                           const ClassScores& D, double x, double a, double b,
                                           double q, const ClassScores* z_in = nullptr,
                                           ClassScores* z_out = nullptr);
double compute_log_posterior_sampled(double lambda, const DataSet& train, const ClassScores& S,
                                     const ClassScores& D, double x, double a, double b, double q,
                                     const Wsemlm::SampleStats& stats);

// While it lives, the gradient of this training set is summed on many
// threads in blocks of features (implicit layout); one optimisation keeps one.
class GradientBlocks {
 public:
  explicit GradientBlocks(const DataSet& train);
  ~GradientBlocks();
  GradientBlocks(const GradientBlocks&) = delete;
  GradientBlocks& operator=(const GradientBlocks&) = delete;
  struct State;

 private:
  std::unique_ptr<State> state_;
  State* prev_;
};

// Overwrites g (the length of w) with the gradient at w, the data term read
// from the kept scores S; z: normalisers of S (see Normalisers), if known.
void compute_gradient(int K, double lambda, std::span<const float> w, const DataSet& train,
                      const Labels& labels, const ClassScores& S, std::span<float> g, Stats stats,
                      const Prior& prior, bool multilabel, const ClassScores* z = nullptr);

// ---- line search ----

// What one search holds fixed.
struct LineSearch {
  double s = 1.0;       // step scale: trial alam is the point x = alam * s
  double f0 = 0.0;      // objective at x = 0
  double slope0 = 0.0;  // derivative with respect to alam at 0
  double alamin = 0.0;  // smallest parameter worth trying
  bool density = false;
};
// Runs the trials from alam = 1; f(x) is the objective at step x.
double lsrch(const LineSearch& ls, const std::function<double(double)>& f);

// The step along dir (0.0 when none is taken). Changes nothing but nz:
// read for the value at 0 when valid, then left holding the normalisers of
// the last trial (nz->x its step) and marked not valid.
double perform_line_search(int K, int F, double lambda, const DataSet& train, const Labels& labels,
                           const ClassScores& S, std::span<const float> w,
                           std::span<const float> dir, const ClassScores& D, std::span<const float> g,
                           Stats stats, Prior& prior, bool multilabel, Normalisers* nz = nullptr);

// ---- L-BFGS memory: a ring of m correction pairs ----

struct LbfgsMemory {
  int m = 0;        // capacity in pairs
  int64_t len = 0;  // length of every vector
  bool full = false;
  int pos = 0;
  // Slots 0 .. size-1, allocated as pairs are first stored there.
  std::vector<FloatVec> d;  // weight differences s
  std::vector<FloatVec> u;  // gradient differences y
  FloatVec a;               // y . s
};
LbfgsMemory memory_create(int m, int64_t len);
void memory_reset(LbfgsMemory& mem);
int memory_size(const LbfgsMemory& mem);
// Pair i in chronological order (0: the oldest).
std::span<const float> memory_d(const LbfgsMemory& mem, int i);
std::span<const float> memory_u(const LbfgsMemory& mem, int i);
float memory_a(const LbfgsMemory& mem, int i);
// The slots the next pair goes to, for callers that build it in place.
std::span<float> memory_next_d(LbfgsMemory& mem);
std::span<float> memory_next_u(LbfgsMemory& mem);
void memory_add(LbfgsMemory& mem, std::span<const float> s, std::span<const float> y, double ys);

double dot(std::span<const float> a, std::span<const float> b);

// The two-loop recursion over the memory: q := H * g with initial scale
// gamma, built in q. alpha needs one slot per pair held.
void two_loop(const LbfgsMemory& mem, std::span<const float> g, double gamma, std::span<float> q,
              std::vector<double>& alpha);

// New gradient into g, the pair (w - wprev, g - gprev) into the memory, and
// the two-loop result into dir.
void compute_update_direction_bfgs(int K, double lambda, LbfgsMemory& mem, const DataSet& train,
                                   const Labels& labels, const ClassScores& S,
                                   std::span<const float> w, std::span<const float> wprev,
                                   std::span<const float> gprev, std::span<float> dir,
                                   std::span<float> g, std::vector<double>& alpha, Stats stats,
                                   const Prior& prior, bool multilabel,
                                   const ClassScores* z = nullptr);

// ---- score updates ----

// Direction scores of the training set along dir.
void compute_dwtx(int K, const DataSet& train, std::span<const float> dir, ClassScores& D);
// Training scores moved by x * D; false when some increment was not finite
// (and so replaced by 0).
bool update_wtx_bfgs(int K, const DataSet& train, ClassScores& S, const ClassScores& D, double x);
// Dev or test scores moved by x * (dir . features); F is the weight layout's
// class stride.
void update_wtx_nodwtx(int K, int F, const DataSet& set, ClassScores& S, double x,
                       std::span<const float> dir);

// ---- the driver and the entry ----

OptimizeResult optimize_bfgs(bool lastweight, int nrepeat, bool quiet, int maxi, double lambda,
                             double dpp, int m, const DataSet& trainX, const Labels& trainY,
                             const DataSet& devX, const Labels& devY, const DataSet& testX,
                             const Labels& testY, FloatVec& w, ClassScores& trs, ClassScores& dvs,
                             ClassScores& tss, const std::optional<SamplerSpec>& sampler,
                             const std::optional<Weights>& means, bool return_scores,
                             bool multilabel);

// The trainer of the multiclass and density model types.
OptimizeResult optimize(bool lastweight, int nrepeat, bool quiet, bool bias, int maxi, bool tune,
                        double lambda, double dpp, int m, const DataSet& trainX,
                        const Labels& trainY, const DataSet& devX, const Labels& devY,
                        const DataSet& testX, const Labels& testY,
                        const std::optional<SamplerSpec>& sampler,
                        const std::optional<Weights>& means, const std::optional<Weights>& init,
                        bool return_scores, bool multilabel);

// Fill a score table from a weight vector (implicit: w[c*F] plus class c's
// block dotted with the features; explicit: w dotted with class c's list).
void compute_wtx_bernoulli_implicit(int K, const DataSet& d, std::span<const float> w, ClassScores& S);
void compute_wtx_nonbernoulli_implicit(int K, const DataSet& d, std::span<const float> w, ClassScores& S);
void compute_wtx_bernoulli_explicit(int K, const DataSet& d, std::span<const float> w, ClassScores& S);
void compute_wtx_nonbernoulli_explicit(int K, const DataSet& d, std::span<const float> w, ClassScores& S);

}  // namespace Bfgs
