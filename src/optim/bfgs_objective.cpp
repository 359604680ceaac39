// The log-posterior objective along a search line and its gradient.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "data/data_transpose.hpp"
#include "optim/bfgs_internal.hpp"
#include "util/fastdot.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"

namespace Bfgs {

namespace {

// Computes the regularised log-likelihood at a point of a search line, and its gradient with
// respect to the weights, for class labels, cost labels and a density model. The objective works
// from kept scores plus a step times direction scores, so a trial step never touches the features.
// The gradient first overwrites its output with the prior's term, then turns scores into one
// coefficient per example and class, and finally adds those coefficients times the features.
// Per-example work runs on threads into static scratch tables, while order-sensitive sums keep
// example order. Normalisers written by the objective can be handed back in place of fresh
// log-sums, provided they belong to the same scores.
constexpr double inf = std::numeric_limits<double>::infinity();

const Label& cost_label(const Label& l) {
  if (!l.is_costs) vorel::fail("multilabel: label is not a cost vector");
  return l;
}

// Starts at infinity, so an empty vector gives infinity; forbidden classes cannot lower the
// result.
double min_cost(std::span<const double> k) {
  double m = inf;
  for (double c : k)
    if (c < m) m = c;
  return m;
}

// Whether a cost vector can tell the scored classes apart: some allowed
// class below lim is cheaper than the worst. Without one the expected gain
// is 0/0 or 0 whatever the scores, and the example carries no information.
bool costs_useful(std::span<const double> k, int lim, double M) {
  // With no finite cost M is minus infinity, no class compares below it, and the example is
  // dropped.
  for (int c = 0; c < lim; ++c)
    if (k[c] < M) return true;
  return false;
}

double finish(double acc) { return std::isfinite(acc) ? acc : Util::log_zero; }

// Expands the squared distance of w + x*dir from the prior means, so a trial step needs three
// stored sums and no pass over the weights. With lambda 2, x 0.5, a 3, b 1 and q 4 it gives -(3 +
// 1 + 1) = -5.
double prior_term(double lambda, double x, double a, double b, double q) {
  return -(lambda / 2.0) * (a + 2.0 * x * b + x * x * q);
}

// Examples per piece of a loop spread over the threads.
constexpr int64_t kGrain = 512;

// Per-example values computed on the threads, then used in example order.
struct Scratch {
  std::vector<double> val;
  std::vector<uint8_t> use;  // 0: the example (or class) takes no part
  // Grows but never shrinks or clears, so a pass must write use for each slot it later reads.
  void size(size_t n) {
    if (val.size() < n) val.resize(n);
    if (use.size() < n) use.resize(n);
  }
};

Scratch& objective_scratch() {
  static Scratch s;
  return s;
}

// acc + each term that takes part, in example order.
double ordered_sum(double acc, int64_t n, const Scratch& t) {
  // Floating-point addition depends on order; adding serially here keeps the objective the same
  // however the examples were split among threads.
  for (int64_t i = 0; i < n; ++i)
    if (t.use[i]) acc = acc + t.val[i];
  return acc;
}

// f runs concurrently for different i, so it may write only to slots belonging to its own example.
template <class F>
void each_example(int64_t n, F&& f) {
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) f(i);
  });
}

// Kept normalisers stand for the scores at x = 0 only while every direction
// score is finite: otherwise 0 * d is not a number and the fresh sum is too.
inline bool finite_prefix(std::span<const double> d, int kk) {
  for (int c = 0; c < kk; ++c)
    if (!std::isfinite(d[c])) return false;
  return true;
}
inline bool finite_allowed(std::span<const double> d, std::span<const double> k, int lim) {
  for (int c = 0; c < lim; ++c)
    if (k[c] < inf && !std::isfinite(d[c])) return false;
  return true;
}

}  // namespace

// ---- prior means ----

void Prior::check() const {
  if (vec_form) vorel::fail("optimize_bfgs: prior means must be a class matrix");
}

