// Abffs: greedy feature selection around the multiclass trainer. Each outer
// iteration trains on the active features only, proposes a weight for every
// inactive feature of the misclassified training examples, fits and scores
// each proposal by an approximate Bayes factor with the model frozen, and
// activates the best ones. One header for the unit: the selection driver
// (abffs_select.cpp), candidate scoring (abffs_score.cpp) and the index,
// table and projection helpers (abffs_index.cpp).
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "optim/bfgs.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"

namespace Abffs {

// Above this many proposals the candidates are whittled down to the features
// that occur most often.
inline constexpr int max_proposals = 10000;

// ---- inverted index of the training set ----

// For each feature id 0 .. the highest training id, the training examples
// that contain it, ascending and each once (one flat block, one offset per
// feature), and how often the feature occurs, repeats within an example
// included.
class FeatureExamples {
 public:
  FeatureExamples() = default;
  explicit FeatureExamples(const Arry<IndexView>& ids);

  int64_t num_ids() const { return static_cast<int64_t>(start_.size()) - 1; }
  std::span<const int32_t> of(int64_t f) const {
    if (f < 0 || f >= num_ids()) return {};
    return {examples_.data() + start_[f], static_cast<size_t>(start_[f + 1] - start_[f])};
  }
  bool contains(int64_t f, int64_t example) const;
  int64_t count(int64_t f) const { return f >= 0 && f < num_ids() ? counts_[f] : 0; }

 private:
  std::vector<int64_t> start_{0};
  std::vector<int32_t> examples_;
  std::vector<int64_t> counts_;
};

// Membership in an ascending array: halves [lo, hi) around its middle element
// and scans once fewer than 5 elements remain.
bool bin_search(std::span<const int32_t> a, int32_t x);

// ---- two-level tables: class -> (feature id -> value) ----

// Entries are visited in the order they were first entered (a proposal
// table thus in candidate-index order), so that every pass over a table is
// the same from run to run and the true class's candidate, proposed first,
// wins a tie with the predicted class's.
template <class V>
class Table2 {
 public:
  void add(int32_t c, int32_t f, V v) {
    if (c < 0) throw vorel::InvalidArgument("Table2.add");
    if (static_cast<size_t>(c) >= pos_.size()) pos_.resize(static_cast<size_t>(c) + 1);
    auto [it, fresh] = pos_[c].try_emplace(f, entries_.size());
    if (fresh) {
      entries_.push_back({c, f, std::move(v), true});
      ++size_;
    } else {
      entries_[it->second].value = std::move(v);
    }
  }
  void remove(int32_t c, int32_t f) {
    if (c < 0 || static_cast<size_t>(c) >= pos_.size()) return;
    auto it = pos_[c].find(f);
    if (it == pos_[c].end()) return;
    entries_[it->second].live = false;
    pos_[c].erase(it);
    --size_;
  }
  const V* find(int32_t c, int32_t f) const {
    if (c < 0 || static_cast<size_t>(c) >= pos_.size()) return nullptr;
    auto it = pos_[c].find(f);
    return it == pos_[c].end() ? nullptr : &entries_[it->second].value;
  }
  bool contains(int32_t c, int32_t f) const { return find(c, f) != nullptr; }
  // fn(class, feature, value) once per entry.
  template <class Fn>
  void each(Fn&& fn) const {
    for (const auto& e : entries_)
      if (e.live) fn(e.cls, e.feature, e.value);
  }
  size_t size() const { return size_; }

 private:
  struct Entry {
    int32_t cls;
    int32_t feature;
    V value;
    bool live;
  };
  std::vector<std::unordered_map<int32_t, size_t>> pos_;  // per class: feature -> entry
  std::vector<Entry> entries_;
  size_t size_ = 0;
};

template <class V>
void addToCurrent(Table2<V>& t, int32_t c, int32_t f, V v) {
  t.add(c, f, std::move(v));
}
template <class V>
void remFromCurrent(Table2<V>& t, int32_t c, int32_t f) {
  t.remove(c, f);
}
template <class V>
bool mem2(const Table2<V>& t, std::pair<int32_t, int32_t> cf) {
  return t.contains(cf.first, cf.second);
}
// fn((class, feature), value)
template <class V, class Fn>
void iter2(Fn&& fn, const Table2<V>& t) {
  t.each([&](int32_t c, int32_t f, const V& v) { fn(std::pair<int32_t, int32_t>{c, f}, v); });
}
template <class V>
const V& find2(const Table2<V>& t, int32_t c, int32_t f) {
  const V* v = t.find(c, f);
  if (!v) vorel::fail("Not_found");
  return *v;
}

// ---- the active features ----

// Feature id -> compact index. Starts as {0 -> 0} (the bias); entries are only
// added, compact indices run 0 .. size-1 without gaps. Only ids below the
// limit (the weight layout's stride F) can become active: a higher id has no
// place in a class block.
class ActiveMap {
 public:
  explicit ActiveMap(int32_t limit);
  int32_t find(int64_t f) const { return f >= 0 && f < limit_ ? slot_[f] : -1; }
  bool contains(int64_t f) const { return find(f) >= 0; }
  // Activates f (inactive, below the limit) and returns its compact index.
  int32_t add(int32_t f);
  int32_t size() const { return static_cast<int32_t>(features_.size()); }
  int32_t limit() const { return limit_; }
  // The feature id of each compact index.
  std::span<const int32_t> features() const { return features_; }

