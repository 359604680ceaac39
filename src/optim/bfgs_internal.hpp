// Internal to Bfgs: the prior, the objective and its gradient, the line
// search, the L-BFGS memory and the score updates the driver is built from;
// the tests and benchmarks reach them here.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "optim/bfgs.hpp"

namespace Bfgs {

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

// The same for class labels and two or more classes, with each example's
// log-sum of scores taken from column 0 of z.
double compute_ppx_by_wtx_normalised(const ClassScores& S, const Labels& labels,
                                     const ClassScores& z);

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
                           std::span<const float> dir, const ClassScores& D,
                           std::span<const float> g, Stats stats, Prior& prior, bool multilabel,
                           Normalisers* nz = nullptr);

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

// ---- the driver ----

OptimizeResult optimize_bfgs(bool lastweight, int nrepeat, bool quiet, int maxi, double lambda,
                             double dpp, int m, const DataSet& trainX, const Labels& trainY,
                             const DataSet& devX, const Labels& devY, const DataSet& testX,
                             const Labels& testY, FloatVec& w, ClassScores& trs, ClassScores& dvs,
                             ClassScores& tss, const std::optional<SamplerSpec>& sampler,
                             const std::optional<Weights>& means, bool return_scores,
                             bool multilabel);

// Fill a score table from a weight vector (implicit: w[c*F] plus class c's
// block dotted with the features; explicit: w dotted with class c's list).
void compute_wtx_bernoulli_implicit(int K, const DataSet& d, std::span<const float> w,
                                    ClassScores& S);
void compute_wtx_nonbernoulli_implicit(int K, const DataSet& d, std::span<const float> w,
                                       ClassScores& S);
void compute_wtx_bernoulli_explicit(int K, const DataSet& d, std::span<const float> w,
                                    ClassScores& S);
void compute_wtx_nonbernoulli_explicit(int K, const DataSet& d, std::span<const float> w,
                                       ClassScores& S);

}  // namespace Bfgs