// Without means mu stays empty and the gradient takes its plain form. Otherwise rows are features
// and columns are classes; positions the matrix does not cover keep mean 0, and surplus rows or
// columns are ignored.
Prior make_prior(const std::optional<Weights>& means, int K, int F, int64_t len) {
  Prior p;
  if (!means) return p;
  if (!means->is_mat) {
    p.vec_form = true;
    return p;
  }
  p.mu.assign(static_cast<size_t>(len), 0.0);
  p.wm.assign(static_cast<size_t>(len), 0.0f);
  const auto& m = means->mat;
  int64_t rows = std::min<int64_t>(static_cast<int64_t>(m.size()), F);
  for (int64_t j = 0; j < rows; ++j) {
    int64_t cols = std::min<int64_t>(static_cast<int64_t>(m[j].size()), K);
    for (int64_t c = 0; c < cols; ++c) {
      // Weights are laid out class by class: with F = 10, feature row 3 of class 2 lands at
      // position 23.
      int64_t k = c * F + j;
      if (k < len) p.mu[k] = m[j][c];
    }
  }
  return p;
}

// ---- objective ----

Normalisers make_normalisers(int64_t n, bool multilabel) {
  Normalisers nz;
  nz.z = ClassScores(n, multilabel ? 2 : 1);
  return nz;
}

// Prior term plus each example's weight times the log-probability of its label under a softmax of
// the moved scores. A label at or above K has no score of its own and contributes only the
// negative normaliser.
double compute_log_posterior_nonsampled(const Problem& p, const ClassScores& S,
                                        const ClassScores& D, double x, const LineSums& sums,
                                        const ClassScores* z_in, ClassScores* z_out) {
  const int K = p.K;
  const DataSet& train = p.train;
  const Labels& labels = p.labels;
  const double acc = prior_term(p.lambda, x, sums.a, sums.b, sums.q);
  const int64_t n = S.length();
  Scratch& t = objective_scratch();
  t.size(static_cast<size_t>(n));
  each_example(n, [&](int64_t i) {
    auto s = S[i];
    auto d = D[i];
    const int kk = std::min<int>(K, static_cast<int>(s.size()));
    int y = Data::lab(labels[i]);
    double wt = Data::dat_wt(train, i);
    double Z = Util::log_zero;
    // The supplied normalisers describe S itself, so this shortcut is right only at x = 0; the
    // caller must not pass z_in for another step.
    if (z_in && finite_prefix(d, kk)) {
      Z = (*z_in)[i][0];
    } else {
      for (int c = 0; c < kk; ++c) Z = Util::addLog(Z, s[c] + x * d[c]);
    }
    // Stored even when Z was copied from z_in, so the output table is complete after the pass.
    if (z_out) (*z_out)[i][0] = Z;
    t.val[i] = y < K ? wt * (s[y] + x * d[y]) - wt * Z : -(wt * Z);
    t.use[i] = 1;
  });
  return finish(ordered_sum(acc, n, t));
}

// Each example adds the log of its expected gain relative to always choosing the cheapest class,
// where a class's gain is M minus its cost. Equal scores of 0 with costs {0, 4} give N = log 4 and
// Dn = log 8, hence log 0.5; the term approaches 0 as the probability moves to the cheapest class.
double compute_log_posterior_nonsampled_ml(const Problem& p, const ClassScores& S,
                                           const ClassScores& D, double x, const LineSums& sums,
                                           const ClassScores* z_in, ClassScores* z_out) {
  const int K = p.K;
  const DataSet& train = p.train;
  const Labels& labels = p.labels;
  const double acc = prior_term(p.lambda, x, sums.a, sums.b, sums.q);
  const int64_t n = S.length();
  Scratch& t = objective_scratch();
  t.size(static_cast<size_t>(n));
  each_example(n, [&](int64_t i) {
    // Cleared before the early return below, or a value left from an earlier evaluation would
    // enter the sum.
    t.use[i] = 0;
    const auto k = cost_label(labels[i]).costs;
    auto s = S[i];
    auto d = D[i];
    const int lim = std::min({K, static_cast<int>(s.size()), static_cast<int>(k.size())});
    const double M = max_finite_cost(k);
    // An example dropped here leaves its z_out row unwritten. The gradient applies the same test
    // before reading that row, so the two must stay in step.
    if (!costs_useful(k, lim, M)) return;
    double N = Util::log_zero, Dn = Util::log_zero;
    if (z_in && finite_allowed(d, k, lim)) {
      N = (*z_in)[i][0];
      Dn = (*z_in)[i][1];
    } else {
      const double lnMm = std::log(M - min_cost(k));
      for (int c = 0; c < lim; ++c) {
        if (!(k[c] < inf)) continue;
        double tc = s[c] + x * d[c];
        // A class at the worst cost has gain 0, whose logarithm is not finite. It is left out of N
        // but still counts in the denominator.
        if (k[c] < M) N = Util::addLog(N, tc + std::log(M - k[c]));
        Dn = Util::addLog(Dn, tc + lnMm);
      }
    }
    if (z_out) {
      (*z_out)[i][0] = N;
      (*z_out)[i][1] = Dn;
    }
    t.val[i] = Data::dat_wt(train, i) * (N - Dn);
    t.use[i] = 1;
  });
  return finish(ordered_sum(acc, n, t));
}

