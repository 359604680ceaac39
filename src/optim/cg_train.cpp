// Conjugate-gradient training of binary and binomial logistic models: a
// Hestenes-Stiefel direction per iteration and one Newton step along it, with
// the scores of train, dev and test moved incrementally instead of recomputed.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/data_transpose.hpp"
#include "optim/cg.hpp"
#include "optim/cg_kernels.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"
#include "util/util_print.hpp"
#include "util/util_tune.hpp"

namespace Cg {

namespace {

using namespace kernels;

// Null stands for absent weights: a zero start, or a prior centred on zero. The pointer aims into
// the caller's optional, and the Trainer copies what it needs from it during construction.
const FloatVec* vector_of(const std::optional<Weights>& w, const char* what) {
  if (!w) return nullptr;
  if (w->is_mat) vorel::fail(std::string(what) + " weights must be a vector");
  return &w->vec;
}

template <bool Binomial>
struct ModelKind;

template <>
struct ModelKind<false> {
  using Label = int32_t;
  static void ppTerms(std::span<const float> c, std::span<const float> s, const Arry<Label>& y,
                      std::vector<double>& out) {
    perplexityTerms(c, s, y, out);
  }
  static double ppFold(std::span<const float> c, std::span<const double> t) {
    return perplexityFold(c, t);
  }
  static void errTerms(std::span<const float> c, std::span<const float> s, const Arry<Label>& y,
                       std::vector<double>& out) {
    errorTerms(c, s, y, out);
  }
  static double errFold(std::span<const float> c, std::span<const double> t) {
    return errorFold(c, t);
  }
};

template <>
struct ModelKind<true> {
  using Label = double;
  static void ppTerms(std::span<const float>, std::span<const float> s, const Arry<Label>& y,
                      std::vector<double>& out) {
    perplexityTermsBinomial(s, y, out);
  }
  static double ppFold(std::span<const float>, std::span<const double> t) {
    return perplexityFoldBinomial(t);
  }
  static void errTerms(std::span<const float>, std::span<const float> s, const Arry<Label>& y,
                       std::vector<double>& out) {
    errorTermsBinomial(s, y, out);
  }
  static double errFold(std::span<const float>, std::span<const double> t) {
    return errorFoldBinomial(t);
  }
};

// The largest id of a set, at least 1.
int64_t max_id(const DataSet& X) {
  const int64_t n = count(X);
  constexpr int64_t kPieces = 64;
  std::vector<int64_t> best(kPieces, 1);
  Util::parallel_tasks(kPieces, [&](int64_t p) {
    for (int64_t i = n * p / kPieces; i < n * (p + 1) / kPieces; ++i)
      for (int32_t id : X.ids.get(i)) best[p] = std::max<int64_t>(best[p], id);
  });
  return *std::max_element(best.begin(), best.end());
}

// The per-example terms of one scoring's evaluation functions.
struct Terms {
  std::vector<double> pp, err;
};

// One call of a trainer: every vector is sized here, once.
template <bool Binomial>
class Trainer {
 public:
  using Kind = ModelKind<Binomial>;
  using Label = typename Kind::Label;

  Trainer(const Options& o, const DataSets<Label>& d, const FloatVec* mean, const FloatVec* init)
      : quiet_(o.quiet),
        bias_(o.bias),
        maxi_(o.maxi),
        dpp_(o.dpp),
        trX_(d.trX),
        trY_(d.trY),
        dvX_(d.dvX),
        dvY_(d.dvY),
        tsX_(d.tsX),
        tsY_(d.tsY) {
    initializeVectors(init);
    if (mean) {
      has_mean_ = true;
      // The mean is a model in the returned convention; the binomial trainer
      // works with the opposite sign.
      size_t m = std::min(mean->size(), w_.size());
      mean_.assign(w_.size(), 0.0f);
      for (size_t j = 0; j < m; ++j) mean_[j] = Binomial ? 0.0f - (*mean)[j] : (*mean)[j];
    }
    if constexpr (Binomial) computeBinomialSufficientStats();
    // One thread sums the gradient example by example; more threads need
    // the training set in blocks of slots, each worth a thread's time.
    const int64_t blocks = std::min<int64_t>(Util::num_threads(), entries(trX_) / kGradientGrain);
    if (blocks > 1) fb_ = Data::feature_blocks(trX_, static_cast<int64_t>(w_.size()), blocks);
    // The blocks serve d·x too; dev and test get blocks of their own, as few
    // as their slots allow, for d·x alone.
    if (BlockDots::worth(fb_, count(trX_))) train_dots_.use(&*fb_);
    if (Util::num_threads() > 1) {
      const int64_t slots = static_cast<int64_t>(w_.size());
      auto own = [&](const DataSet& X, std::optional<Data::FeatureBlocks>& fb, BlockDots& dots) {
        if (entries(X) < kGradientGrain) return;
        fb = Data::feature_blocks(X, slots, 1);
        if (BlockDots::worth(fb, count(X)))
          dots.use(&*fb);
        else
          fb.reset();
      };
      own(dvX_, dev_fb_, dev_dots_);
      // Quiet, the test set's scores are never shown: they are not kept.
      if (!quiet_) own(tsX_, test_fb_, test_dots_);
    }
  }