 private:
  int32_t limit_;
  std::vector<int32_t> slot_;
  std::vector<int32_t> features_;
};

// A data set projected onto the active features; it owns the storage that
// its per-example views point into.
struct Projection {
  DataSet set;
  std::vector<int32_t> ids;
  std::vector<float> values;
  Projection() = default;
  Projection(Projection&&) = default;
  Projection& operator=(Projection&&) = default;
  Projection(const Projection&) = delete;
  Projection& operator=(const Projection&) = delete;
};

// Each example's active ids renumbered by compact index, in the order of
// their first position; a later occurrence of an id replaces the earlier
// value. Bernoulli sets keep no values.
Projection applyActive(const ActiveMap& map, const DataSet& d);

// ---- examples the trained model misclassifies ----

// Ascending example numbers with a membership flag per training example.
class ErrorSet {
 public:
  explicit ErrorSet(int64_t n = 0) : in_(static_cast<size_t>(n), 0) {}
  void add(int64_t i);  // in ascending order
  bool contains(int64_t i) const { return in_[static_cast<size_t>(i)] != 0; }
  std::span<const int64_t> members() const { return members_; }
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  // Removes the given members (ascending).
  void remove(std::span<const int64_t> gone);

 private:
  std::vector<int64_t> members_;
  std::vector<uint8_t> in_;
};

// ---- candidate scoring ----

// One candidate weight: (class y, feature g) at weight wv.
struct Candidate {
  int32_t y = 0;
  int32_t g = 0;
  double wv = 0.0;
};

// A candidate's fitted weight, the curvature there (negated, so >= 0) and
// the log-likelihood part of its value.
struct CandidateFit {
  double w = 0.0;
  double H = 0.0;
  double v = 0.0;
};

// The trained model of one outer iteration, frozen while candidates are
// judged: per-example true classes, scores and log normalisers.
struct Frozen {
  double lambda = 0.0;
  const FeatureExamples* examples = nullptr;
  std::span<const int32_t> labels;
  Bfgs::ClassScores* scores = nullptr;
  std::span<double> log_norms;
};

// ln(e^Z + e^(s+d) - e^s): the normaliser once a class score s rises by d.
double changed_norm(double Z, double s, double d);

// The candidate objective at w: its value (own prior term plus the
// log-likelihood of the examples containing g), gradient and curvature.
struct Deriv {
  double value;
  double grad;
  double curv;
};
Deriv deriv_both(const Frozen& m, int32_t g, int32_t y, double w);

// The log-likelihood of the misclassified examples that lack g, given the
// fold of example_loglik over every example.
double base_without(const FeatureExamples& fe, std::span<const double> example_loglik,
                    double loglik_sum, int32_t g);

// Newton's method on one weight from w0, everything else fixed; at most 11
// steps. A step that would leave the weight infinite or undefined (zero
// curvature with lambda 0) is not taken.
CandidateFit optimize_single_param(const Frozen& m, std::span<const double> example_loglik,
                                   double loglik_sum, int32_t g, int32_t y, double w0);

// log_prior plus the log-likelihood of the examples in the error set, with
// the candidate's weight applied when one is given. What-if mode changes
// nothing; apply mode keeps the raised score and normaliser of the examples
// whose true class is the candidate's, removes those it fixes from the error
// set, prints "removing %d errors\n" and hands the removed examples to
// `removed` when given.
double compute_likelihood(const Frozen& m, double log_prior, ErrorSet& errors,
                          const std::optional<Candidate>& cand, bool apply,
                          std::vector<int64_t>* removed = nullptr);

// The what-if likelihood of every candidate of one iteration, bit for bit
// compute_likelihood's. Refolding the error set candidate by candidate would
// cost |errors| x candidates x additions in scattered reads; instead all
// candidates are folded together, example by example in error-set order. An
// example changes a candidate that lacks its features only through the
// candidate's class, so candidates are grouped by class and take that step
// over contiguous values; the few with a feature of the example take their
// own. Chunks of candidates are folded on separate threads, each value in its
// own order, so the thread count changes nothing.
class WhatIfFold {
 public:
  // cands[k] is candidate index k with its fitted weight; the error set only
  // shrinks after this.
  WhatIfFold(const Frozen& m, const ErrorSet& errors, std::span<const Candidate> cands);
  // Folds every candidate over the current error set, starting from log_prior.
  void fold(const ErrorSet& errors, double log_prior);
  // Candidate k's likelihood from the last fold.
  double likelihood(int32_t k) const { return ll_[static_cast<size_t>(pos_[k])]; }

