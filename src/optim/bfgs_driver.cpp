// The L-BFGS driver: repeats, the correction-pair ring, the two-loop
// recursion and the incremental score updates of train, dev and test.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "optim/bfgs_internal.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"
#include "util/util_print.hpp"
#include "util/util_tune.hpp"
#include "util/util_vocab.hpp"

namespace Bfgs {

// ---- memory ----

LbfgsMemory memory_create(int m, int64_t len) {
  // The ring arithmetic needs at least one slot: slot takes a remainder by m, and memory_add wraps
  // when pos reaches m - 1, which an m of 0 would never meet.
  if (m < 1) vorel::fail("optimize_bfgs: memory size must be at least 1");
  LbfgsMemory mem;
  mem.m = m;
  mem.len = len;
  return mem;
}

// Only the position and the full flag are cleared. The slot vectors stay allocated, and later
// pairs overwrite them, so a new repeat reuses the same storage.
void memory_reset(LbfgsMemory& mem) {
  mem.full = false;
  mem.pos = 0;
}

// Before the first wrap pos counts the stored pairs; afterwards all m slots are in use and pos
// marks the oldest.
int memory_size(const LbfgsMemory& mem) { return mem.full ? mem.m : mem.pos; }

namespace {
// Maps age to slot, with i = 0 the oldest pair. With m = 5, a full ring and pos = 2, i = 0 gives
// slot 2 and i = 4 gives slot 1, the newest.
int slot(const LbfgsMemory& mem, int i) { return mem.full ? (mem.pos + i) % mem.m : i; }

// Slots are allocated when first written, so a short run with a large
// memory size holds only the pairs it has stored.
void ensure_slot(LbfgsMemory& mem) {
  // pos moves by one slot at a time, so it is never more than one past the allocated slots and a
  // single append is enough. d, u and a grow together and share one index.
  if (static_cast<size_t>(mem.pos) < mem.d.size()) return;
  mem.d.emplace_back(static_cast<size_t>(mem.len), 0.0f);
  mem.u.emplace_back(static_cast<size_t>(mem.len), 0.0f);
  mem.a.push_back(0.0f);
}
}  // namespace

std::span<const float> memory_d(const LbfgsMemory& mem, int i) { return mem.d[slot(mem, i)]; }
std::span<const float> memory_u(const LbfgsMemory& mem, int i) { return mem.u[slot(mem, i)]; }
float memory_a(const LbfgsMemory& mem, int i) { return mem.a[slot(mem, i)]; }
// The span is the slot that memory_add will fill next. The first of memory_next_d and
// memory_next_u to be called allocates both halves, so the second call appends nothing. The slot
// does not count as stored until memory_add advances pos.
std::span<float> memory_next_d(LbfgsMemory& mem) {
  ensure_slot(mem);
  return mem.d[mem.pos];
}
std::span<float> memory_next_u(LbfgsMemory& mem) {
  ensure_slot(mem);
  return mem.u[mem.pos];
}

void memory_add(LbfgsMemory& mem, std::span<const float> s, std::span<const float> y, double ys) {
  ensure_slot(mem);
  auto& d = mem.d[mem.pos];
  auto& u = mem.u[mem.pos];
  // A caller that built the pair in the ring passes the slot's own storage, and then there is
  // nothing to copy. Other vectors are copied, cut to the slot's length.
  if (s.data() != d.data()) std::copy_n(s.begin(), std::min(s.size(), d.size()), d.begin());
  if (y.data() != u.data()) std::copy_n(y.begin(), std::min(y.size(), u.size()), u.begin());
  mem.a[mem.pos] = static_cast<float>(ys);
  // With m = 3 the first two adds move pos to 1 and 2; the third sets it back to 0 and marks the
  // ring full. From then on each add overwrites the oldest pair.
  if (mem.full) {
    mem.pos = (mem.pos + 1) % mem.m;
  } else if (mem.pos == mem.m - 1) {
    mem.pos = 0;
    mem.full = true;
  } else {
    ++mem.pos;
  }
}

double dot(std::span<const float> a, std::span<const float> b) {
  return Fastdot::c_mult_dense_dense(a, b);
}

// Multiplies g by the approximate inverse Hessian held in the pairs, without building a matrix. In
// one dimension with s = 2, y = 4, ys = 8, gamma = 0.5 and g = 3: alpha is 0.75, q drops to 0,
// beta is 0, and q ends at 0.75 * 2 = 1.5, which is g * s / y. q must not share storage with g,
// which is still needed afterwards.
void two_loop(const LbfgsMemory& mem, std::span<const float> g, double gamma, std::span<float> q,
              std::vector<double>& alpha) {
  const int k = memory_size(mem);
  alpha.resize(k);
  std::copy(g.begin(), g.end(), q.begin());
  // Newest to oldest here, oldest to newest in the second loop. The second loop needs the alpha of
  // the same pair, so the values are kept by age index.
  for (int i = k - 1; i >= 0; --i) {
    alpha[i] = dot(memory_d(mem, i), q) / static_cast<double>(memory_a(mem, i));
    Fastdot::c_add_dense_dense(q, memory_u(mem, i), 1.0, -alpha[i]);
  }
  // gamma stands in for the inverse Hessian before any pair is applied, so the scaling has to sit
  // between the two loops.
  Fastdot::c_mult_dense(q, gamma);
  for (int i = 0; i < k; ++i) {
    const double beta = dot(memory_u(mem, i), q) / static_cast<double>(memory_a(mem, i));
    Fastdot::c_add_dense_dense(q, memory_d(mem, i), 1.0, alpha[i] - beta);
  }
}

void compute_update_direction_bfgs(const Problem& p, LbfgsMemory& mem, const ClassScores& S,
                                   const Iterate& it, std::vector<double>& alpha,
                                   const Prior& prior, const ClassScores* z) {
  const auto w = it.w, wprev = it.wprev, gprev = it.gprev;
  const auto dir = it.dir, g = it.g;
  // The new gradient comes first, since y is the change from gprev to g. On entry gprev must be
  // the gradient at wprev, or the pair would join changes from different steps.
  compute_gradient(p, w, S, g, prior, z);
  // The pair is built straight into the ring slot it is stored in.
  auto y = memory_next_u(mem);
  auto s = memory_next_d(mem);
  std::copy(g.begin(), g.end(), y.begin());
  Fastdot::c_add_dense_dense(y, gprev, 1.0, -1.0);
  std::copy(w.begin(), w.end(), s.begin());
  Fastdot::c_add_dense_dense(s, wprev, 1.0, -1.0);
  const double ys = dot(y, s);
  // The curvature along the newest step sets the scale of the direction. If the gradient did not
  // change, this is 0 / 0; the caller turns non-finite direction entries into 0.
  const double gamma = ys / dot(y, y);
  memory_add(mem, s, y, ys);
  two_loop(mem, g, gamma, dir, alpha);
}

// ---- score updates ----

namespace {

// Examples per piece of a score loop spread over the threads; every example
// writes only its own row.
constexpr int64_t kGrain = 512;

template <class F>
void each_example(int64_t n, F&& f) {
  // f runs on several threads at once, so anything it shares between examples must be atomic, as
  // the flag in update_wtx_bfgs is.
  Util::parallel_ranges(n, kGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) f(i);
  });
}

}  // namespace