  FloatVec run(bool tune, double lambda) {
    FloatVec out;
    if (tune) {
      out = Util::halve_lambda(
                lambda, w_, [&](double lam) { return iter(lam); },
                [](double err, double lam) { return !(err > 0) || !(lam > 0); })
                .first;
    } else {
      iter(lambda);
      out = std::move(w_);
    }
    if constexpr (Binomial)
      for (auto& v : out) v = static_cast<float>(0.0 - static_cast<double>(v));
    return out;
  }

 private:
  double b(std::span<const float> v) const { return bias_ ? static_cast<double>(v[0]) : 0.0; }

  void initializeVectors(const FloatVec* init) {
    int64_t n = count(trX_);
    int64_t dim = max_id(trX_) + 1;
    w_.assign(dim, 0.0f);
    pg_.assign(dim, 0.0f);
    d_.assign(dim, 0.0f);
    prev_d_.assign(dim, 0.0f);
    g_.assign(dim, 0.0f);
    trs_.assign(n, 0.0f);
    dx_.assign(n, 0.0f);
    coef_.assign(n, 0.0);
    coef_f_.assign(n, 0.0f);
    qt_.assign(n, 0.0);
    dvs_.assign(count(dvX_), 0.0f);
    tss_.assign(count(tsX_), 0.0f);
    if (!init) return;
    // Like the mean, init is a model in the returned convention.
    size_t m = std::min(init->size(), w_.size());
    for (size_t j = 0; j < m; ++j) w_[j] = Binomial ? 0.0f - (*init)[j] : (*init)[j];
    rescore(trX_, trs_);
    rescore(dvX_, dvs_);
    rescore(tsX_, tss_);
  }

  void rescore(const DataSet& X, FloatVec& s) {
    const double b0 = b(w_);
    with_kind(X, [&]<bool Bern>() {
      Util::parallel_ranges(count(X), kGrain, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i)
          s[i] = static_cast<float>(b0 + dotExample<Bern>(w_, X, i));
      });
    });
  }

  void computeBinomialSufficientStats() {
    ss_.assign(w_.size(), 0.0f);
    with_kind(trX_, [&]<bool Bern>() {
      for (int64_t i = 0; i < count(trX_); ++i) {
        double tc = trY_.get(i) * weight_of(trX_, i);
        if (bias_) ss_[0] = static_cast<float>(ss_[0] + tc);
        auto ids = trX_.ids.get(i);
        auto vals = values_of<Bern>(trX_, i);
        for (size_t k = 0; k < ids.size(); ++k) {
          if (ids[k] < 0 || static_cast<size_t>(ids[k]) >= ss_.size()) continue;
          double v = (!Bern && k < vals.size()) ? static_cast<double>(vals[k]) : 1.0;
          ss_[ids[k]] = static_cast<float>(ss_[ids[k]] + v * tc);
        }
      }
    });
  }

  double mean_at(size_t j) const { return static_cast<double>(mean_[j]); }

  // g_ := the sum over training examples of coef_[i] · (bias, x_i). On one
  // thread example by example; on more, each block of slots is summed by one
  // thread, with the same additions in the same order.
  void accumulateGradient() {
    std::fill(g_.begin(), g_.end(), 0.0f);
    if (!fb_) {
      const bool bias = bias_;
      with_kind(trX_, [&]<bool Bern>() {
        const int64_t n = count(trX_);
        for (int64_t i = 0; i < n; ++i) {
          if (i + kAhead < n) prefetchExample<Bern>(trX_, i + kAhead);
          if (bias) g_[0] = static_cast<float>(g_[0] + coef_[i]);
          addExample<Bern>(g_, trX_, i, coef_[i]);
        }
      });
      return;
    }
    with_kind(trX_, [&]<bool Bern>() {
      Util::parallel_tasks(static_cast<int64_t>(fb_->blocks.size()),
                           [&](int64_t b) { blockSum<Bern>(b); });
    });
  }

