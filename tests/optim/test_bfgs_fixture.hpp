// Labels, score tables and expected scores for the BFGS trainer tests; the
// data sets come from the shared builders.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "data/data.hpp"
#include "optim/bfgs_internal.hpp"
#include "support.hpp"
#include "util/util_core.hpp"

namespace bfgs_test {

using Ex = testsupport::Example;
using testsupport::explicit_set;
using testsupport::implicit_set;

inline Label costs(std::initializer_list<double> c) {
  auto a = Util::alloc_array<double>(c.size());
  size_t i = 0;
  for (double v : c) a[i++] = v;
  return Label::Costs(a);
}

inline Bfgs::Labels labels(const std::vector<Label>& l) { return testsupport::arry_of(l); }
inline Bfgs::Labels classes(std::vector<int> l) {
  return Arry<Label>::init(static_cast<int64_t>(l.size()),
                           [&](int64_t i) { return Label::Class(l[i]); });
}

inline Bfgs::ClassScores table(std::vector<std::vector<double>> rows) {
  // The first row sets the width, so later rows must be at least as long; no rows give a 0 by 0
  // table.
  int k = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  Bfgs::ClassScores s(static_cast<int64_t>(rows.size()), k);
  for (size_t i = 0; i < rows.size(); ++i)
    for (int c = 0; c < k; ++c) s[i][c] = rows[i][c];
  return s;
}

// Scores of every class of every example under w, in the set's layout.
inline Bfgs::ClassScores scores_of(const DataSet& d, std::span<const float> w) {
  Bfgs::ClassScores s(Data::dat_N(d), d.num_classes);
  if (d.implicit && d.bernoulli)
    Bfgs::compute_wtx_bernoulli_implicit(d.num_classes, d, w, s);
  else if (d.implicit)
    Bfgs::compute_wtx_nonbernoulli_implicit(d.num_classes, d, w, s);
  else if (d.bernoulli)
    Bfgs::compute_wtx_bernoulli_explicit(d.num_classes, d, w, s);
  else
    Bfgs::compute_wtx_nonbernoulli_explicit(d.num_classes, d, w, s);
  return s;
}

inline const double inf = std::numeric_limits<double>::infinity();

}  // namespace bfgs_test