// Fills D with the change of each score per unit of step length. Since scores are linear in the
// weights, a step x then moves a score by x * D, and the features need not be read again for the
// training set.
void compute_dwtx(int K, const DataSet& train, std::span<const float> dir, ClassScores& D) {
  const int64_t n = Data::dat_N(train);
  const int F = train.num_features;
  if (train.implicit) {
    const bool bern = train.bernoulli;
    each_example(n, [&](int64_t i) {
      auto d = D[i];
      auto ids = train.ids[i];
      const int kk = std::min<int>(K, static_cast<int>(d.size()));
      if (bern) {
        for (int c = 0; c < kk; ++c) {
          // Each class owns F consecutive weights, the first its bias. With F = 4, class 2 starts
          // at 8: its bias is dir[8], and feature 3 is at dir[11]. The product is taken in 64 bits
          // because K * F can exceed an int.
          int64_t off = static_cast<int64_t>(c) * F;
          d[c] = static_cast<double>(dir[off]) + Fastdot::c_mult_dense_sparse(dir, ids, off);
        }
      } else {
        auto vals = Util::or_empty(train.values, i);
        for (int c = 0; c < kk; ++c) {
          int64_t off = static_cast<int64_t>(c) * F;
          d[c] =
              static_cast<double>(dir[off]) + Fastdot::c_mult_dense_sparse_val(dir, ids, vals, off);
        }
      }
    });
  } else {
    each_example(n, [&](int64_t i) {
      auto d = D[i];
      auto lists = train.class_ids[i];
      // Classes without a feature list are not written and keep the value D already had, which is
      // 0 because the table is created and refilled with zeros. This layout has one weight block
      // for all classes, hence offset 0 and no separate bias term.
      const int kk = std::min({K, static_cast<int>(d.size()), static_cast<int>(lists.size())});
      for (int c = 0; c < kk; ++c)
        d[c] = train.bernoulli ? Fastdot::c_mult_dense_sparse(dir, lists[c], 0)
                               : Fastdot::c_mult_dense_sparse_val(
                                     dir, lists[c], Util::or_empty2(train.class_values, i, c), 0);
    });
  }
}

