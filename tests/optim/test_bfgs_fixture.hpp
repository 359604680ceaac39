// Small hand-built data sets for the BFGS trainer tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support.hpp"
#include "data/data.hpp"
#include "data/util_core.hpp"
#include "optim/bfgs.hpp"

namespace bfgs_test {

struct Ex {
  std::vector<int32_t> ids;
  std::vector<float> vals;  // empty: names only
};

inline DataSet implicit_set(const std::vector<Ex>& ex, int F, int K, bool bern,
                            std::vector<float> weights = {}) {
  DataSet d;
  d.bernoulli = bern;
  d.implicit = true;
  d.num_classes = K;
  d.num_features = F;
  d.weight = std::move(weights);
  const int64_t n = static_cast<int64_t>(ex.size());
  d.task = Arry<int32_t>::make(n, 0);
  d.ids = Arry<IndexView>::init(n, [&](int64_t i) { return Util::store_ids(ex[i].ids); });
  if (!bern) d.values = Arry<FloatView>::init(n, [&](int64_t i) { return Util::store_values(ex[i].vals); });
  return d;
}

// One list of features per class and example; lists may be fewer than K.
inline DataSet explicit_set(const std::vector<std::vector<Ex>>& ex, int F, int K, bool bern) {
  DataSet d;
  d.bernoulli = bern;
  d.implicit = false;
  d.num_classes = K;
  d.num_features = F;
  const int64_t n = static_cast<int64_t>(ex.size());
  d.task = Arry<int32_t>::make(n, 0);
  d.class_ids = Arry<std::span<IndexView>>::init(n, [&](int64_t i) {
    auto a = Util::alloc_array<IndexView>(ex[i].size());
    for (size_t c = 0; c < ex[i].size(); ++c) a[c] = Util::store_ids(ex[i][c].ids);
    return a;
  });
  if (!bern)
    d.class_values = Arry<std::span<FloatView>>::init(n, [&](int64_t i) {
      auto a = Util::alloc_array<FloatView>(ex[i].size());
      for (size_t c = 0; c < ex[i].size(); ++c) a[c] = Util::store_values(ex[i][c].vals);
      return a;
    });
  return d;
}

inline Label costs(std::initializer_list<double> c) {
  auto a = Util::alloc_array<double>(c.size());
  size_t i = 0;
  for (double v : c) a[i++] = v;
  return Label::Costs(a);
}

inline Bfgs::Labels labels(const std::vector<Label>& l) { return testsupport::arry_of(l); }
inline Bfgs::Labels classes(std::vector<int> l) {
  return Arry<Label>::init(static_cast<int64_t>(l.size()), [&](int64_t i) { return Label::Class(l[i]); });
}

inline Bfgs::ClassScores table(std::vector<std::vector<double>> rows) {
  int k = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  Bfgs::ClassScores s(static_cast<int64_t>(rows.size()), k);
  for (size_t i = 0; i < rows.size(); ++i)
    for (int c = 0; c < k; ++c) s[i][c] = rows[i][c];
  return s;
}

// Scores of every class of every example under w, in the set's layout.
inline Bfgs::ClassScores scores_of(const DataSet& d, std::span<const float> w) {
  Bfgs::ClassScores s(Data::dat_N(d), d.num_classes);
  if (d.implicit && d.bernoulli) Bfgs::compute_wtx_bernoulli_implicit(d.num_classes, d, w, s);
  else if (d.implicit) Bfgs::compute_wtx_nonbernoulli_implicit(d.num_classes, d, w, s);
  else if (d.bernoulli) Bfgs::compute_wtx_bernoulli_explicit(d.num_classes, d, w, s);
  else Bfgs::compute_wtx_nonbernoulli_explicit(d.num_classes, d, w, s);
  return s;
}

inline const double inf = std::numeric_limits<double>::infinity();

}  // namespace bfgs_test
