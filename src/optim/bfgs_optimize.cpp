// The entry of the multiclass and density trainer: weights, score tables,
// initial model, and the prior-tuning loop.
#include <cstdio>

#include "optim/bfgs_internal.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_tune.hpp"

namespace Bfgs {

namespace {

// Entry c of row j of a class matrix, 0 where the matrix has none.
inline double mat_at(const std::vector<std::vector<double>>& m, int64_t j, int c) {
  if (j < 0 || j >= static_cast<int64_t>(m.size())) return 0.0;
  const auto& row = m[j];
  return static_cast<size_t>(c) < row.size() ? row[c] : 0.0;
}

// Sum of v * m[id][col] over the features, v = 1.0 past the stored values.
inline double mat_dot(const std::vector<std::vector<double>>& m, std::span<const int32_t> ids,
                      std::span<const float> vals, int col) {
  double t = 0.0;
  for (size_t k = 0; k < ids.size(); ++k) {
    double v = k < vals.size() ? static_cast<double>(vals[k]) : 1.0;
    t += v * mat_at(m, ids[k], col);
  }
  return t;
}

void seed_scores(int K, bool bias, const DataSet& d, const std::vector<std::vector<double>>& m,
                 ClassScores& S) {
  const int64_t n = S.length();
  for (int64_t i = 0; i < n; ++i) {
    auto s = S[i];
    if (d.implicit) {
      auto ids = d.ids[i];
      auto vals = d.bernoulli ? Util::empty_ba : Util::or_empty(d.values, i);
      for (int c = 0; c < K; ++c) s[c] = (bias ? mat_at(m, 0, c) : 0.0) + mat_dot(m, ids, vals, c);
    } else {
      // The explicit layout holds one column of weights shared by all
      // classes, so every class is scored against column 0: the scores then
      // agree with the weights the run starts from.
      auto lists = d.class_ids[i];
      const int kk = std::min<int>(K, static_cast<int>(lists.size()));
      for (int c = 0; c < kk; ++c) {
        auto vals = d.bernoulli ? Util::empty_ba : Util::or_empty2(d.class_values, i, c);
        s[c] = mat_dot(m, lists[c], vals, 0);
      }
    }
  }
}

void seed_weights(const DataSet& train, int K, int F, const std::vector<std::vector<double>>& m,
                  FloatVec& w) {
  const int64_t len = static_cast<int64_t>(w.size());
  const int64_t rows = std::min<int64_t>(static_cast<int64_t>(m.size()), F);
  const int cols = train.implicit ? K : 1;
  for (int64_t j = 0; j < rows; ++j) {
    const int kk = std::min<int>(cols, static_cast<int>(m[j].size()));
    for (int c = 0; c < kk; ++c) {
      int64_t k = static_cast<int64_t>(c) * F + j;
      if (k < len) w[k] = static_cast<float>(m[j][c]);
    }
  }
}

}  // namespace

OptimizeResult optimize(const Options& o, const DataSets<Label>& d,
                        const std::optional<SamplerSpec>& sampler,
                        const std::optional<Weights>& means, const std::optional<Weights>& init) {
  const DataSet& trainX = d.trX;
  const DataSet& devX = d.dvX;
  const DataSet& testX = d.tsX;
  const int K = trainX.num_classes;
  const int F = trainX.num_features;
  const int64_t len = Data::dat_F(trainX);
  {
    // What a run surely holds: six weight-sized vectors and two score rows
    // per training example, one per dev and test example. One stray label
    // can make this far larger than the machine.
    const double rows = 2.0 * static_cast<double>(Data::dat_N(trainX)) +
                        static_cast<double>(Data::dat_N(devX) + Data::dat_N(testX));
    Data::check_class_tables(K, 6.0 * 4.0 * static_cast<double>(len) + 8.0 * K * rows);
  }
  FloatVec w(static_cast<size_t>(len), 0.0f);
  ClassScores trs(Data::dat_N(trainX), K);
  ClassScores dvs(Data::dat_N(devX), K);
  ClassScores tss(Data::dat_N(testX), K);
  if (init) {
    if (!init->is_mat) vorel::fail("optimize: initial weights must be a class matrix");
    seed_weights(trainX, K, F, init->mat, w);
    seed_scores(K, o.bias, trainX, init->mat, trs);
    seed_scores(K, o.bias, devX, init->mat, dvs);
    seed_scores(K, o.bias, testX, init->mat, tss);
  }
  Options run_o = o;
  if (Data::dat_N(devX) == 0) run_o.lastweight = true;
  run_o.return_scores = false;

  auto run = [&](double lam) {
    run_o.lambda = lam;
    return optimize_bfgs(run_o, d, w, {trs, dvs, tss}, sampler, means);
  };
  auto finish = [&](OptimizeResult res) {
    if (o.return_scores) res.scores = std::move(trs);
    return res;
  };

  if (!o.tune) return finish(run(o.lambda));

  // A run at a precision whose half is 0 is the last one.
  auto [best, err] = Util::halve_lambda(
      o.lambda, w, [&](double lam) { return run(lam).dev_err; },
      [](double e, double lam) { return !(e > 0.0) || !(0.5 * lam > 0.0); });
  OptimizeResult out;
  out.weights = std::move(best);
  out.dev_err = err;
  return finish(std::move(out));
}

}  // namespace Bfgs