bool update_wtx_bfgs(int K, const DataSet& train, ClassScores& S, const ClassScores& D, double x) {
  (void)train;
  // The flag only goes from true to false, so relaxed stores are enough. It tells the caller
  // whether every score moved by exactly x * d, or whether a non-finite term was dropped and the
  // scores no longer match the trial step.
  std::atomic<bool> exact = true;
  each_example(S.length(), [&](int64_t i) {
    auto s = S[i];
    auto d = D[i];
    const int kk = std::min<int>(K, static_cast<int>(s.size()));
    for (int c = 0; c < kk; ++c) {
      const double e = x * d[c];
      if (!std::isfinite(e)) exact.store(false, std::memory_order_relaxed);
      s[c] += Util::bad_float_to_zero(e);
    }
  });
  return exact.load();
}

void update_wtx_nodwtx(int K, int F, const DataSet& set, ClassScores& S, double x,
                       std::span<const float> dir) {
  // The count comes from the score table, so a dev or test set with an empty table costs nothing
  // and its features are not touched.
  const int64_t n = S.length();
  if (set.implicit) {
    each_example(n, [&](int64_t i) {
      auto s = S[i];
      auto ids = set.ids[i];
      auto vals = Util::or_empty(set.values, i);
      const int kk = std::min<int>(K, static_cast<int>(s.size()));
      for (int c = 0; c < kk; ++c) {
        int64_t off = static_cast<int64_t>(c) * F;
        // The bias and the feature sum are filtered separately, so a non-finite value in one does
        // not discard the other.
        s[c] += Util::bad_float_to_zero(x * static_cast<double>(dir[off]));
        double t = Fastdot::c_mult_dense_sparse_val(dir, ids, vals, off);
        s[c] += x * Util::bad_float_to_zero(t);
      }
    });
  } else {
    each_example(n, [&](int64_t i) {
      auto s = S[i];
      auto lists = set.class_ids[i];
      const int kk = std::min<int>(K, static_cast<int>(s.size()));
      for (int c = 0; c < kk; ++c) {
        // Classes past the example's lists have no features and keep their score.
        if (static_cast<size_t>(c) >= lists.size()) break;
        double t = Fastdot::c_mult_dense_sparse_val(dir, lists[c],
                                                    Util::or_empty2(set.class_values, i, c), 0);
        s[c] += x * Util::bad_float_to_zero(t);
      }
    });
  }
}

// ---- scoring from weights ----

namespace {
template <bool Bern>
void wtx_implicit(int K, const DataSet& d, std::span<const float> w, ClassScores& S) {
  const int F = d.num_features;
  each_example(S.length(), [&](int64_t i) {
    auto s = S[i];
    const int kk = std::min<int>(K, static_cast<int>(s.size()));
    for (int c = 0; c < kk; ++c) {
      int64_t off = static_cast<int64_t>(c) * F;
      double t =
          Bern ? Fastdot::c_mult_dense_sparse(w, d.ids[i], off)
               : Fastdot::c_mult_dense_sparse_val(w, d.ids[i], Util::or_empty(d.values, i), off);
      // Assigns rather than adds, so the old contents of S do not matter here, unlike in the
      // update functions above.
      s[c] = static_cast<double>(w[off]) + t;
    }
  });
}
template <bool Bern>
void wtx_explicit(int K, const DataSet& d, std::span<const float> w, ClassScores& S) {
  each_example(S.length(), [&](int64_t i) {
    auto s = S[i];
    auto lists = d.class_ids[i];
    // Classes without a list are left as they were in S, so the caller's initial values stand for
    // them.
    const int kk = std::min({K, static_cast<int>(s.size()), static_cast<int>(lists.size())});
    for (int c = 0; c < kk; ++c)
      s[c] = Bern ? Fastdot::c_mult_dense_sparse(w, lists[c], 0)
                  : Fastdot::c_mult_dense_sparse_val(w, lists[c],
                                                     Util::or_empty2(d.class_values, i, c), 0);
  });
}
}  // namespace