  // The kernels' float32 updates restricted to one block of slots, each slot
  // summed in a private accumulator; the bias (added in double) goes before
  // the example's own entries.
  template <bool Bern>
  void blockSum(int64_t b) {
    const Data::SlotBlock& blk = fb_->blocks[b];
    std::vector<float> acc(blk.slots.size(), 0.0f);
    int64_t bias_at = -1;
    if (bias_)
      for (size_t l = 0; l < blk.slots.size(); ++l)
        if (blk.slots[l] == 0) bias_at = static_cast<int64_t>(l);
    const int64_t n = count(trX_);
    auto sum = [&](auto vals) {
      const uint16_t* loc = blk.local.data();
      const uint16_t* cnt = blk.count.data();
      int64_t e = 0;
      for (int64_t i = 0; i < n; ++i) {
        if (bias_at >= 0) acc[bias_at] = static_cast<float>(acc[bias_at] + coef_[i]);
        const int64_t end = e + cnt[i];
        const float f = coef_f_[i];
        for (; e < end; ++e) {
          float& a = acc[loc[e]];
          if constexpr (Bern)
            a = a + f;
          else
            a = (vals[e] * f) + a;
        }
      }
    };
    if constexpr (Bern)
      sum(nullptr);
    else
      fb_->with_values(blk, sum);
    for (size_t l = 0; l < acc.size(); ++l) g_[blk.slots[l]] = acc[l];
  }

  void setCoef(int64_t i, double r) {
    coef_[i] = r;
    coef_f_[i] = static_cast<float>(r);
  }

