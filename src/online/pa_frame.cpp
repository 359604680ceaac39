// The online frame: example access, the shuffle, the two-class and class-block
// epochs with their rescoring, progress lines and keep-best.
#include "online/pa_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "optim/cg.hpp"
#include "util/util_parallel.hpp"

namespace Pa {

// Examples per piece of a rescoring loop spread over the threads.
constexpr int64_t kRescoreGrain = 512;

// ---- example access and helpers ----

Feats example_feats(const DataSet& d, int64_t i) {
  if (d.implicit) return Feats{d.ids.get(i), Util::or_empty(d.values, i), 0};
  auto lists = d.class_ids.get(i);
  // An explicit example without any class list scores as an empty one instead of reading lists[0].
  if (lists.empty()) return Feats{};
  return Feats{lists[0], Util::or_empty2(d.class_values, i, 0), 0};
}

// Starting from 0 means that an empty list, or one of negative ids alone, yields 0.
int64_t findMaxFeature2(IndexView ids) {
  int64_t m = 0;
  for (int32_t id : ids) m = std::max<int64_t>(m, id);
  return m;
}

int64_t findMaxFeature(const DataSet& trainX) {
  // Starting from 1 gives the vectors at least two slots, even for an empty training set. The
  // two-class code reads and writes slot 0 without a check and relies on this.
  int64_t m = 1;
  const int64_t n = Data::dat_N(trainX);
  for (int64_t i = 0; i < n; ++i) m = std::max(m, findMaxFeature2(example_feats(trainX, i).ids));
  return m;
}

std::pair<FloatVec, FloatVec> initializeVectors(const DataSet& trainX) {
  // Ids index the vectors directly, so the length is the largest id plus one: ids up to 7 need 8
  // slots.
  const size_t D = static_cast<size_t>(findMaxFeature(trainX) + 1);
  return {FloatVec(D, 0.0f), FloatVec(D, 0.0f)};
}

void permute(Arry<int64_t>& order) {
  const int64_t n = order.length();
  for (int64_t i = 0; i < n; ++i) {
    // Positions before i are final, and the swap keeps every example index in the array exactly
    // once, so an epoch visits each example once.
    const int64_t r = i + Util::rand_int(n - i);
    std::swap(order.at(i), order.at(r));
  }
}

float squared_norm(bool bern, const Feats& f) {
  float n = 0.0f;
  for (size_t j = 0; j < f.ids.size(); ++j) {
    // A missing value counts 1.0, so three ids without values give 3, while the values 3 and 4
    // give 9 and then 25.
    const double v = bern || j >= f.vals.size() ? 1.0 : static_cast<double>(f.vals[j]);
    n = static_cast<float>(static_cast<double>(n) + v * v);
  }
  return n;
}

double unsigned_nan(double x) { return std::isnan(x) ? std::fabs(x) : x; }

void check_mean_kind(const std::optional<Weights>& mean, bool want_mat) {
  // The trainers read either the vector or the matrix of the model depending on their own kind, so
  // a mismatch has to stop the run before one of them is used. Having no model at all passes.
  if (!mean || mean->is_mat == want_mat) return;
  vorel::fail(want_mat ? "the -mean model must have one weight per feature and class"
                       : "the -mean model must have one weight per feature");
}

namespace {

Arry<int64_t> identity_order(int64_t n) {
  return Arry<int64_t>::init(n, [](int64_t i) { return i; });
}

bool has_examples(const DataSet& d) { return Data::dat_N(d) > 0; }

void print_final(double dev, double test) {
  std::fprintf(stderr, "final dev error=%g test error=%g\n", unsigned_nan(dev), unsigned_nan(test));
  std::fflush(stderr);
}

}  // namespace

// ---- two-class frame ----

namespace {

// dot(w) and dot(u) of one example in one pass: the two float32 sums of the
// kernels, side by side.
template <bool Bern>
void dot2_impl(std::span<const float> w, std::span<const float> u, const Feats& f, double& a,
               double& b) {
  // The shorter length bounds both vectors, so one index check per feature covers the two reads.
  const size_t len = std::min(w.size(), u.size());
  const size_t n = f.ids.size();
  const size_t m = Bern ? 0 : std::min(f.vals.size(), n);
  float sa = 0.0f, sb = 0.0f;
  for (size_t j = 0; j < n; ++j) {
    const int64_t k = f.ids[j] + f.off;
    // The cast turns a negative index into a huge unsigned number, so this one comparison drops
    // ids below 0 as well as ids past the end. Dev and test examples can hold features that the
    // training set, which sized the vectors, never had.
    if (static_cast<uint64_t>(k) >= len) continue;
    if (Bern || j >= m) {
      sa += w[k];
      sb += u[k];
    } else {
      sa += w[k] * f.vals[j];
      sb += u[k] * f.vals[j];
    }
  }
  a = static_cast<double>(sa);
  b = static_cast<double>(sb);
}

template <bool Bern>
void add2_impl(std::span<float> v, std::span<float> v2, const Feats& f, double s, double s2) {
  // The steps are narrowed before the loop, and the same index check as in dot2_impl applies: a
  // feature that adds nothing to a score is not moved either.
  const float x = static_cast<float>(s), x2 = static_cast<float>(s2);
  const size_t len = std::min(v.size(), v2.size());
  const size_t n = f.ids.size();
  const size_t m = Bern ? 0 : std::min(f.vals.size(), n);
  for (size_t j = 0; j < n; ++j) {
    const int64_t k = f.ids[j] + f.off;
    if (static_cast<uint64_t>(k) >= len) continue;
    if (Bern || j >= m) {
      v[k] = v[k] + x;
      v2[k] = v2[k] + x2;
    } else {
      v[k] = (f.vals[j] * x) + v[k];
      v2[k] = (f.vals[j] * x2) + v2[k];
    }
  }
}

void dot2(bool bern, std::span<const float> w, std::span<const float> u, const Feats& f, double& a,
          double& b) {
  if (bern)
    dot2_impl<true>(w, u, f, a, b);
  else
    dot2_impl<false>(w, u, f, a, b);
}

}  // namespace

void add2(bool bern, std::span<float> v, std::span<float> v2, const Feats& f, double s, double s2) {
  if (bern)
    add2_impl<true>(v, v2, f, s, s2);
  else
    add2_impl<false>(v, v2, f, s, s2);
}

double this_dotExample(const FloatVec& m, bool unit_bias, const DataSet& d, int64_t i) {
  // This sum runs in double throughout, unlike the float32 sums over the trained weights. An empty
  // model has no slot 0 to read.
  double s = unit_bias && !m.empty() ? static_cast<double>(m[0]) : 0.0;
  const Feats f = example_feats(d, i);
  for (size_t j = 0; j < f.ids.size(); ++j) {
    const int32_t id = f.ids[j];
    // Features the model does not know add nothing, so it may be shorter than the vectors being
    // trained.
    if (id < 0 || static_cast<size_t>(id) >= m.size()) continue;
    const double v = d.bernoulli || j >= f.vals.size() ? 1.0 : static_cast<double>(f.vals[j]);
    s += static_cast<double>(m[id]) * v;
  }
  return s;
}

// out must already hold one entry per example of d. The cached scores are indexed by training
// example, so they may be passed for the training set alone; the other sets get a null pointer and
// have the model's score computed here.
void compute_wtx(const DataSet& d, const Averaged& avg, bool cg_bias, bool unit_bias,
                 const FloatVec* mean, const std::vector<double>* cached, FloatVec& out) {
  const std::span<const float> w = avg.w, u = avg.u;
  const double c = avg.c;
  // Every example writes only its own score.
  Util::parallel_ranges(Data::dat_N(d), kRescoreGrain, [&](int64_t lo, int64_t hi) {
    for (int64_t i = lo; i < hi; ++i) {
      const Feats f = example_feats(d, i);
      double a, b;
      dot2(d.bernoulli, w, u, f, a, b);
      if (cg_bias) {
        a += static_cast<double>(w[0]);
        b += static_cast<double>(u[0]);
      }
      // Subtracting b / c turns the current score into that of the averaged weights. If a weight
      // moves from 0 to 2 while the counter is 1, u holds 2; once the counter is 3, the result is
      // 2 - 2/3 = 4/3, the mean of 0, 2 and 2.
      double s = a - b / c;
      if (mean) s += cached ? (*cached)[i] : this_dotExample(*mean, unit_bias, d, i);
      out[i] = static_cast<float>(s);
    }
  });
}

BinaryFrame::BinaryFrame(const Options& s, const DataSets<int32_t>& d,
                         const std::optional<Weights>& mean)
    : unit_bias_(s.bias), s_(s), d_(d) {
  // This has to come before the model's vector is used below, since a matrix model is not read
  // through vec.
  check_mean_kind(mean, false);
  std::tie(w_, u_) = initializeVectors(d.trX);
  const int64_t n = Data::dat_N(d.trX);
  order_ = identity_order(n);
  if (mean) {
    // The frame keeps a pointer and not a copy, so the caller's model must outlive it.
    mean_ = &mean->vec;
    // The model does not change during training, so its score of every training example is
    // computed once and reused by each step and each rescoring.
    mean_scores_.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) mean_scores_[i] = this_dotExample(*mean_, unit_bias_, d.trX, i);
  }
  trs_.assign(static_cast<size_t>(n), 0.0f);
  dvs_.assign(static_cast<size_t>(Data::dat_N(d.dvX)), 0.0f);
  tss_.assign(static_cast<size_t>(Data::dat_N(d.tsX)), 0.0f);
  best_w_.assign(w_.size(), 0.0f);
}