// The density model has one score per example in column 0 and a single logZ shared by all
// examples, so there are no per-example normalisers to read or write.
double compute_log_posterior_sampled(const Problem& p, const ClassScores& S, const ClassScores& D,
                                     double x, const LineSums& sums) {
  const DataSet& train = p.train;
  const Wsemlm::SampleStats& stats = *p.stats;
  const double acc = prior_term(p.lambda, x, sums.a, sums.b, sums.q);
  const int64_t n = S.length();
  Scratch& t = objective_scratch();
  t.size(static_cast<size_t>(n));
  each_example(n, [&](int64_t i) {
    double ti = S[i][0] + x * D[i][0];
    t.val[i] = Data::dat_wt(train, i) * (ti - stats.logZ);
    t.use[i] = 1;
  });
  return finish(ordered_sum(acc, n, t));
}

// The density model takes precedence over the label kind, and on that path z_out is left
// untouched.
double compute_log_posterior(const Problem& p, const ClassScores& S, const ClassScores& D, double x,
                             const LineSums& t, const ClassScores* z_in, ClassScores* z_out) {
  if (p.stats) return compute_log_posterior_sampled(p, S, D, x, t);
  if (p.multilabel) return compute_log_posterior_nonsampled_ml(p, S, D, x, t, z_in, z_out);
  return compute_log_posterior_nonsampled(p, S, D, x, t, z_in, z_out);
}

// ---- gradient ----

namespace {

// Adds s * (features of class c of example i) into g.
template <bool Implicit, bool Bern>
inline void add_class(std::span<float> g, const DataSet& d, int64_t i, int c, int F, double s,
                      bool bias) {
  if constexpr (Implicit) {
    auto ids = d.ids[i];
    int64_t off = static_cast<int64_t>(c) * F;
    if constexpr (Bern)
      Fastdot::c_add_dense_sparse(g, ids, s, off);
    else
      Fastdot::c_add_dense_sparse_val(g, ids, Util::or_empty(d.values, i), s, off);
    // The bias sits in the first slot of the class block and takes the bare coefficient, as a
    // feature of value 1 would.
    if (bias) g[off] = g[off] + static_cast<float>(s);
  } else {
    auto lists = d.class_ids[i];
    // An example may list features for fewer classes than are scored; the remaining classes have
    // nothing to add.
    if (static_cast<size_t>(c) >= lists.size()) return;
    if constexpr (Bern)
      Fastdot::c_add_dense_sparse(g, lists[c], s, 0);
    else
      Fastdot::c_add_dense_sparse_val(g, lists[c], Util::or_empty2(d.class_values, i, c), s, 0);
  }
}

// Classes of example i that have features of their own.
template <bool Implicit>
inline int feature_classes(const DataSet& d, int64_t i, int K) {
  if constexpr (Implicit)
    return K;
  else
    return std::min<int>(K, static_cast<int>(d.class_ids[i].size()));
}

// The coefficient of every (example, class) of the data term, K per example:
// val[i*K + c], taking part where use[i*K + c].
Scratch& coef_scratch() {
  // Kept apart from the objective's scratch because it needs K slots per example rather than one.
  static Scratch s;
  return s;
}

// Entries per block below which a block is not worth a thread.
constexpr int64_t kBlockEntries = int64_t{1} << 14;

}  // namespace

struct GradientBlocks::State {
  // The training set is recognised by its address, so it must stay in place for as long as this
  // state is registered.
  const DataSet* set = nullptr;
  std::optional<Data::FeatureBlocks> blocks;
};

