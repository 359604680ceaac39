// The in-memory data-set builders of support.hpp; kept apart so that a test
// binary without data sets does not need the example store.
#include <algorithm>

#include "support.hpp"
#include "util/util_core.hpp"

namespace testsupport {

namespace {

// The shape's fields that do not depend on the layout.
DataSet shaped(const SetShape& shape, int64_t n, bool has_values, int32_t top_id, int classes) {
  DataSet d;
  // A flag given in the shape wins over the data: true leaves out values the examples have, false
  // stores value lists even where they are empty.
  d.bernoulli = shape.bernoulli.value_or(!has_values);
  // top_id starts at 0 in both callers, so a set without ids gets 1 feature; a largest id of 3
  // gives 4.
  d.num_features = shape.features.value_or(top_id + 1);
  d.num_classes = shape.classes.value_or(classes);
  d.weight = shape.weights;
  if (shape.tasks.empty())
    d.task = Arry<int32_t>::make(n, 0);
  else
    d.task = arry_of(shape.tasks);
  return d;
}

// Both results build up over the calls, so a single example with values makes the whole set valued
// by default.
void note(const Example& e, bool& has_values, int32_t& top_id) {
  if (!e.vals.empty()) has_values = true;
  for (int32_t f : e.ids) top_id = std::max(top_id, f);
}

}  // namespace

DataSet implicit_set(const std::vector<Example>& ex, const SetShape& shape) {
  bool has_values = false;
  int32_t top_id = 0;
  for (const auto& e : ex) note(e, has_values, top_id);
  const int64_t n = static_cast<int64_t>(ex.size());
  DataSet d = shaped(shape, n, has_values, top_id, 1);
  d.implicit = true;
  d.ids = Arry<IndexView>::init(n, [&](int64_t i) { return Util::store_ids(ex[i].ids); });
  // Tested on d, where shaped has settled the default. An example without values still takes its
  // place, so values and ids share positions.
  if (!d.bernoulli)
    d.values = Arry<FloatView>::init(n, [&](int64_t i) { return Util::store_values(ex[i].vals); });
  return d;
}

DataSet explicit_set(const std::vector<std::vector<Example>>& ex, const SetShape& shape) {
  bool has_values = false;
  int32_t top_id = 0;
  for (const auto& row : ex)
    for (const auto& e : row) note(e, has_values, top_id);
  const int64_t n = static_cast<int64_t>(ex.size());
  // The first example alone sets the default class count; an empty set gets 1.
  const int classes = ex.empty() ? 1 : static_cast<int>(ex[0].size());
  DataSet d = shaped(shape, n, has_values, top_id, classes);
  d.implicit = false;
  // class_ids[i][c] is the list of example i for class c. A row is as long as its own example,
  // whatever num_classes says.
  d.class_ids = Arry<std::span<IndexView>>::init(n, [&](int64_t i) {
    auto row = Util::alloc_array<IndexView>(ex[i].size());
    for (size_t c = 0; c < ex[i].size(); ++c) row[c] = Util::store_ids(ex[i][c].ids);
    return row;
  });
  if (!d.bernoulli)
    d.class_values = Arry<std::span<FloatView>>::init(n, [&](int64_t i) {
      auto row = Util::alloc_array<FloatView>(ex[i].size());
      for (size_t c = 0; c < ex[i].size(); ++c) row[c] = Util::store_values(ex[i][c].vals);
      return row;
    });
  return d;
}

}  // namespace testsupport