double BinaryFrame::raw_score(int64_t i, const Feats& f) const {
  // This is the score under the current weights, not the averaged ones: the steps correct mistakes
  // of the weights they are about to move. The mean scores are indexed by example, not by the
  // position in the shuffled order.
  double s = dot(d_.trX.bernoulli, w_, f);
  if (s_.cg_bias) s += static_cast<double>(w_[0]);
  if (mean_) s += mean_scores_[i];
  return s;
}

void BinaryFrame::begin_epoch(int64_t it) {
  if (!s_.quiet) Util::printIter(it, s_.maxi);
  // The shuffle starts from the order the previous epoch left, not from the identity.
  permute(order_);
}

bool BinaryFrame::end_epoch(int64_t it, int64_t errors) {
  // The counter is taken after the last example of the epoch. It starts at 1 and never falls, so
  // the division by it is defined even if no example was seen.
  const Averaged avg{w_, u_, c_};
  compute_wtx(d_.trX, avg, s_.cg_bias, unit_bias_, mean_, mean_ ? &mean_scores_ : nullptr, trs_);
  compute_wtx(d_.dvX, avg, s_.cg_bias, unit_bias_, mean_, nullptr, dvs_);
  compute_wtx(d_.tsX, avg, s_.cg_bias, unit_bias_, mean_, nullptr, tss_);
  if (!s_.quiet) Util::printDW(static_cast<double>(errors));

  using Eval = Util::EvalFn<FloatVec, FloatVec, Arry<int32_t>>;
  // The two functions capture nothing, so one static copy can serve every frame and every epoch.
  static const Eval pp = [](const FloatVec& c, const FloatVec& s, const Arry<int32_t>& y) {
    return Cg::computePerplexity(c, s, y);
  };
  static const Eval err = [](const FloatVec& c, const FloatVec& s, const Arry<int32_t>& y) {
    return Cg::computeError(c, s, y);
  };
  const Util::InfoResult info = Util::print_info<FloatVec, FloatVec, Arry<int32_t>>(
      s_.quiet, pp, err, {d_.trX.weight, trs_, d_.trY},
      {d_.dvX.weight, dvs_, d_.dvY, has_examples(d_.dvX)},
      {d_.tsX.weight, tss_, d_.tsY, has_examples(d_.tsX)});
  // The offer comes before the stopping test, so the last epoch can still win and the final line
  // reports it.
  keep_best(info.dev_err, info.test_err);
  if (!s_.quiet) {
    const Cg::PRFScores prf = Cg::computePRF(d_.tsY, tss_);
    std::fprintf(stderr, "\t(%g %g %g)\n", prf.precision, prf.recall, prf.f1);
    std::fflush(stderr);
  }
  // errors counts the steps taken under the changing weights during the epoch, not the errors of
  // the averaged weights printed above. The test runs after a full epoch, so at least one is
  // trained even when maxi is 0.
  if (it < s_.maxi && errors > 0) return false;
  if (!s_.quiet) print_final(best_.dev(), best_.test());
  // Returning true makes run move best_w_ out, so a frame is good for a single run.
  return true;
}