namespace {

// The innermost living registration, or null when there is none; the constructor and destructor of
// GradientBlocks replace it.
GradientBlocks::State*& active_blocks() {
  static GradientBlocks::State* a = nullptr;
  return a;
}

// Null for any other data set, and for a registered one judged too small to split; callers then
// add in plain example order.
const Data::FeatureBlocks* blocks_for(const DataSet& d) {
  const GradientBlocks::State* a = active_blocks();
  return a && a->set == &d && a->blocks ? &*a->blocks : nullptr;
}

template <bool Implicit, bool Bern>
void add_coefs_in_order(int K, const DataSet& d, std::span<float> g, const Scratch& cf, bool bias) {
  const int F = d.num_features;
  const int64_t n = Data::dat_N(d);
  for (int64_t i = 0; i < n; ++i)
    for (int c = 0; c < K; ++c)
      if (cf.use[i * K + c]) add_class<Implicit, Bern>(g, d, i, c, F, cf.val[i * K + c], bias);
}

// The same additions for implicit data, each class's slots of each block of
// features summed by one thread in private accumulators: every slot still
// takes its additions in example order.
template <bool Bern>
void add_coefs_blocked(int K, const DataSet& d, std::span<float> g, const Scratch& cf,
                       const Data::FeatureBlocks& blocks, bool with_bias) {
  const int64_t F = d.num_features;
  const int64_t n = Data::dat_N(d);
  const int64_t tasks = static_cast<int64_t>(blocks.blocks.size()) * K;
  Util::parallel_tasks(tasks, [&](int64_t t) {
    // Tasks run through the classes within a block first: with K = 3, task 7 is block 2, class 1.
    const Data::SlotBlock& blk = blocks.blocks[t / K];
    const int c = static_cast<int>(t % K);
    const int64_t L = static_cast<int64_t>(blk.slots.size());
    // Tasks write to g without locks, which relies on blocks of one class sharing no slot and on
    // classes lying F apart.
    float* gc = g.data() + c * F;
    std::vector<float> acc(static_cast<size_t>(L));
    int64_t bias_at = -1;
    for (int64_t l = 0; l < L; ++l) {
      // Only the block holding slot 0 takes the bias; elsewhere bias_at stays -1, so the bias is
      // not added once per block.
      if (with_bias && blk.slots[l] == 0) bias_at = l;
      // Starting from the value already in g, the prior's term, rather than from 0 makes each slot
      // go through the same sequence of roundings as the in-order version.
      acc[l] = gc[blk.slots[l]];
    }
    auto sum = [&](auto vals) {
      const uint16_t* loc = blk.local.data();
      int64_t e = 0;
      for (int64_t i = 0; i < n; ++i) {
        const int64_t end = e + blk.count[i];
        if (cf.use[i * K + c]) {
          const float f = static_cast<float>(cf.val[i * K + c]);
          for (int64_t k = e; k < end; ++k) {
            float& v = acc[loc[k]];
            if constexpr (Bern)
              v = v + f;
            else
              v = (vals[k] * f) + v;
          }
          // The bias goes after the class's features, as in add_class.
          if (bias_at >= 0) acc[bias_at] = acc[bias_at] + f;
        }
        // The entries of all examples lie end to end, so the cursor has to move past an example
        // even when its coefficient is unused.
        e = end;
      }
    };
    // Binary features have no values to read; the branch that would index vals is discarded at
    // compile time.
    if constexpr (Bern)
      sum(nullptr);
    else
      blocks.with_values(blk, sum);
    for (int64_t l = 0; l < L; ++l) gc[blk.slots[l]] = acc[l];
  });
}

template <bool Implicit, bool Bern>
void add_coefs(int K, const DataSet& d, std::span<float> g, const Scratch& cf, bool bias) {
  if constexpr (Implicit) {
    // Only the implicit layout can use blocks, since explicit class lists index the weight vector
    // directly instead of a block per class.
    if (const auto* blocks = blocks_for(d))
      return add_coefs_blocked<Bern>(K, d, g, cf, *blocks, bias);
  }
  add_coefs_in_order<Implicit, Bern>(K, d, g, cf, bias);
}

// The coefficient of class c is the example's weight times (1 if c is the label, else 0) minus its
// softmax probability. With probabilities {0.2, 0.8}, label 0 and weight 1 the coefficients are
// 0.8 and -0.8. Coefficients are computed in parallel first and the features added afterwards,
// because examples share weight slots.
template <bool Implicit, bool Bern>
void gradient_class(int K, const DataSet& d, const Labels& labels, const ClassScores& S,
                    std::span<float> g, const ClassScores* zk, bool bias) {
  const int64_t n = Data::dat_N(d);
  Scratch& cf = coef_scratch();
  cf.size(static_cast<size_t>(n * K));
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      uint8_t* use = cf.use.data() + i * K;
      double* val = cf.val.data() + i * K;
      // The scratch keeps marks from earlier calls; clearing the row leaves out classes that the
      // loop below does not reach.
      std::fill(use, use + K, 0);
      int y = Data::lab(labels[i]);
      auto s = S[i];
      const int kk = std::min<int>(K, static_cast<int>(s.size()));
      // Classes without features of their own still hold a score (0) in the
      // table and so take part in the normaliser, as in the objective.
      double Z = Util::log_zero;
      if (zk)
        Z = (*zk)[i][0];
      else
        for (int c = 0; c < kk; ++c) Z = Util::addLog(Z, s[c]);
      const double wt = Data::dat_wt(d, i);
      // Classes past this bound influenced Z but have no feature slots to receive a coefficient.
      const int C = std::min(kk, feature_classes<Implicit>(d, i, K));
      for (int c = 0; c < C; ++c) {
        double p = std::exp(s[c] - Z);
        double gc = (c == y ? 1.0 : 0.0) - p;
        val[c] = wt * gc;
        use[c] = 1;
      }
    }
  });
  add_coefs<Implicit, Bern>(K, d, g, cf, bias);
}