void compute_wtx_bernoulli_implicit(int K, const DataSet& d, std::span<const float> w,
                                    ClassScores& S) {
  wtx_implicit<true>(K, d, w, S);
}
void compute_wtx_nonbernoulli_implicit(int K, const DataSet& d, std::span<const float> w,
                                       ClassScores& S) {
  wtx_implicit<false>(K, d, w, S);
}
void compute_wtx_bernoulli_explicit(int K, const DataSet& d, std::span<const float> w,
                                    ClassScores& S) {
  wtx_explicit<true>(K, d, w, S);
}
void compute_wtx_nonbernoulli_explicit(int K, const DataSet& d, std::span<const float> w,
                                       ClassScores& S) {
  wtx_explicit<false>(K, d, w, S);
}

// ---- the run ----

namespace {

struct RepeatEnd {
  double dev_err;
  std::optional<double> log_z;
};

// One training run over weights and score tables that it changes in place. The tables must hold
// the scores of w on entry, because each step only adds its own change to them. The data, weights,
// tables and sampler settings are held by reference and must outlive the object.
class Run {
 public:
  Run(const Options& o, const DataSets<Label>& d, FloatVec& w, const ScoreTables& scores,
      const std::optional<SamplerSpec>& sampler, const std::optional<Weights>& means)
      : lastweight_(o.lastweight),
        nrepeat_(std::max(1, o.repeat)),
        quiet_(o.quiet),
        bias_(o.bias),
        maxi_(o.maxi),
        lambda_(o.lambda),
        dpp_(o.dpp),
        trX_(d.trX),
        trY_(d.trY),
        dvX_(d.dvX),
        dvY_(d.dvY),
        tsX_(d.tsX),
        tsY_(d.tsY),
        w_(w),
        trs_(scores.tr),
        dvs_(scores.dv),
        tss_(scores.ts),
        sampler_(sampler),
        multilabel_(o.multilabel),
        blocks_(d.trX) {
    const DataSet& trX = d.trX;
    const int m = o.memory;
    const bool multilabel = o.multilabel;
    n_ = Data::dat_N(trX);
    K_ = trX.num_classes;
    F_ = trX.num_features;
    len_ = Data::dat_F(trX);
    if (static_cast<int64_t>(w.size()) != len_)
      vorel::fail("optimize_bfgs: weight vector of the wrong length");
    prior_ = make_prior(means, K_, F_, len_);
    wprev_.assign(len_, 0.0f);
    g_.assign(len_, 0.0f);
    gprev_.assign(len_, 0.0f);
    dir_.assign(len_, 0.0f);
    D_ = ClassScores(n_, K_);
    mem_ = memory_create(m, len_);
    // Density models get no normalisers; with nz_ empty, kept_z returns null and pp_ takes the
    // general path.
    if (!sampler) nz_ = make_normalisers(n_, multilabel);
  }

  OptimizeResult run() {
    if (!quiet_) Util::printIter(1, maxi_);
    RepeatEnd end{};
    for (int r = 1;; ++r) {
      // Each repeat goes on from the weights and scores the last one reached. best_ and
      // best_on_dev_ are not reset, so the best weights are chosen over all repeats.
      end = do_repeat();
      if (r >= nrepeat_) break;
      if (!quiet_) {
        std::fputs("-------------------------\nit 1", stderr);
        std::fflush(stderr);
      }
    }
    OptimizeResult res;
    // best_ is moved out, so run is meant for a single call. dev_err and log_z describe the last
    // iteration, even when the weights come from an earlier one.
    res.weights = (lastweight_ || !best_) ? w_ : std::move(*best_);
    res.dev_err = end.dev_err;
    res.log_z = end.log_z;
    return res;
  }

