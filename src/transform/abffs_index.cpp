// The inverted index of the training set, the active-feature map, the
// projection onto it, and the error set.
#include <algorithm>
#include <limits>

#include "transform/abffs.hpp"

namespace Abffs {

// Builds one shared array in two passes: the first sizes each feature's list, the second fills it.
// The list of feature f then occupies examples_[start_[f]] up to, but not including,
// examples_[start_[f + 1]].
FeatureExamples::FeatureExamples(const Arry<IndexView>& ids) {
  const int64_t n = ids.length();
  // Example indices are stored as int32_t, so this bound keeps the narrowing casts below exact.
  if (n > std::numeric_limits<int32_t>::max()) vorel::fail("abffs: too many training examples");
  int32_t m = 0;
  ids.iter([&](IndexView v) {
    for (int32_t f : v) {
      if (f < 0) throw vorel::InvalidArgument("abffs: negative feature id");
      m = std::max(m, f);
    }
  });
  const size_t M = static_cast<size_t>(m) + 1;
  counts_.assign(M, 0);
  // Distinct examples per feature: examples arrive in ascending order, so a
  // repeat within one example is the list's last entry.
  std::vector<int32_t> last(M, -1);
  std::vector<int64_t> len(M, 0);
  ids.iteri([&](int64_t i, IndexView v) {
    for (int32_t f : v) {
      // Repeats count here but not in len: an example with ids 3, 3 adds 2 to counts_[3] and 1 to
      // len[3].
      ++counts_[f];
      if (last[f] != i) {
        last[f] = static_cast<int32_t>(i);
        ++len[f];
      }
    }
  });
  start_.assign(M + 1, 0);
  for (size_t f = 0; f < M; ++f) start_[f + 1] = start_[f] + len[f];
  examples_.resize(static_cast<size_t>(start_[M]));
  std::vector<int64_t> fill(start_.begin(), start_.end() - 1);
  // Without this reset, a feature whose last example was 7 would find 7 still recorded and drop
  // that example in the filling pass.
  std::fill(last.begin(), last.end(), -1);
  ids.iteri([&](int64_t i, IndexView v) {
    for (int32_t f : v) {
      if (last[f] == i) continue;
      last[f] = static_cast<int32_t>(i);
      examples_[static_cast<size_t>(fill[f]++)] = static_cast<int32_t>(i);
    }
  });
}

bool FeatureExamples::contains(int64_t f, int64_t example) const {
  // Checked before the cast, since a narrowed out-of-range index could match a different example.
  if (example < 0 || example > std::numeric_limits<int32_t>::max()) return false;
  return bin_search(of(f), static_cast<int32_t>(example));
}

// Needs a in ascending order. Halving stops once fewer than five entries remain in [lo, hi), and
// those are scanned one by one.
bool bin_search(std::span<const int32_t> a, int32_t x) {
  size_t lo = 0, hi = a.size();
  while (hi - lo >= 5) {
    size_t mid = lo + (hi - lo) / 2;
    if (a[mid] == x) return true;
    if (a[mid] < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (size_t i = lo; i < hi; ++i)
    if (a[i] == x) return true;
  return false;
}

ActiveMap::ActiveMap(int32_t limit)
    : limit_(std::max(limit, 1)), slot_(static_cast<size_t>(limit_), -1) {
  // Feature 0 is active from the start at compact index 0, and the minimum limit of 1 guarantees
  // that its slot exists.
  slot_[0] = 0;
  features_.push_back(0);
}

int32_t ActiveMap::add(int32_t f) {
  // An active feature is refused, as a second slot would break the one-to-one mapping; this
  // includes feature 0.
  if (f < 0 || f >= limit_ || slot_[f] >= 0) throw vorel::InvalidArgument("ActiveMap.add");
  slot_[f] = size();
  features_.push_back(f);
  return slot_[f];
}

Projection applyActive(const ActiveMap& map, const DataSet& d) {
  Projection p;
  const int64_t n = d.ids.length();
  const bool bern = d.bernoulli;
  std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
  // Where each compact index sits in the current example's output, -1 when
  // it has not occurred there yet.
  std::vector<int64_t> at(static_cast<size_t>(map.size()), -1);
  for (int64_t i = 0; i < n; ++i) {
    IndexView ids = d.ids[i];
    FloatView vals = bern ? Util::empty_ba : Util::or_empty(d.values, i);
    const size_t first = p.ids.size();
    for (size_t k = 0; k < ids.size(); ++k) {
      const int32_t c = map.find(ids[k]);
      if (c < 0) continue;
      // A position past the end of the values counts as 1.
      const float v = k < vals.size() ? vals[k] : 1.0f;
      if (at[c] >= 0) {
        // A repeated id keeps its first position but takes the latest value: ids 5, 5 with values
        // 2, 3 leave one entry of 3.
        if (!bern) p.values[static_cast<size_t>(at[c])] = v;
        continue;
      }
      at[c] = static_cast<int64_t>(p.ids.size());
      p.ids.push_back(c);
      if (!bern) p.values.push_back(v);
    }
    // Clears just the entries this example set, so the cost follows its output size rather than
    // the map's.
    for (size_t k = first; k < p.ids.size(); ++k) at[p.ids[k]] = -1;
    start[static_cast<size_t>(i) + 1] = static_cast<int64_t>(p.ids.size());
  }

  DataSet& s = p.set;
  s.bernoulli = d.bernoulli;
  s.implicit = d.implicit;
  s.sampled = d.sampled;
  s.num_classes = d.num_classes;
  s.num_features = d.num_features;
  s.task = d.task;
  s.weight = d.weight;
  // The views are made once the blocks have stopped growing.
  s.ids = Arry<IndexView>::init(n, [&](int64_t i) {
    return IndexView(p.ids.data() + start[i], static_cast<size_t>(start[i + 1] - start[i]));
  });
  if (!bern)
    s.values = Arry<FloatView>::init(n, [&](int64_t i) {
      return FloatView(p.values.data() + start[i], static_cast<size_t>(start[i + 1] - start[i]));
    });
  return p;
}

void ErrorSet::add(int64_t i) {
  // Strictly ascending insertion also rules out duplicates.
  if (!members_.empty() && members_.back() >= i) throw vorel::InvalidArgument("ErrorSet.add");
  members_.push_back(i);
  in_[static_cast<size_t>(i)] = 1;
}

void ErrorSet::remove(std::span<const int64_t> gone) {
  if (gone.empty()) return;
  // Clearing the flags first lets one sweep drop all the removed members while the rest stay in
  // ascending order.
  for (int64_t i : gone) in_[static_cast<size_t>(i)] = 0;
  std::erase_if(members_, [&](int64_t i) { return in_[static_cast<size_t>(i)] == 0; });
}

}  // namespace Abffs
