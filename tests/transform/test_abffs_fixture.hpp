// Small hand-built training sets for the feature-selection tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "optim/bfgs.hpp"
#include "support.hpp"
#include "transform/abffs.hpp"

namespace abffs_test {

struct Ex {
  int label;
  std::vector<int32_t> ids;
  std::vector<float> vals = {};  // empty: names only
};

inline DataSet set_of(const std::vector<Ex>& ex, int F, int K, bool bern = true) {
  DataSet d;
  d.bernoulli = bern;
  d.num_classes = K;
  d.num_features = F;
  const int64_t n = static_cast<int64_t>(ex.size());
  d.task = Arry<int32_t>::make(n, 0);
  d.ids = Arry<IndexView>::init(n, [&](int64_t i) { return Util::store_ids(ex[i].ids); });
  if (!bern) d.values = Arry<FloatView>::init(n, [&](int64_t i) { return Util::store_values(ex[i].vals); });
  return d;
}

inline Bfgs::Labels labels_of(const std::vector<Ex>& ex) {
  return Arry<Label>::init(static_cast<int64_t>(ex.size()), [&](int64_t i) { return Label::Class(ex[i].label); });
}

inline Bfgs::ClassScores table(const std::vector<std::vector<double>>& rows) {
  const int k = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  Bfgs::ClassScores s(static_cast<int64_t>(rows.size()), k);
  for (size_t i = 0; i < rows.size(); ++i)
    for (int c = 0; c < k; ++c) s[i][c] = rows[i][c];
  return s;
}

// A run of the selection with the trainer quiet: its result and every line
// it wrote.
struct Selected {
  FloatVec w;
  std::string err;
};

inline Selected select(const DataSet& train, const Bfgs::Labels& y, int n,
                       const std::optional<Weights>& init = std::nullopt, double lambda = 1.0,
                       int maxi = 20) {
  const DataSet none = set_of({}, train.num_features, train.num_classes);
  const Bfgs::Labels no_labels;
  testsupport::CaptureStderr cap;
  FloatVec w = Abffs::abffs_selection(true, true, maxi, false, lambda, 1e-4, 5, train, y, none,
                                      no_labels, none, no_labels, std::nullopt, std::nullopt, init, n);
  return {std::move(w), cap.text()};
}

}  // namespace abffs_test