 private:
  // The pointer leads into samples_, which do_samp replaces before every gradient. That is why
  // problem() is built anew for each use and not stored.
  Stats stats() const { return samples_ ? &*samples_ : nullptr; }
  Problem problem() const { return {K_, lambda_, trX_, trY_, stats(), multilabel_, bias_}; }
  const ClassScores* kept_z() const { return nz_ && nz_->valid ? &nz_->z : nullptr; }

  void do_samp() {
    if (!sampler_) return;
    const SamplerSpec& sp = *sampler_;
    if (sp.program.empty() && sp.files.empty())
      vorel::fail("optimize_bfgs: sample estimation requires either program or file");
    if (!sp.program.empty() && !sp.files.empty())
      vorel::fail("optimize_bfgs: sample estimation requires only one of program and file");
    // With burn = 100, count = 10 and spacing = 5 the source is asked for 151 samples.
    const int64_t total = sp.burn + sp.count * sp.spacing + 1;
    const bool names_only = trX_.bernoulli;
    Wsemlm::NameMapper mapper = [](std::string_view s) { return Util::get_vocab(s); };
    Wsemlm::SampleSource source =
        !sp.program.empty()
            ? Wsemlm::mk_external_gen_q(sp.program, sp.args, mapper, total, names_only)
            : Wsemlm::mk_gen_q_from_file_list(sp.files, mapper, total, names_only);
    samples_ = Wsemlm::independence_sampling(len_, source, w_, sp.burn, sp.count, sp.spacing);
  }

  Util::InfoResult info() {
    static const EvalFn err = compute_error_by_wtx;
    return Util::print_info<FloatVec, ClassScores, Labels>(
        quiet_, pp_, err, {trX_.weight, trs_, trY_}, {dvX_.weight, dvs_, dvY_, dvs_.length() > 0},
        {tsX_.weight, tss_, tsY_, tss_.length() > 0});
  }