void BinaryFrame::keep_best(double dev_err, double test_err) {
  // When the offer is declined, best_w_ keeps the weights of an earlier epoch. Without dev
  // examples there is no dev error to compare, so the flag is set as it is for lastweight.
  if (!best_.offer(dev_err, test_err, s_.lastweight || !has_examples(d_.dvX))) return;
  const size_t D = w_.size();
  // Slots past the end of a shorter model receive the averaged weight alone.
  const size_t m = mean_ ? std::min(D, mean_->size()) : 0;
  for (size_t k = 0; k < D; ++k) {
    // The average is formed from w and u as they are now. It has to be stored at once, because the
    // next epoch goes on changing both.
    double v = static_cast<double>(w_[k]) - static_cast<double>(u_[k]) / c_;
    if (k < m) v += static_cast<double>((*mean_)[k]);
    best_w_[k] = static_cast<float>(v);
  }
}

// ---- class-block frame ----

void this_dot_implicit(const Blocks& b, const std::vector<std::vector<double>>& m, const DataSet& d,
                       int64_t i, std::span<double> out) {
  // The model's matrix is indexed by feature first and class second, with the bias entries in row
  // 0.
  const size_t K = static_cast<size_t>(b.K);
  const bool has_bias_row = b.unit_bias && !m.empty();
  if (b.implicit) {
    // out is overwritten here before anything is added, so callers can reuse one buffer. A class
    // that row 0 does not cover starts from 0.
    for (size_t c = 0; c < K; ++c) out[c] = has_bias_row && c < m[0].size() ? m[0][c] : 0.0;
    const Feats f{d.ids.get(i), Util::or_empty(d.values, i), 0};
    for (size_t j = 0; j < f.ids.size(); ++j) {
      const int32_t id = f.ids[j];
      if (id < 0 || static_cast<size_t>(id) >= m.size()) continue;
      const std::vector<double>& row = m[id];
      const double v = b.bern || j >= f.vals.size() ? 1.0 : static_cast<double>(f.vals[j]);
      // A model with fewer classes leaves the remaining scores as they are, and columns beyond K
      // are not read.
      const size_t k = std::min(K, row.size());
      for (size_t c = 0; c < k; ++c) out[c] += row[c] * v;
    }
    return;
  }
  // One shared block: the model's single column scores every class's list.
  const double base = has_bias_row && !m[0].empty() ? m[0][0] : 0.0;
  for (size_t c = 0; c < K; ++c) {
    double s = base;
    const Feats f = b.feats(d, i, static_cast<int>(c));
    for (size_t j = 0; j < f.ids.size(); ++j) {
      const int32_t id = f.ids[j];
      // Rows can differ in length, so an empty one is skipped before its first column is read.
      if (id < 0 || static_cast<size_t>(id) >= m.size() || m[id].empty()) continue;
      const double v = b.bern || j >= f.vals.size() ? 1.0 : static_cast<double>(f.vals[j]);
      s += m[id][0] * v;
    }
    out[c] = s;
  }
}

