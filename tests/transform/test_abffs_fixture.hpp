// Small hand-built training sets for the feature-selection tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "optim/bfgs.hpp"
#include "optim/test_bfgs_fixture.hpp"
#include "support.hpp"
#include "transform/abffs.hpp"

namespace abffs_test {

using bfgs_test::table;

// Examples written inline carry their label beside their ids and values. set_of and labels_of turn
// such a list into a data set and a label array, and select runs the selection on them. Both must
// come from the same list, since example and label are matched by position.
struct Ex {
  int label;
  std::vector<int32_t> ids;
  std::vector<float> vals = {};  // empty: names only
};

// Labels are not copied into the set. While bern is true the values in ex are ignored, so a test
// of values passes false.
inline DataSet set_of(const std::vector<Ex>& ex, int F, int K, bool bern = true) {
  std::vector<testsupport::Example> in;
  for (const Ex& e : ex) in.push_back({e.ids, e.vals});
  return testsupport::implicit_set(in, {F, K, bern});
}

inline Bfgs::Labels labels_of(const std::vector<Ex>& ex) {
  return Arry<Label>::init(static_cast<int64_t>(ex.size()),
                           [&](int64_t i) { return Label::Class(ex[i].label); });
}

// A run of the selection with the trainer quiet: its result and every line
// it wrote.
struct Selected {
  FloatVec w;
  std::string err;
};

inline Selected select(const DataSet& train, const Bfgs::Labels& y, int n,
                       const std::optional<Weights>& init = std::nullopt,
                       const DataSet* dev = nullptr, const Bfgs::Labels* devY = nullptr) {
  // Fills the last pair, and the dev set when none is given: no examples, but the training set's
  // feature and class counts.
  const DataSet none = set_of({}, train.num_features, train.num_classes);
  const Bfgs::Labels no_labels;
  testsupport::CaptureStderr cap;
  FloatVec w = Abffs::abffs_selection(
      Abffs::Options{.quiet = true, .maxi = 20, .dpp = 1e-4, .batch = n},
      {train, y, dev ? *dev : none, devY ? *devY : no_labels, none, no_labels}, std::nullopt,
      std::nullopt, init);
  return {std::move(w), cap.text()};
}

}  // namespace abffs_test