 private:
  void prepare(int64_t r);
  Frozen m_;
  int K_;
  int64_t R_;                        // rows: the first error set's members
  std::vector<int32_t> pos_;         // candidate index -> position, grouped by class
  std::vector<int32_t> cls_;         // per position: class
  std::vector<double> wv_;           // per position: weight
  int64_t chunk_ = 0;                // positions per chunk, folded by one thread at a time
  std::vector<int64_t> seg_start_;   // per chunk: its class segments in segs_
  std::vector<int64_t> segs_;        // (class, first, end) triples
  std::vector<int64_t> example_of_;  // per row
  std::vector<int64_t> row_of_;      // example -> row, -1 outside the first error set
  // A row's own entries: the positions whose feature its example has,
  // chunk by chunk (offsets chunk * (R + 1) + row), each chunk's rows in
  // order and positions ascending.
  std::vector<int64_t> sp_off_;
  std::vector<int32_t> sp_pos_;
  // The steps as compute_likelihood takes them: per class and row (class *
  // R + row) the common addend and normaliser, per entry its own. A row's are
  // taken anew when its scores or normaliser changed since.
  std::vector<double> add_, norm_, sp_add_, sp_norm_;
  std::vector<double> seen_;  // per row: the scores and normaliser they were taken from
  std::vector<uint8_t> taken_;
  std::vector<int64_t> rows_, stale_;
  std::vector<double> ll_;  // per position
};

// The best candidate of a score pass so far.
struct Best {
  double score;
  int32_t y;
  int32_t g;
};
// The first candidate visited, then each that scores strictly higher: a
// score that is not a number replaces none, and visited first it stays.
inline void keep_best(std::optional<Best>& best, const Best& cand) {
  if (!best || cand.score > best->score) best = cand;
}

// The score of a candidate from its curvature and log-likelihood.
inline double bayes_score(double H, double ll) {
  return (0.5 * std::log(2.0 * 3.14159265) + 0.5 * std::log(H)) + ll;
}

// ---- the selection ----

// With more than max_proposals proposals, keeps those whose feature occurs
// more often than the first count that fewer than max_proposals reach (all of
// them when none qualifies), numbered anew in table order, and prints
// "Whittled down to %d features...\n". Returns the number of proposals left.
int32_t find_max_prop_count(Table2<int32_t>& proposals, const FeatureExamples& fe);

// Per outer iteration, for benchmarks: seconds spent in each phase.
struct IterationStats {
  int it = 0;
  int active = 0;      // active features the iteration trained on
  int candidates = 0;  // after whittling
  int added = 0;
  double train_s = 0.0;
  double propose_s = 0.0;  // errors, proposals, whittling
  double fit_s = 0.0;
  double score_s = 0.0;  // score passes and additions
};
// When set, called with the figures of every outer iteration once its
// additions are done.
inline std::function<void(const IterationStats&)> on_iteration;

// The settings of one selection run; the fits are L-BFGS runs with these.
struct Options {
  bool quiet = false;
  bool bias = true;
  int maxi = 100;
  bool tune = false;
  double lambda = 1.0;
  double dpp = -99999.0;
  int memory = 5;
  int batch = 1;  // features added per outer iteration, at most (-abffs n; below 1 counts 1)
};

// The trainer of the multiclass model type under -abffs n: returns class-major
// weights over the feature ids (stride F, length F * max(2, K)).
FloatVec abffs_selection(const Options& o, const DataSets<Label>& d,
                         const std::optional<Bfgs::SamplerSpec>& sampler,
                         const std::optional<Weights>& mean, const std::optional<Weights>& init);

}  // namespace Abffs