  void computeGradient(double lambda) {
    Util::parallel_ranges(count(trX_), kGrain, [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo; i < hi; ++i) {
        double c = weight_of(trX_, i);
        double y = b2f(trY_.get(i));
        double r = 1.0 - Util::logistic(y * static_cast<double>(trs_[i]));
        setCoef(i, c * y * r);
      }
    });
    accumulateGradient();
    if (lambda > 0) {
      if (has_mean_) {
        for (size_t j = 0; j < g_.size(); ++j)
          g_[j] = static_cast<float>(g_[j] - lambda * (static_cast<double>(w_[j]) - mean_at(j)));
      } else {
        Fastdot::c_add_dense_dense(g_, w_, 1.0, -lambda);
      }
    }
  }

  void computeGradientBinomial(double lambda) {
    Util::parallel_ranges(count(trX_), kGrain, [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo; i < hi; ++i)
        setCoef(i, weight_of(trX_, i) * (1.0 - Util::logistic(static_cast<double>(trs_[i]))));
    });
    accumulateGradient();
    for (size_t j = 0; j < g_.size(); ++j) {
      double wj = static_cast<double>(w_[j]);
      double prior = has_mean_ ? lambda * (wj - mean_at(j)) : lambda * wj;
      g_[j] = static_cast<float>(g_[j] - static_cast<double>(ss_[j]) - prior);
    }
  }

  // Needs the new gradient in g_, the previous one in pg_ and the old direction in d_, so it must
  // run before computeU. In the first iteration d_ is zero and den is 0; the 1.0 returned then
  // multiplies a zero vector, and the direction becomes the plain gradient.
  double computeBeta() const {
    double num = Fastdot::c_norm_dense(g_) - Fastdot::c_mult_dense_dense(g_, pg_);
    double den = Fastdot::c_mult_dense_dense(d_, g_) - Fastdot::c_mult_dense_dense(d_, pg_);
    if (std::fabs(den) <= 1e-10) return 1.0;
    return num / den;
  }

  // Sets d to g - beta * d. With this sign the new direction has a zero product with the change of
  // gradient, g - pg.
  void computeU(double beta) { Fastdot::c_add_dense_dense(d_, g_, -beta, 1.0); }

  // The Newton step along d; returns alpha, and leaves |d|^2 in dd_ and d·x_i
  // of every training example in dx_ for the update.
  double newtonStep(double lambda) {
    double dd = Fastdot::c_norm_dense(d_);
    double q = 0.0;
    double bd = b(d_);
    auto curvature = [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo; i < hi; ++i) {
        double dxi = static_cast<double>(dx_[i]);
        double p = Util::logistic(static_cast<double>(trs_[i]));
        double u = bd + dxi;
        qt_[i] = weight_of(trX_, i) * p * (1.0 - p) * (u * u);
      }
    };
    // The terms are added in example order, as one thread would, on the
    // caller while the last examples are still scored.
    auto add = [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo; i < hi; ++i) q += qt_[i];
    };
    with_kind(trX_, [&]<bool Bern>() {
      if (train_dots_) {
        train_dots_.run<Bern>(
            d_, count(trX_),
            [&](int64_t lo, const float* sums, int64_t m) {
              std::copy(sums, sums + m, dx_.begin() + lo);
              curvature(lo, lo + m);
            },
            [&](int64_t lo, int64_t m) { add(lo, lo + m); });
        return;
      }
      Util::parallel_ranges_folded(
          count(trX_), kGrain,
          [&](int64_t lo, int64_t hi) {
            // exact: the kernel sums in float32
            dotExamples<Bern>(d_, trX_, lo, hi,
                              [&](int64_t i, double dxi) { dx_[i] = static_cast<float>(dxi); });
            curvature(lo, hi);
          },
          add);
    });
    double alpha = Fastdot::c_mult_dense_dense(g_, d_) / (lambda * dd + q);
    // No curvature along d (a zero direction, or every score saturated with
    // no prior): there is no finite Newton step, so stay put rather than
    // turn the weights into infinities or NaNs.
    if (!std::isfinite(alpha)) alpha = 0.0;
    dd_ = dd;
    return alpha;
  }

  void updateWTX(const DataSet& X, FloatVec& s, double alpha, bool cached, BlockDots* dots) {
    double step0 = alpha * static_cast<double>(d_[0]);
    auto move = [&, bias = bias_](int64_t i, double dxi) {
      if (bias) s[i] = static_cast<float>(s[i] + step0);
      s[i] = static_cast<float>(s[i] + alpha * dxi);
    };
    with_kind(X, [&]<bool Bern>() {
      if (!cached && dots && *dots) {
        dots->run<Bern>(d_, count(X), [&](int64_t lo, const float* sums, int64_t m) {
          for (int64_t k = 0; k < m; ++k) move(lo + k, static_cast<double>(sums[k]));
        });
        return;
      }
      Util::parallel_ranges(count(X), kGrain, [&](int64_t lo, int64_t hi) {
        if (cached) {
          for (int64_t i = lo; i < hi; ++i) move(i, static_cast<double>(dx_[i]));
        } else {
          dotExamples<Bern>(d_, X, lo, hi, move);
        }
      });
    });
  }

  // The first half of an iteration: gradient, direction and step length,
  // with the weights and scores untouched. Returns alpha.
  double prepareStep(double lambda) {
    if constexpr (Binomial)
      computeGradientBinomial(lambda);
    else
      computeGradient(lambda);
    std::copy(d_.begin(), d_.end(), prev_d_.begin());
    computeU(computeBeta());
    return newtonStep(lambda);
  }

  // Forgets a prepared step: the next one starts from the same state.
  void undoStep() { std::copy(prev_d_.begin(), prev_d_.end(), d_.begin()); }

  // The second half: moves the weights and every score; returns dw.
  double takeStep(double alpha) {
    Fastdot::c_add_dense_dense(w_, d_, 1.0, alpha);
    updateWTX(trX_, trs_, alpha, true, nullptr);
    updateWTX(dvX_, dvs_, alpha, false, &dev_dots_);
    if (!quiet_) updateWTX(tsX_, tss_, alpha, false, &test_dots_);
    std::copy(g_.begin(), g_.end(), pg_.begin());
    return alpha * alpha * dd_;
  }

  // The evaluation terms of the current scores (the ones print_info would
  // compute, on the threads).
  void prepareInfo() {
    const bool has_dev = count(dvX_) > 0, has_test = count(tsX_) > 0;
    Kind::ppTerms(trX_.weight, trs_, trY_, tr_.pp);
    Kind::errTerms(dvX_.weight, dvs_, dvY_, dv_.err);
    if (quiet_) return;
    Kind::errTerms(tsX_.weight, tss_, tsY_, ts_.err);
    Kind::errTerms(trX_.weight, trs_, trY_, tr_.err);
    if (has_dev) Kind::ppTerms(dvX_.weight, dvs_, dvY_, dv_.pp);
    if (has_test) Kind::ppTerms(tsX_.weight, tss_, tsY_, ts_.pp);
  }

  // Folds the prepared terms in example order and ends the iteration's line.
  // Reads nothing that prepareStep writes, so it may run beside it.
  Util::InfoResult finishInfo() const {
    const bool has_dev = count(dvX_) > 0, has_test = count(tsX_) > 0;
    const double pp = Kind::ppFold(trX_.weight, tr_.pp);
    const double dev_err = Kind::errFold(dvX_.weight, dv_.err);
    const double test_err = quiet_ ? 0.0 : Kind::errFold(tsX_.weight, ts_.err);
    Util::print_info_items(quiet_,
                           {pp, [&] { return Kind::errFold(trX_.weight, tr_.err); }, has_dev,
                            [&] { return Kind::ppFold(dvX_.weight, dv_.pp); }, dev_err, has_test,
                            [&] { return Kind::ppFold(tsX_.weight, ts_.pp); }, test_err});
    if (!quiet_) {
      if constexpr (!Binomial) {
        if (has_test) {
          PRFScores prf = computePRF(tsY_, tss_);
          std::fprintf(stderr, "\t(%g %g %g)", prf.precision, prf.recall, prf.f1);
        }
      }
      std::fputs("\n", stderr);
      std::fflush(stderr);
    }
    return {pp, dev_err, test_err};
  }

  // Iterations from 1 until maxi or until the training pp value changes by
  // no more than dpp; returns the dev error of the last one. With threads to
  // spare, the serial folds of an iteration's evaluation run beside the
  // first half of the next iteration, which is undone if training stops.
  double iter(double lambda) {
    // The folds take a core of their own (train leaves one when the threads
    // would fill the machine).
    const bool overlap = Util::num_threads() > 1 && Util::num_threads() < Util::num_cores();
    double prev_pp = 0.0;
    auto stops = [&](int64_t it, double pp) { return it > 1 && !(std::fabs(prev_pp - pp) > dpp_); };
    std::optional<Util::SideThread> side;
    bool pending = false;
    Util::InfoResult side_info{};
    for (int64_t it = 1;; ++it) {
      if (!pending && !quiet_) Util::printIter(it, maxi_);
      const double alpha = prepareStep(lambda);
      if (pending) {
        side->wait();
        pending = false;
        if (stops(it - 1, side_info.pp)) {
          undoStep();
          return side_info.dev_err;
        }
        prev_pp = side_info.pp;
        if (!quiet_) Util::printIter(it, maxi_);
      }
      const double dw = takeStep(alpha);
      if (!quiet_) Util::printDW(dw);
      prepareInfo();
      if (overlap && it < maxi_) {
        if (!side) side.emplace();
        side->start([this, &side_info] { side_info = finishInfo(); });
        pending = true;
        continue;
      }
      const Util::InfoResult info = finishInfo();
      if (it >= maxi_ || stops(it, info.pp)) return info.dev_err;
      prev_pp = info.pp;
    }
  }

  bool quiet_;
  bool bias_;  // whether slot 0 is the bias weight every score adds
  int64_t maxi_;
  double dpp_;
  const DataSet& trX_;
  const Arry<Label>& trY_;
  const DataSet& dvX_;
  const Arry<Label>& dvY_;
  const DataSet& tsX_;
  const Arry<Label>& tsY_;
  bool has_mean_ = false;
  FloatVec mean_;                 // D slots, 0 beyond the given vector
  FloatVec w_, pg_, d_, g_, ss_;  // D slots
  FloatVec prev_d_;               // d before the prepared step
  double dd_ = 0.0;               // |d|^2 of the prepared step
  Terms tr_, dv_, ts_;
  FloatVec trs_, dvs_, tss_;  // one score per example
  FloatVec dx_;               // d·x_i of the training examples
  std::vector<double> coef_;  // gradient coefficient of each training example
  FloatVec coef_f_;           // the same as the kernels round it
  std::vector<double> qt_;    // curvature term of each training example
  std::optional<Data::FeatureBlocks> fb_;
  std::optional<Data::FeatureBlocks> dev_fb_, test_fb_;
  BlockDots train_dots_, dev_dots_, test_dots_;  // empty: d·x from the examples
};

template <bool Binomial, class L>
FloatVec train(const Options& o, const DataSets<L>& d, const std::optional<Weights>& mean,
               const std::optional<Weights>& init) {
  if (o.lastweight) vorel::fail("lastweight not yet implemented for binary problems");
  const FloatVec* init_vec = vector_of(init, "init");
  const FloatVec* mean_vec = vector_of(mean, "mean");
  // Threads that fill the machine leave one of them to the evaluation folds,
  // which run beside each iteration's loops.
  const int threads = Util::num_threads();
  Util::ThreadLimit team(threads > 2 && threads >= Util::num_cores() ? threads - 1 : threads);
  Trainer<Binomial> t(o, d, mean_vec, init_vec);
  return t.run(o.tune, o.lambda);
}

}  // namespace

FloatVec compute(const Options& o, const DataSets<int32_t>& d, const std::optional<Weights>& mean,
                 const std::optional<Weights>& init) {
  return train<false>(o, d, mean, init);
}

FloatVec computeBinomial(const Options& o, const DataSets<double>& d,
                         const std::optional<Weights>& mean, const std::optional<Weights>& init) {
  return train<true>(o, d, mean, init);
}

}  // namespace Cg
