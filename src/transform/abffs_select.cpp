// The selection driver: set-up, the outer iterations (train, propose, fit,
// add greedily, keep the best on dev, warm start) and the mapping back to
// feature ids. Every line it writes goes to standard error whatever -quiet
// says; quiet reaches the trainer only.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "transform/abffs.hpp"
#include "util/fastdot.hpp"
#include "util/util_parallel.hpp"
#include "util/util_vocab.hpp"

namespace Abffs {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class Selection {
 public:
  Selection(const Options& o, const DataSets<Label>& d,
            const std::optional<Bfgs::SamplerSpec>& sampler, const std::optional<Weights>& mean,
            const std::optional<Weights>& init)
      : lambda_(o.lambda),
        trainX_(d.trX),
        trainY_(d.trY),
        devX_(d.dvX),
        devY_(d.dvY),
        testX_(d.tsX),
        testY_(d.tsY),
        sampler_(sampler),
        mean_(mean),
        n_(o.batch),
        N_(Data::dat_N(d.trX)),
        K_(d.trX.num_classes),
        F_(d.trX.num_features),
        examples_(d.trX.ids),
        active_(F_) {
    // Every fit keeps the best weights on dev and returns its training scores.
    bfgs_.quiet = o.quiet;
    bfgs_.bias = o.bias;
    bfgs_.maxi = o.maxi;
    bfgs_.tune = o.tune;
    bfgs_.lambda = o.lambda;
    bfgs_.dpp = o.dpp;
    bfgs_.memory = o.memory;
    bfgs_.return_scores = true;
    labels_.resize(static_cast<size_t>(N_));
    for (int64_t i = 0; i < N_; ++i) {
      const int32_t l = Data::lab(trainY_[i]);
      if (l < 0 || l >= K_) throw vorel::InvalidArgument("index out of bounds");
      labels_[static_cast<size_t>(i)] = l;
    }
    candidate_weights_.assign(static_cast<size_t>(Data::dat_F(d.trX)), 0.0f);
    if (init) start_from(*init);
  }

  FloatVec run() {
    for (int it = 1;; ++it)
      if (!run_iter(it)) break;
    return map_back();
  }

 private:
  // Rows of an -init matrix that carry weight become active in row order;
  // rows at F or beyond name no feature of this run and stay inactive.
  void start_from(const Weights& init) {
    if (!init.is_mat) vorel::fail("abffs_selection: initial weights must be a class matrix");
    const auto& m = init.mat;
    const int64_t rows = std::min<int64_t>(static_cast<int64_t>(m.size()), F_);
    for (int64_t i = 1; i < rows; ++i) {
      const int kk = std::min<int>(K_, static_cast<int>(m[i].size()));
      for (int c = 0; c < kk; ++c)
        if (Util::fabs(m[i][c]) > 1e-10) {
          active_.add(static_cast<int32_t>(i));
          break;
        }
    }
    Weights start{
        true,
        {},
        std::vector<std::vector<double>>(static_cast<size_t>(active_.size()),
                                         std::vector<double>(static_cast<size_t>(K_), 0.0))};
    for (int32_t f : active_.features()) {
      if (static_cast<size_t>(f) >= m.size()) continue;
      const int kk = std::min<int>(K_, static_cast<int>(m[f].size()));
      for (int c = 0; c < kk; ++c) start.mat[active_.find(f)][c] = m[f][c];
    }
    start_matrix_ = std::move(start);
  }