void compute_wtx_implicit(const Blocks& b, const DataSet& d, std::span<const float> w,
                          std::span<const float> u, std::span<const double> counters,
                          const std::vector<std::vector<double>>* mean,
                          const Bfgs::ClassScores* cached, Bfgs::ClassScores& out) {
  // Every example writes only its own row; the scratch is per range.
  Util::parallel_ranges(Data::dat_N(d), kRescoreGrain, [&](int64_t lo, int64_t hi) {
    // This buffer is needed just when the model's scores must be computed; with cached scores it
    // stays empty.
    std::vector<double> mu(mean && !cached ? static_cast<size_t>(b.K) : 0);
    // The vector kernels write whole rows, so the scratch has Kp entries and not K.
    std::vector<float> sw(static_cast<size_t>(b.Kp)), su(static_cast<size_t>(b.Kp));
    for (int64_t i = lo; i < hi; ++i) {
      std::span<const double> m;
      if (mean) {
        if (cached) {
          m = (*cached)[i];
        } else {
          this_dot_implicit(b, *mean, d, i, mu);
          m = mu;
        }
      }
      auto row = out[i];
      // One pass gives the sums over w and u for all classes. If it declines the example, sw and
      // su hold nothing useful for it and the loop below takes the slower sums per class.
      const bool all = b.dot_all2(w, u, d, i, sw.data(), su.data());
      for (int c = 0; c < b.K; ++c) {
        double A = b.bias_slots ? static_cast<double>(w[b.at(c, 0)]) : 0.0;
        double B = b.bias_slots ? static_cast<double>(u[b.at(c, 0)]) : 0.0;
        A += all ? static_cast<double>(sw[c]) : b.dot(w, d, i, c);
        B += all ? static_cast<double>(su[c]) : b.dot(u, d, i, c);
        // With one shared counter every class divides by counters[0]; otherwise each class has its
        // own divisor, matching the counter its moves were scaled by.
        double s = A - B / counters[counters.size() == 1 ? 0 : c];
        if (mean) s += m[c];
        row[c] = s;
      }
    }
  });
}