  void end_line() {
    if (quiet_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

  double update_weights() {
    // D_ must belong to the current dir_ before the search, which uses it together with the
    // scores, and the same table then moves the training scores.
    compute_dwtx(K_, trX_, dir_, D_);
    double x =
        perform_line_search(problem(), trs_, w_, dir_, D_, g_, prior_, nz_ ? &*nz_ : nullptr);
    const bool exact = update_wtx_bfgs(K_, trX_, trs_, D_, x);
    // The normalisers belong to one trial step. They stay usable only if that step is the one
    // taken and no score term was dropped.
    if (nz_) nz_->valid = exact && x == nz_->x;
    update_wtx_nodwtx(K_, F_, dvX_, dvs_, x, dir_);
    update_wtx_nodwtx(K_, F_, tsX_, tss_, x, dir_);
    // The old weights must be saved before the step is added, since the next correction pair needs
    // the difference between the two.
    std::copy(w_.begin(), w_.end(), wprev_.begin());
    Fastdot::c_add_dense_dense(w_, dir_, 1.0, x);
    double mx = 0.0;
    for (float v : dir_) {
      double a = std::fabs(static_cast<double>(v));
      if (a > mx) mx = a;
    }
    // The largest change of a single weight: with x = 0.5 and direction entries 0.2 and -0.6 it is
    // 0.3. iterate stops once this is no longer above 1e-20.
    return x * mx;
  }

  RepeatEnd do_repeat() {
    do_samp();
    compute_gradient(problem(), w_, trs_, g_, prior_, kept_z());
    // The steps below drop non-finite entries, so a non-finite input value
    // would leave its weights at zero and the model silently wrong.
    Util::check_finite_weights(g_, "gradient entries");
    D_.fill(0.0);
    const double gn = std::sqrt(dot(g_, g_));
    // A zero (or non-finite) gradient has no unit direction: its entries
    // become 0 and the first step leaves the weights where they are.
    for (int64_t j = 0; j < len_; ++j)
      dir_[j] = static_cast<float>(Util::bad_float_to_zero(static_cast<double>(g_[j]) / gn));
    double dw = update_weights();
    if (!quiet_) Util::printDW(dw);
    // The result is printed but not offered to best_on_dev_, so the weights after this first
    // gradient step are no candidate for the best.
    info();
    end_line();
    // g_ was computed before the step, so it is the gradient at wprev_, as the next pair requires.
    std::copy(g_.begin(), g_.end(), gprev_.begin());
    // Pairs of an earlier repeat are forgotten before the first new one is stored.
    memory_reset(mem_);
    return iterate(2, dw);
  }

  RepeatEnd iterate(int it, double prev) {
    for (;; ++it) {
      if (!quiet_) Util::printIter(it, maxi_);
      do_samp();
      compute_update_direction_bfgs(problem(), mem_, trs_, {w_, wprev_, gprev_, dir_, g_}, alpha_,
                                    prior_, kept_z());
      // The first step runs along +g, so the search climbs. On a concave objective y·s is negative
      // and the two-loop result points against g: with s = 2, y = -4 and g = 3 it is -1.5, and the
      // sign change gives 1.5, again along g.
      for (auto& v : dir_) v = static_cast<float>(Util::bad_float_to_zero(-static_cast<double>(v)));
      double dw = update_weights();
      if (!quiet_) Util::printDW(dw);
      Util::InfoResult r = info();
      end_line();
      std::copy(g_.begin(), g_.end(), gprev_.begin());
      // The scores have already moved with w_, so the errors in r are those of the weights copied
      // here.
      if (!lastweight_ && best_on_dev_.offer(r.dev_err, r.test_err)) {
        if (best_)
          std::copy(w_.begin(), w_.end(), best_->begin());
        else
          best_ = w_;
      }
      // The test follows the step, so iteration 2 runs even when maxi is 1. The default dpp is
      // negative and an absolute difference is always above it, which switches that test off. A pp
      // value that is not a number fails the comparison and ends the repeat.
      if (it < maxi_ && std::fabs(prev - r.pp) > dpp_ && dw > 1e-20) {
        prev = r.pp;
        continue;
      }
      if (!lastweight_ && best_ && !quiet_) {
        std::fprintf(stderr, "final dev error=%g test error=%g\n", best_on_dev_.dev(),
                     best_on_dev_.test());
        std::fflush(stderr);
      }
      RepeatEnd end{r.dev_err, std::nullopt};
      // This is the estimate from the last sampling, drawn before the final step changed the
      // weights.
      if (samples_) end.log_z = samples_->logZ;
      return end;
    }
  }

  bool lastweight_;
  int nrepeat_;
  bool quiet_;
  bool bias_;
  int maxi_;
  double lambda_, dpp_;
  const DataSet& trX_;
  const Labels& trY_;
  const DataSet& dvX_;
  const Labels& dvY_;
  const DataSet& tsX_;
  const Labels& tsY_;
  FloatVec& w_;
  ClassScores& trs_;
  ClassScores& dvs_;
  ClassScores& tss_;
  const std::optional<SamplerSpec>& sampler_;
  bool multilabel_;
  GradientBlocks blocks_;

  int64_t n_ = 0;
  int K_ = 0;
  int F_ = 0;
  int64_t len_ = 0;
  Prior prior_;
  FloatVec wprev_, g_, gprev_, dir_;
  ClassScores D_;
  LbfgsMemory mem_;
  std::vector<double> alpha_;
  std::optional<FloatVec> best_;
  Util::BestOnDev best_on_dev_{100.0};
  std::optional<Wsemlm::SampleStats> samples_;
  // Normalisers of the training scores from the accepted trial; none for
  // density models.
  std::optional<Normalisers> nz_;
  // The address check limits the shortcut to the training table, the only one the normalisers
  // belong to; dev and test scores take the full computation. The lambda captures this, so a
  // copied Run would still read the original object.
  const EvalFn pp_ = [this](const FloatVec& w, const ClassScores& S, const Labels& l) {
    if (&S == &trs_ && nz_ && nz_->valid && !multilabel_ && S.width() >= 2)
      return compute_ppx_by_wtx_normalised(S, l, nz_->z);
    return compute_ppx_by_wtx(w, S, l);
  };
};

}  // namespace

OptimizeResult optimize_bfgs(const Options& o, const DataSets<Label>& d, FloatVec& w,
                             const ScoreTables& scores, const std::optional<SamplerSpec>& sampler,
                             const std::optional<Weights>& means) {
  Run run(o, d, w, scores, sampler, means);
  OptimizeResult res = run.run();
  // These scores belong to the last weights, which are also left in w, while res.weights may hold
  // the best on dev.
  if (o.return_scores) res.scores = scores.tr;
  return res;
}

}  // namespace Bfgs