  // One outer iteration; false when the selection stops.
  bool run_iter(int it) {
    IterationStats st;
    st.it = it;
    st.active = active_.size();
    auto t0 = Clock::now();
    Bfgs::OptimizeResult res = train();
    st.train_s = seconds_since(t0);

    t0 = Clock::now();
    if (!res.scores) vorel::fail("from_some: None");
    Iteration t(std::move(*res.scores), N_);
    examine(t, res.weights);
    st.candidates = t.szProposed;
    st.propose_s = seconds_since(t0);

    t0 = Clock::now();
    const Frozen m{lambda_, &examples_, labels_, &t.scores, t.log_norms};
    const double beta0 = compute_likelihood(m, t.log_prior, t.errors, std::nullopt, false);
    std::fprintf(stderr, "szProposed=%d", t.szProposed);
    fit_pass(t, m);
    std::fprintf(stderr, "\nbeta0 = %g\n", beta0);
    std::fflush(stderr);
    st.fit_s = seconds_since(t0);

    t0 = Clock::now();
    Table2<float> added;
    const int numAdded = add_greedily(t, m, beta0, added);
    std::fprintf(stderr, "%d added (total=%d)\n", numAdded, active_.size());
    st.added = numAdded;
    st.score_s = seconds_since(t0);
    if (on_iteration) on_iteration(st);

    if (best_error_ >= res.dev_err) {
      best_error_ = res.dev_err;
      best_weights_ = res.weights;
    }
    if (numAdded == 0 || it > 1000) {
      last_weights_ = std::move(res.weights);
      return false;
    }
    warm_start(res.weights, st.active, added);
    return true;
  }

  // What one iteration derives from its trained model.
  struct Iteration {
    Bfgs::ClassScores scores;  // patched in place as candidates are added
    std::vector<double> log_norms;
    double log_prior = 0.0;
    ErrorSet errors;
    std::vector<double> example_loglik;
    Table2<int32_t> proposals;  // (class, feature) -> candidate index
    int32_t szProposed = 0;
    std::vector<double> curvature;
    std::vector<double> fit_value;
    Iteration(Bfgs::ClassScores s, int64_t n)
        : scores(std::move(s)),
          log_norms(static_cast<size_t>(n)),
          errors(n),
          example_loglik(static_cast<size_t>(n), 0.0) {}
  };

  Bfgs::OptimizeResult train() {
    Projection ptrain = applyActive(active_, trainX_);
    Projection pdev = applyActive(active_, devX_);
    Projection ptest = applyActive(active_, testX_);
    return Bfgs::optimize(bfgs_, {ptrain.set, trainY_, pdev.set, devY_, ptest.set, testY_},
                          sampler_, mean_, start_matrix_);
  }

  // Normalisers, prior, the misclassified examples and their proposals.
  void examine(Iteration& t, const FloatVec& w) {
    for (int64_t i = 0; i < N_; ++i)
      t.log_norms[static_cast<size_t>(i)] = Util::addLogArray(t.scores[i]);
    t.log_prior = -(lambda_ / 2) * Fastdot::c_mult_dense_dense(w, w);
    const auto propose = [&](int32_t c, int32_t f) {
      if (!t.proposals.contains(c, f)) t.proposals.add(c, f, t.szProposed++);
    };
    for (int64_t i = 0; i < N_; ++i) {
      auto s = t.scores[i];
      int32_t p = 0;
      double z = Util::log_zero;
      for (int c = 0; c < K_; ++c) {
        if (s[c] > s[p]) p = c;
        z = Util::addLog(z, s[c]);
      }
      const int32_t y = labels_[static_cast<size_t>(i)];
      if (p == y) continue;
      t.errors.add(i);
      t.example_loglik[static_cast<size_t>(i)] = s[y] - z;
      for (int32_t f : trainX_.ids[i]) {
        if (active_.contains(f) || f >= F_) continue;
        propose(y, f);
        propose(p, f);
      }
    }
    t.szProposed = find_max_prop_count(t.proposals, examples_);
    t.curvature.assign(static_cast<size_t>(t.szProposed), 0.0);
    t.fit_value.assign(static_cast<size_t>(t.szProposed), 0.0);
  }

