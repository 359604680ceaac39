// The online training frame shared by the five averaged learners of Pa and
// Perceptron: current weights w and accumulator u (every step s taken while
// the counter is c adds s*c to u, so w - u/c is the mean of all weight vectors
// seen), the epoch loop with its shuffle, rescoring of every data set from the
// averaged weights, progress lines and keep-best. Each trainer passes its
// options and its example step.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/data.hpp"
#include "online/pa.hpp"
#include "optim/bfgs.hpp"
#include "util/arry.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_print.hpp"
#include "util/util_tune.hpp"

namespace Pa {

// ---- sparse access to one example ----

// One feature list with the offset of its weight block; values empty or
// shorter than ids count 1.0.
struct Feats {
  IndexView ids;
  FloatView vals;
  int64_t off = 0;
};

inline double dot(bool bern, std::span<const float> v, const Feats& f) {
  return bern ? Fastdot::c_mult_dense_sparse(v, f.ids, f.off)
              : Fastdot::c_mult_dense_sparse_val(v, f.ids, f.vals, f.off);
}
inline void add(bool bern, std::span<float> v, const Feats& f, double s) {
  if (bern)
    Fastdot::c_add_dense_sparse(v, f.ids, s, f.off);
  else
    Fastdot::c_add_dense_sparse_val(v, f.ids, f.vals, s, f.off);
}

// add(v, f, s) and add(v2, f, s2) in one pass; v and v2 of one length.
void add2(bool bern, std::span<float> v, std::span<float> v2, const Feats& f, double s, double s2);

// The features of example i for the two-class trainers; an explicit example
// offers its first class's list (the one that also sizes the vectors).
Feats example_feats(const DataSet& d, int64_t i);

// The largest feature id of one list, and of trainX (at least 1).
int64_t findMaxFeature2(IndexView ids);
int64_t findMaxFeature(const DataSet& trainX);

// Sum of v*v over the example's values (1.0 where none), the float32 total
// stored after every term: the passive-aggressive norm cache.
float squared_norm(bool bern, const Feats& f);

inline double example_weight(const DataSet& d, int64_t i) { return Data::dat_wt(d, i); }

// Not-a-number without a sign bit, so that "%g" prints "nan".
double unsigned_nan(double x);

// ---- the two-class frame ----

// Binary labels are 0 -> -1.0, anything else +1.0.
inline double label_sign(int32_t y) { return y == 0 ? -1.0 : 1.0; }

class BinaryFrame {
 public:
  // s.bias: whether the bias trains and the -mean model's bias counts;
  // s.cg_bias: whether scores add weight 0.
  BinaryFrame(const Options& s, const DataSets<int32_t>& d, const std::optional<Weights>& mean);

  // Runs epochs until one makes no mistake or maxi is reached. Per training
  // example the frame computes the label sign y, the weight omega and the raw
  // score s, then calls step(i, feats, y, omega, s, errors) and advances the
  // counter.
  template <class Step>
  FloatVec run(Step&& step) {
    for (int64_t it = 1;; ++it) {
      begin_epoch(it);
      int64_t errors = 0;
      const int64_t n = order_.length();
      for (int64_t j = 0; j < n; ++j) {
        const int64_t i = order_.get(j);
        const Feats f = example_feats(d_.trX, i);
        const double y = label_sign(d_.trY.get(i));
        const double omega = example_weight(d_.trX, i);
        const double s = raw_score(i, f);
        step(i, f, y, omega, s, errors);
        c_ += 1.0;
      }
      if (end_epoch(it, errors)) return std::move(best_w_);
    }
  }

  // The moves of a step: w[0] += s and u[0] += s*c (the caller decides
  // whether the bias trains), and the features by s.
  void move_bias(double s) {
    w_[0] = static_cast<float>(static_cast<double>(w_[0]) + s);
    u_[0] = static_cast<float>(static_cast<double>(u_[0]) + s * c_);
  }
  void move_features(const Feats& f, double s) { add2(d_.trX.bernoulli, w_, u_, f, s, s * c_); }

 private:
  double raw_score(int64_t i, const Feats& f) const;
  void begin_epoch(int64_t it);
  bool end_epoch(int64_t it, int64_t errors);
  void keep_best(double dev_err, double test_err);

  bool unit_bias_;
  Options s_;
  DataSets<int32_t> d_;
  const FloatVec* mean_ = nullptr;
  FloatVec w_, u_;
  double c_ = 1.0;
  Arry<int64_t> order_;
  std::vector<double> mean_scores_;
  FloatVec trs_, dvs_, tss_;
  FloatVec best_w_;
  Util::BestOnDev best_{1.0};
};

// The averaged weights w - u/c.
struct Averaged {
  std::span<const float> w;
  std::span<const float> u;
  double c = 1.0;
};

// Scores of every example of d under the averaged weights, plus the -mean
// model's (cached: the training examples' scores, else computed).
void compute_wtx(const DataSet& d, const Averaged& avg, bool cg_bias, bool unit_bias,
                 const FloatVec* mean, const std::vector<double>* cached, FloatVec& out);

// The -mean model's score of one example.
double this_dotExample(const FloatVec& m, bool unit_bias, const DataSet& d, int64_t i);

// ---- the class-block frame ----

// K class blocks of F weights in the implicit layout (class c's bias at c*F);
// one block of F shared by all classes in the explicit layout, where each
// class of an example has its own list and there are no bias slots.
//
// Implicit weights are stored feature-major, slot f of class c at f*Kp + c
// (Kp: K rounded up to a multiple of 4, the padding always 0), so that one
// pass over an example's features scores every class. Each class's sum still
// adds the same float32 terms in the same order as the class-major kernels,
// and a feature id outside the block reaches the slot c*F + id of the
// class-major layout, as there.
struct Blocks {
  Blocks(const DataSet& train, bool unit_bias);
  int K;
  int64_t F;
  int64_t Kp;
  bool implicit;
  bool bern;        // the training set's, for every data set
  bool bias_slots;  // implicit and the unit's switch on
  bool unit_bias;   // whether the -mean model's bias entries count
  // Length of a stored weight vector, and where class c's slot f lives.
  int64_t stored_length() const { return implicit ? F * Kp : F; }
  int64_t at(int c, int64_t f) const { return implicit ? f * Kp + c : f; }
  bool has(int c) const { return c >= 0 && c < K; }
  // Explicit layout: class c's list of example i (empty when it has none).
  Feats feats(const DataSet& d, int64_t i, int c) const;