// Differentiates the expected-gain objective: q is the softmax reweighted by gain, p the plain
// softmax over allowed classes, and the coefficient is their difference times the weight. Equal
// scores with costs {0, 4} give q = {1, 0}, p = {0.5, 0.5} and coefficients 0.5 and -0.5.
template <bool Implicit, bool Bern>
void gradient_ml(int K, const DataSet& d, const Labels& labels, const ClassScores& S,
                 std::span<float> g, const ClassScores* zk, bool bias) {
  const int64_t n = Data::dat_N(d);
  Scratch& cf = coef_scratch();
  cf.size(static_cast<size_t>(n * K));
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      uint8_t* use = cf.use.data() + i * K;
      double* val = cf.val.data() + i * K;
      std::fill(use, use + K, 0);
      const auto k = cost_label(labels[i]).costs;
      auto s = S[i];
      const int lim = std::min({K, static_cast<int>(s.size()), static_cast<int>(k.size())});
      const double M = max_finite_cost(k);
      if (!costs_useful(k, lim, M)) continue;
      // Q is the objective's N at the scores as they are.
      double Z = Util::log_zero, Q = Util::log_zero;
      // Column 0 serves directly as Q, but column 1 also includes the log of the largest gain, so
      // it is not the plain log-sum that p needs and Z is computed afresh.
      if (zk) {
        Q = (*zk)[i][0];
        for (int c = 0; c < lim; ++c)
          if (k[c] < inf) Z = Util::addLog(Z, s[c]);
      } else {
        for (int c = 0; c < lim; ++c) {
          if (!(k[c] < inf)) continue;
          Z = Util::addLog(Z, s[c]);
          if (k[c] < M) Q = Util::addLog(Q, s[c] + std::log(M - k[c]));
        }
      }
      const double wt = Data::dat_wt(d, i);
      const int C = std::min(lim, feature_classes<Implicit>(d, i, K));
      for (int c = 0; c < C; ++c) {
        if (!(k[c] < inf)) continue;
        double p = std::exp(s[c] - Z);
        // The guard gives a class at the worst cost probability 0 without taking the logarithm of
        // 0.
        double qc = M - k[c] > 0 ? std::exp(std::log(M - k[c]) + s[c] - Q) : 0.0;
        val[c] = wt * (qc - p);
        use[c] = 1;
      }
    }
  });
  add_coefs<Implicit, Bern>(K, d, g, cf, bias);
}