  // A fit reads the frozen model and writes its own candidate's slots only,
  // so a batch of fits runs on the threads; the dots follow each batch in
  // table order.
  void fit_pass(Iteration& t, const Frozen& m) {
    double loglik_sum = 0.0;
    for (double v : t.example_loglik) loglik_sum = v + loglik_sum;
    std::vector<std::array<int32_t, 3>> order;  // (y, g, k) in table order
    t.proposals.each([&](int32_t y, int32_t g, int32_t k) { order.push_back({y, g, k}); });
    const int64_t P = static_cast<int64_t>(order.size());
    constexpr int64_t kBatch = 1000;
    for (int64_t lo = 0; lo < P; lo += kBatch) {
      const int64_t hi = std::min(P, lo + kBatch);
      Util::parallel_ranges(hi - lo, 1, [&](int64_t a, int64_t b) {
        for (int64_t q = lo + a; q < lo + b; ++q) {
          const auto [y, g, k] = order[static_cast<size_t>(q)];
          float& cw = candidate_weights_[static_cast<size_t>(y) * F_ + g];
          const CandidateFit fit = optimize_single_param(m, t.example_loglik, loglik_sum, g, y, cw);
          cw = static_cast<float>(fit.w);
          t.curvature[k] = fit.H;
          t.fit_value[k] = fit.v + t.log_prior;
        }
      });
      for (int64_t q = lo; q < hi; ++q)
        if (order[static_cast<size_t>(q)][2] % 100 == 0) {
          std::fputs(".", stderr);
          std::fflush(stderr);
        }
    }
  }

  // The best candidate of a scoring pass over the inactive features.
  template <class Likelihood>
  std::optional<Best> score_pass(const Iteration& t, Likelihood&& ll) const {
    std::optional<Best> best;
    t.proposals.each([&](int32_t y, int32_t g, int32_t k) {
      // A feature added for another class in this iteration is active now.
      if (active_.contains(g)) return;
      keep_best(best, {bayes_score(t.curvature[k], ll(k)), y, g});
    });
    return best;
  }

  // Adds the best candidates one at a time while each beats the last;
  // returns how many were added.
  int add_greedily(Iteration& t, const Frozen& m, double beta0, Table2<float>& added) {
    int numAdded = 0;
    double threshold = beta0;
    std::optional<WhatIfFold> whatif;
    for (bool first_pass = true;; first_pass = false) {
      std::optional<Best> best;
      if (first_pass) {
        best = score_pass(t, [&](int32_t k) { return t.fit_value[k]; });
      } else {
        if (!whatif) whatif.emplace(m, t.errors, candidates(t));
        whatif->fold(t.errors, t.log_prior);
        best = score_pass(t, [&](int32_t k) { return whatif->likelihood(k); });
      }
      if (!best) {
        std::fputs("--> bestBeta = None\n", stderr);
        break;
      }
      if (!(best->score > threshold)) {
        std::fprintf(stderr, "--> betaG=%g < beta0=%g\n", best->score, threshold);
        break;
      }
      const int32_t y = best->y, g = best->g;
      const float wv = candidate_weights_[static_cast<size_t>(y) * F_ + g];
      // The name goes out whole: a data line may put NUL bytes into it.
      const std::string name = Util::get_vocab_str(g);
      std::fprintf(stderr, "Adding (y=%d,g=", y);
      std::fwrite(name.data(), 1, name.size(), stderr);
      std::fprintf(stderr, "), betaG=%g, ", best->score);
      std::fflush(stderr);
      active_.add(g);
      added.add(y, g, wv);
      t.proposals.remove(y, g);
      threshold = best->score;
      t.log_prior = t.log_prior - (lambda_ / 2) * wv * wv;
      const Candidate c{y, g, wv};
      compute_likelihood(m, t.log_prior, t.errors, c, true);
      ++numAdded;
      bool done = false;
      if (t.errors.empty()) {
        std::fputs("--> |erroneous| = 0\n", stderr);
        done = true;
      }
      if (numAdded >= n_) {
        std::fputs("--> numAdded >= _S\n", stderr);
        done = true;
      }
      if (done) break;
    }
    return numAdded;
  }

  // Every proposal by candidate index, with its fitted weight.
  std::vector<Candidate> candidates(const Iteration& t) const {
    std::vector<Candidate> cands(static_cast<size_t>(t.szProposed));
    t.proposals.each([&](int32_t y, int32_t g, int32_t k) {
      cands[k] = {y, g, candidate_weights_[static_cast<size_t>(y) * F_ + g]};
    });
    return cands;
  }