BlockFrame::BlockFrame(const Options& s, const DataSets<Label>& d,
                       const std::optional<Weights>& mean, bool per_class_counters)
    : b_(d.trX, s.bias), s_(s), d_(d) {
  check_mean_kind(mean, true);
  const size_t len = static_cast<size_t>(b_.stored_length());
  w_.assign(len, 0.0f);
  u_.assign(len, 0.0f);
  sums_.assign(static_cast<size_t>(b_.Kp), 0.0f);
  // Starting at 1 counts the initial zero weights as the first vector of the average and keeps the
  // divisor from being 0 for a class that has not moved.
  counters_.assign(per_class_counters ? static_cast<size_t>(b_.K) : 1, 1.0);
  const int64_t n = Data::dat_N(d.trX);
  order_ = identity_order(n);
  if (mean) {
    // As in the two-class frame, this points into the caller's model, which must stay alive as
    // long as the frame.
    mean_ = &mean->mat;
    mean_scores_.emplace(n, b_.K);
    for (int64_t i = 0; i < n; ++i) this_dot_implicit(b_, *mean_, d.trX, i, (*mean_scores_)[i]);
  }
  trs_ = Bfgs::ClassScores(n, b_.K);
  dvs_ = Bfgs::ClassScores(Data::dat_N(d.dvX), b_.K);
  tss_ = Bfgs::ClassScores(Data::dat_N(d.tsX), b_.K);
  // The result is packed class after class without padding, so it can be shorter than w_: 5
  // classes and 10 features take 50 entries here against 80 stored ones.
  best_w_.assign(static_cast<size_t>(b_.implicit ? b_.F * b_.K : b_.F), 0.0f);
}

double BlockFrame::raw_score(int64_t i, int c) const {
  double s = b_.bias_slots ? static_cast<double>(w_[b_.at(c, 0)]) : 0.0;
  s += b_.dot(w_, d_.trX, i, c);
  if (mean_scores_) s += (*mean_scores_)[i][c];
  return s;
}

void BlockFrame::raw_scores(int64_t i, std::span<double> s) const {
  // sums_ is scratch space that this const method overwrites, so two threads must not score
  // through the same frame at once.
  if (!b_.dot_all(w_, d_.trX, i, sums_.data())) {
    // The one-pass sums were not possible for this example, so every class is scored on its own;
    // the parts are added in the same order as below.
    for (int c = 0; c < b_.K; ++c) s[c] = raw_score(i, c);
    return;
  }
  for (int c = 0; c < b_.K; ++c) {
    double v = b_.bias_slots ? static_cast<double>(w_[b_.at(c, 0)]) : 0.0;
    v += static_cast<double>(sums_[c]);
    if (mean_scores_) v += (*mean_scores_)[i][c];
    s[c] = v;
  }
}

double BlockFrame::accumulated(int64_t i, int c) const {
  // The -mean model has no share in this, because it takes no steps and so nothing of it is ever
  // added to u.
  double s = b_.bias_slots ? static_cast<double>(u_[b_.at(c, 0)]) : 0.0;
  return s + b_.dot(u_, d_.trX, i, c);
}