// Adds the weighted feature totals of the data and subtracts n times the model's expected
// features. g must already hold the prior's term, which is kept and added to.
template <bool Bern>
void gradient_sampled(const DataSet& d, std::span<float> g, const Wsemlm::SampleStats& st) {
  const int64_t n = Data::dat_N(d);
  const double nd = static_cast<double>(n);
  const size_t ne = st.expect.size();
  for (size_t j = 0; j < g.size(); ++j) {
    // Slot 0 has expectation 1 whatever the table holds, and slots past the table's end have 0, so
    // nothing is subtracted from them.
    double e = j == 0 ? 1.0 : (j < ne ? static_cast<double>(st.expect[j]) : 0.0);
    g[j] = static_cast<float>(static_cast<double>(g[j]) - nd * e);
  }
  if (const auto* blocks = blocks_for(d)) {
    Scratch& cf = coef_scratch();
    // One coefficient per example, its weight, lets the blocked routine treat the density model as
    // a single class.
    cf.size(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      cf.val[i] = Data::dat_wt(d, i);
      cf.use[i] = 1;
    }
    // One class block; the bias is not among the data's additions here.
    return add_coefs_blocked<Bern>(1, d, g, cf, *blocks, false);
  }
  for (int64_t i = 0; i < n; ++i) {
    double wt = Data::dat_wt(d, i);
    if constexpr (Bern)
      Fastdot::c_add_dense_sparse(g, d.ids[i], wt, 0);
    else
      Fastdot::c_add_dense_sparse_val(g, d.ids[i], Util::or_empty(d.values, i), wt, 0);
  }
}

}  // namespace

// Registers itself as the active set and remembers the one before it, so registrations can nest.
GradientBlocks::GradientBlocks(const DataSet& train)
    : state_(std::make_unique<State>()), prev_(active_blocks()) {
  state_->set = &train;
  int64_t entries = 0;
  // An explicit set keeps an entry count of 0, falls below the threshold further down and gets no
  // blocks.
  if (train.implicit)
    for (int64_t i = 0; i < train.ids.length(); ++i)
      entries += static_cast<int64_t>(train.ids.get(i).size());
  // Every class of a block is a task of its own: with many classes a few
  // blocks (or one) already give each thread several tasks.
  const int64_t T = Util::num_threads();
  const int64_t K = std::max(1, train.num_classes);
  // Aims at about two tasks per thread, but gives each block a minimum share of entries. With 8
  // threads, 3 classes and 50000 entries, the target of 6 blocks is cut to 50000 / 16384 = 3.
  const int64_t blocks =
      std::clamp<int64_t>((2 * T + K - 1) / K, 1, std::max<int64_t>(1, entries / kBlockEntries));
  if (T > 1 && entries * K >= 2 * kBlockEntries)
    state_->blocks = Data::feature_blocks(train, train.num_features, blocks);
  active_blocks() = state_.get();
}

// Restores the previous registration, so nested objects must be destroyed in the reverse order of
// their creation.
GradientBlocks::~GradientBlocks() { active_blocks() = prev_; }

void compute_gradient(const Problem& p, std::span<const float> w, const ClassScores& S,
                      std::span<float> g, const Prior& prior, const ClassScores* z) {
  const int K = p.K;
  const double lambda = p.lambda;
  const DataSet& train = p.train;
  const Labels& labels = p.labels;
  const bool bias = p.bias;
  // Comes before any write, so prior means of an unsupported form are refused with g unchanged.
  prior.check();
  const size_t len = g.size();
  // This pass assigns rather than adds, clearing whatever g held; it must precede the data term,
  // which only accumulates.
  if (prior.given()) {
    for (size_t k = 0; k < len; ++k)
      g[k] = static_cast<float>(-lambda * (static_cast<double>(w[k]) - prior.mu[k]));
  } else {
    for (size_t k = 0; k < len; ++k) g[k] = static_cast<float>(-lambda * static_cast<double>(w[k]));
  }
  const bool bern = train.bernoulli;
  // Tested before the label kind, in the same order as compute_log_posterior, so the gradient
  // matches the objective being climbed.
  if (p.stats) {
    if (bern)
      gradient_sampled<true>(train, g, *p.stats);
    else
      gradient_sampled<false>(train, g, *p.stats);
    return;
  }
  // The layout and the value kind are template parameters, chosen once here.
  auto run = [&]<bool Imp, bool Bern>() {
    if (p.multilabel)
      gradient_ml<Imp, Bern>(K, train, labels, S, g, z, bias);
    else
      gradient_class<Imp, Bern>(K, train, labels, S, g, z, bias);
  };
  const bool imp = train.implicit;
  if (imp && bern)
    run.template operator()<true, true>();
  else if (imp)
    run.template operator()<true, false>();
  else if (bern)
    run.template operator()<false, true>();
  else
    run.template operator()<false, false>();
}

}  // namespace Bfgs