  // The next training starts from this one's weights (compact indices below
  // S) and the weights just added, 0 for an added feature's other classes.
  void warm_start(const FloatVec& w, int32_t S, const Table2<float>& added) {
    Weights start{
        true,
        {},
        std::vector<std::vector<double>>(static_cast<size_t>(active_.size()),
                                         std::vector<double>(static_cast<size_t>(K_), 0.0))};
    for (int c = 0; c < K_; ++c)
      for (int32_t i = 0; i < S; ++i) start.mat[i][c] = w[static_cast<size_t>(c) * F_ + i];
    added.each([&](int32_t y, int32_t g, float wv) { start.mat[active_.find(g)][y] = wv; });
    start_matrix_ = std::move(start);
  }

  // Class-major weights over feature ids. When no iteration was kept (every
  // dev error undefined) the last iteration's weights are returned.
  FloatVec map_back() const {
    const FloatVec& r = best_weights_.empty() ? last_weights_ : best_weights_;
    FloatVec out(static_cast<size_t>(Data::dat_F(trainX_)), 0.0f);
    const auto feats = active_.features();
    for (int32_t i = 0; i < static_cast<int32_t>(feats.size()); ++i)
      for (int c = 0; c < K_; ++c) {
        const size_t from = static_cast<size_t>(c) * F_ + i;
        if (from < r.size()) out[static_cast<size_t>(c) * F_ + feats[i]] = r[from];
      }
    return out;
  }

  Bfgs::Options bfgs_;
  const double lambda_;
  const DataSet& trainX_;
  const Bfgs::Labels& trainY_;
  const DataSet& devX_;
  const Bfgs::Labels& devY_;
  const DataSet& testX_;
  const Bfgs::Labels& testY_;
  const std::optional<Bfgs::SamplerSpec>& sampler_;
  const std::optional<Weights>& mean_;
  const int n_;
  const int64_t N_;
  const int K_;
  const int F_;
  std::vector<int32_t> labels_;
  FeatureExamples examples_;
  ActiveMap active_;
  FloatVec candidate_weights_;
  std::optional<Weights> start_matrix_;
  FloatVec best_weights_;
  double best_error_ = 1.0;
  FloatVec last_weights_;
};

}  // namespace

int32_t find_max_prop_count(Table2<int32_t>& proposals, const FeatureExamples& fe) {
  const int32_t size = static_cast<int32_t>(proposals.size());
  if (size <= max_proposals) return size;
  int64_t maxCount = 0;
  proposals.each([&](int32_t, int32_t f, int32_t) { maxCount = std::max(maxCount, fe.count(f)); });
  // hist[t]: the proposals whose feature occurs t times or more.
  std::vector<int64_t> hist(static_cast<size_t>(maxCount) + 1, 0);
  proposals.each([&](int32_t, int32_t f, int32_t) { ++hist[static_cast<size_t>(fe.count(f))]; });
  for (int64_t t = maxCount - 1; t >= 0; --t) hist[t] += hist[t + 1];
  int64_t thr = 0;
  for (int64_t t = 0; t <= maxCount; ++t)
    if (hist[t] < max_proposals) {
      thr = t;
      break;
    }
  Table2<int32_t> kept;
  int32_t k = 0;
  proposals.each([&](int32_t c, int32_t f, int32_t) {
    if (fe.count(f) > thr) kept.add(c, f, k++);
  });
  proposals = std::move(kept);
  std::fprintf(stderr, "Whittled down to %d features...\n", k);
  return k;
}

FloatVec abffs_selection(const Options& o, const DataSets<Label>& d,
                         const std::optional<Bfgs::SamplerSpec>& sampler,
                         const std::optional<Weights>& mean, const std::optional<Weights>& init) {
  Selection sel(o, d, sampler, mean, init);
  return sel.run();
}

}  // namespace Abffs