void BlockFrame::move_bias(int c, double sb) {
  // The class check comes first because the slot and the counter are both looked up by c without a
  // range check.
  if (!b_.bias_slots || !b_.has(c)) return;
  const int64_t k = b_.at(c, 0);
  w_[k] = static_cast<float>(static_cast<double>(w_[k]) + sb);
  // u must grow by the same step times the counter that was valid when w moved: a step of 0.5 at
  // counter 4 adds 2. A trainer therefore has to finish all moves of an example before it advances
  // the counter.
  u_[k] = static_cast<float>(static_cast<double>(u_[k]) + sb * counter(c));
}

void BlockFrame::move_features_w(int64_t i, int c, double sf) {
  if (b_.has(c)) b_.add(w_, d_.trX, i, c, sf);
}

void BlockFrame::move_features_u(int64_t i, int c, double sf) {
  // The weights and the accumulator are moved by separate calls. Every call on w needs its partner
  // on u with the same step and counter, or w - u / counter is no longer an average.
  if (b_.has(c)) b_.add(u_, d_.trX, i, c, sf * counter(c));
}

void BlockFrame::move_pair(int64_t i, int a, int b, double sb, double sf) {
  move_bias(a, sb);
  move_bias(b, -sb);
  // add_pair does not check the class numbers, so both are tested first. If one class is outside
  // the blocks, the single moves below still move the other; they also serve the explicit layout
  // and ids outside the block.
  if (b_.has(a) && b_.has(b) && b_.add_pair(w_, u_, d_.trX, i, a, b, sf, sf * counter(a))) return;
  move_features_w(i, a, sf);
  move_features_w(i, b, -sf);
  move_features_u(i, a, sf);
  move_features_u(i, b, -sf);
}

void BlockFrame::prefetch(int64_t i) const {
  if (!b_.implicit) return;
  const IndexView ids = d_.trX.ids.get(i);
  const FloatView vals = Util::or_empty(d_.trX.values, i);
  // Entries are four bytes, so steps of 16 lie 64 bytes apart and at most four requests are made
  // per list. These are hints that do not affect any result.
  for (size_t k = 0; k < ids.size() && k < 64; k += 16) __builtin_prefetch(ids.data() + k);
  for (size_t k = 0; k < vals.size() && k < 64; k += 16) __builtin_prefetch(vals.data() + k);
}

void BlockFrame::begin_epoch(int64_t it, bool shuffle) {
  if (!s_.quiet) Util::printIter(it, s_.maxi);
  // Without the shuffle every epoch runs through the examples in index order.
  if (shuffle) permute(order_);
}

bool BlockFrame::end_epoch(int64_t it, int64_t errors, const Bfgs::EvalFn& err_fn) {
  const Bfgs::ClassScores* cached = mean_scores_ ? &*mean_scores_ : nullptr;
  // All three sets are scored with the same w_, u_ and counters, so nothing may move between these
  // calls. The cached mean scores belong to the training examples and are passed for that set
  // alone.
  compute_wtx_implicit(b_, d_.trX, w_, u_, counters_, mean_, cached, trs_);
  compute_wtx_implicit(b_, d_.dvX, w_, u_, counters_, mean_, nullptr, dvs_);
  compute_wtx_implicit(b_, d_.tsX, w_, u_, counters_, mean_, nullptr, tss_);

  static const Bfgs::EvalFn pp = Bfgs::compute_ppx_by_wtx;
  const Util::InfoResult info = Util::print_info<FloatVec, Bfgs::ClassScores, Bfgs::Labels>(
      s_.quiet, pp, err_fn, {d_.trX.weight, trs_, d_.trY},
      {d_.dvX.weight, dvs_, d_.dvY, has_examples(d_.dvX)},
      {d_.tsX.weight, tss_, d_.tsY, has_examples(d_.tsX)});
  if (!s_.quiet) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
  // As in the two-class frame, the weights are offered before the stopping test, so that the final
  // epoch is included in the choice.
  keep_best(info.dev_err, info.test_err);
  if (it < s_.maxi && errors > 0) return false;
  if (!s_.quiet) print_final(best_.dev(), best_.test());
  return true;
}

void BlockFrame::keep_best(double dev_err, double test_err) {
  if (!best_.offer(dev_err, test_err, s_.lastweight || !has_examples(d_.dvX))) return;
  // Unlike the two-class frame, this stores the averaged weights without the -mean model, although
  // the errors that decided the choice were measured with it.
  b_.averaged(w_, u_, counters_, best_w_);
}

}  // namespace Pa
