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

// What the objective and its gradient read besides the weights and scores.
struct Problem {
  int K = 0;
  double lambda = 0.0;
  const DataSet& train;
  const Labels& labels;
  Stats stats = nullptr;
  bool multilabel = false;  // cost labels
  bool bias = false;        // the implicit-layout gradients train each class's bias slot c*F
};

// The prior's sums along a search line: a = sum (w-mu)^2, b = sum dir*(w-mu)
// and q = sum dir^2.
struct LineSums {
  double a = 0.0;
  double b = 0.0;
  double q = 0.0;
};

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

// The objective at w + x*dir from the kept scores S and direction scores D.
// Minus infinity when not finite. z_in (only at x = 0): normalisers of S to
// use instead of computing them; z_out: where the normalisers at x go.
double compute_log_posterior(const Problem& p, const ClassScores& S, const ClassScores& D, double x,
                             const LineSums& t, const ClassScores* z_in = nullptr,
                             ClassScores* z_out = nullptr);
double compute_log_posterior_nonsampled(const Problem& p, const ClassScores& S,
                                        const ClassScores& D, double x, const LineSums& t,
                                        const ClassScores* z_in = nullptr,
                                        ClassScores* z_out = nullptr);
double compute_log_posterior_nonsampled_ml(const Problem& p, const ClassScores& S,
                                           const ClassScores& D, double x, const LineSums& t,
                                           const ClassScores* z_in = nullptr,
                                           ClassScores* z_out = nullptr);
// The density objective: p.stats is set.
double compute_log_posterior_sampled(const Problem& p, const ClassScores& S, const ClassScores& D,
                                     double x, const LineSums& t);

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
void compute_gradient(const Problem& p, std::span<const float> w, const ClassScores& S,
                      std::span<float> g, const Prior& prior, const ClassScores* z = nullptr);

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
double perform_line_search(const Problem& p, const ClassScores& S, std::span<const float> w,
                           std::span<const float> dir, const ClassScores& D,
                           std::span<const float> g, Prior& prior, Normalisers* nz = nullptr);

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

// The vectors of one iteration: the weights now and before the last step,
// the gradient before it, and the direction and gradient to be written.
struct Iterate {
  std::span<const float> w;
  std::span<const float> wprev;
  std::span<const float> gprev;
  std::span<float> dir;
  std::span<float> g;
};

// New gradient into it.g, the pair (w - wprev, g - gprev) into the memory,
// and the two-loop result into it.dir.
void compute_update_direction_bfgs(const Problem& p, LbfgsMemory& mem, const ClassScores& S,
                                   const Iterate& it, std::vector<double>& alpha,
                                   const Prior& prior, const ClassScores* z = nullptr);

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

// The score tables of train, dev and test, moved with the weights.
struct ScoreTables {
  ClassScores& tr;
  ClassScores& dv;
  ClassScores& ts;
};

// One run from w (moved in place) and the scores of w; o.tune is the
// caller's.
OptimizeResult optimize_bfgs(const Options& o, const DataSets<Label>& d, FloatVec& w,
                             const ScoreTables& scores, const std::optional<SamplerSpec>& sampler,
                             const std::optional<Weights>& means);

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