  // Class c's feature sum of example i over stored weights v.
  double dot(std::span<const float> v, const DataSet& d, int64_t i, int c) const;
  // Every class's sum at once, into out[0 .. Kp) (and of a second vector
  // into out2); false, with nothing written, when the example has an id
  // outside the block or the layout is explicit.
  bool dot_all(std::span<const float> v, const DataSet& d, int64_t i, float* out) const;
  bool dot_all2(std::span<const float> v, std::span<const float> v2, const DataSet& d, int64_t i,
                float* out, float* out2) const;
  // Class c's features of example i moved by s (narrowed to float32 first).
  void add(std::span<float> v, const DataSet& d, int64_t i, int c, double s) const;
  // The feature moves of an update pair in one pass: +s toward a and -s
  // away from b in v, +s2 and -s2 in v2. Only for a != b (so that no slot
  // sees both moves) and ids inside the block; false, with nothing moved,
  // otherwise.
  bool add_pair(std::span<float> v, std::span<float> v2, const DataSet& d, int64_t i, int a, int b,
                double s, double s2) const;
  // The class-major vector of stored weights v - u / divisor of each class.
  void averaged(std::span<const float> v, std::span<const float> u,
                std::span<const double> counters, FloatVec& out) const;
};

class BlockFrame {
 public:
  // counters: 1 (one counter for all classes) or K (one per class).
  BlockFrame(const Options& s, const DataSets<Label>& d, const std::optional<Weights>& mean,
             bool per_class_counters);

  // Runs epochs; step(i, errors) handles training example i whole (the frame
  // does not advance any counter for it).
  template <class Step>
  FloatVec run(Step&& step, bool shuffle, const Bfgs::EvalFn& err_fn) {
    for (int64_t it = 1;; ++it) {
      begin_epoch(it, shuffle);
      int64_t errors = 0;
      const int64_t n = order_.length();
      for (int64_t j = 0; j < n; ++j) {
        if (j + 1 < n) prefetch(order_.get(j + 1));
        step(order_.get(j), errors);
      }
      if (end_epoch(it, errors, err_fn)) return std::move(best_w_);
    }
  }

  const Blocks& blocks() const { return b_; }
  int K() const { return b_.K; }
  double& counter(int c) { return counters_[counters_.size() == 1 ? 0 : c]; }

  // Raw scores of training example i under the current weights:
  // (bias slot) + features + mean row, for every class.
  void raw_scores(int64_t i, std::span<double> s) const;
  double raw_score(int64_t i, int c) const;
  // The accumulator's part of class c's score (bias slot + features).
  double accumulated(int64_t i, int c) const;

  // One class's moves: bias slot by sb (when there is one), features by sf,
  // with the counter of class c (or the shared one) in u. Classes outside the
  // K blocks have no weights and do not move.
  void move_bias(int c, double sb);
  void move_features_w(int64_t i, int c, double sf);
  void move_features_u(int64_t i, int c, double sf);
  // The update pair: toward a, away from b, bias first, then the features
  // in the order w toward, w away, u toward, u away.
  void move_pair(int64_t i, int a, int b, double sb, double sf);

 private:
  void begin_epoch(int64_t it, bool shuffle);
  bool end_epoch(int64_t it, int64_t errors, const Bfgs::EvalFn& err_fn);
  // Shuffled examples lie anywhere in memory: ask for the next one's start.
  void prefetch(int64_t i) const;
  void keep_best(double dev_err, double test_err);

  Blocks b_;
  Options s_;
  DataSets<Label> d_;
  const std::vector<std::vector<double>>* mean_ = nullptr;
  FloatVec w_, u_;
  std::vector<double> counters_;
  Arry<int64_t> order_;
  std::optional<Bfgs::ClassScores> mean_scores_;
  Bfgs::ClassScores trs_, dvs_, tss_;
  FloatVec best_w_;
  Util::BestOnDev best_{1.0};
  mutable std::vector<float> sums_;
};

// Scores of every example of d under the averaged weights (stored as Blocks
// store them), class c's divided by counters[c] (or counters[0] for all),
// plus the -mean model's.
void compute_wtx_implicit(const Blocks& b, const DataSet& d, std::span<const float> w,
                          std::span<const float> u, std::span<const double> counters,
                          const std::vector<std::vector<double>>* mean,
                          const Bfgs::ClassScores* cached, Bfgs::ClassScores& out);

// The -mean model's scores of one example, one per class.
void this_dot_implicit(const Blocks& b, const std::vector<std::vector<double>>& m, const DataSet& d,
                       int64_t i, std::span<double> out);

// Fails unless the -mean model is of the kind the trainer reads.
void check_mean_kind(const std::optional<Weights>& mean, bool want_mat);

}  // namespace Pa
