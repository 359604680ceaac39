// Normalisation of example values, and feature selection by frequency or by
// bi-normal separation.
#include "data/data_select.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "util/util_core.hpp"
#include "util/util_numeric.hpp"

namespace Data {

namespace {

// This is the per-value half of a norm, and norm_of below finishes the sum. The values 3 and -4
// give 3 + 4 = 7 for kind 1, and sqrt(9 + 16) = 5 for the other kinds.
inline double term(int kind, double v) { return kind == 1 ? std::fabs(v) : v * v; }
inline double norm_of(int kind, double s) { return kind == 1 ? s : std::sqrt(s); }

// Scratch for the values of one example when they cannot be changed in place.
FloatVec& scratch() {
  // One buffer per thread, so calls on different threads do not overwrite each other's result. A
  // second call on the same thread does.
  thread_local FloatVec v;
  return v;
}

// The running maximum comes in as m, so max_feature can fold it over many vectors; an empty vector
// hands m back unchanged.
int32_t max_id(std::span<const int32_t> ids, int32_t m) {
  for (int32_t f : ids) m = std::max(m, f);
  return m;
}

// Highest feature id of the set's training vectors, -1 when there is none.
int32_t max_feature(const DataSet& set) {
  int32_t m = -1;
  if (set.implicit) {
    set.ids.iter([&](IndexView v) { m = max_id(v, m); });
  } else {
    set.class_ids.iter([&](std::span<IndexView> row) {
      for (IndexView v : row) m = max_id(v, m);
    });
  }
  return m;
}

// Calls f(vector number, example number, ids) for every training vector: one
// per example (implicit) or one per class vector of an example (explicit).
template <class F>
void for_each_vector(const DataSet& set, F&& f) {
  // vec is unique to each vector, so callers can use it as a "seen" stamp. With explicit data n
  // repeats for the vectors of one example.
  int64_t vec = 0;
  if (set.implicit) {
    set.ids.iteri([&](int64_t n, IndexView v) { f(vec++, n, v); });
  } else {
    set.class_ids.iteri([&](int64_t n, std::span<IndexView> row) {
      for (IndexView v : row) f(vec++, n, v);
    });
  }
}

// The kept part of one example, stored anew; views of the same example may be
// held elsewhere (another part of a filespec load), so nothing is shrunk in place.
template <class Removed>
std::pair<IndexView, FloatView> filter_with(Removed&& removed, IndexView ids, FloatView values) {
  size_t kept = 0;
  for (int32_t f : ids) kept += !removed(f);
  // When nothing is removed the original views come back, still sharing their storage with the
  // caller.
  if (kept == ids.size()) return {ids, values};
  IndexView nid = Util::alloc_ids(kept);
  // An empty value list stays empty, since it already means 1.0 for every id.
  FloatView nval = values.empty() ? Util::empty_ba : Util::alloc_values(kept);
  size_t k = 0;
  for (size_t j = 0; j < ids.size(); ++j) {
    if (removed(ids[j])) continue;
    nid[k] = ids[j];
    // A value list shorter than the ids is filled up with 1.0. Removing 5 from ids {2, 5, 9} with
    // values {0.5} gives ids {2, 9} and values {0.5, 1.0}.
    if (!values.empty()) nval[k] = j < values.size() ? values[j] : 1.0f;
    ++k;
  }
  return {nid, nval};
}

[[noreturn]] void erfinv_invalid(double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12g", y);
  std::string s = buf;
  // A number printed as a plain integer gets a trailing dot, so 2 reads "2."; "1e+20" and "nan"
  // contain other characters and stay as they are.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += '.';
  vorel::fail("erfinv: invalid argument -- " + s);
}

}  // namespace

FloatView norm_data1(int kind, IndexView ids, FloatView values) {
  if (ids.empty()) return values;
  if (values.empty()) {
    // Every id weighs 1.0 here, so the sum is the id count: four ids give 0.25 each for kind 1 and
    // 0.5 each for L2.
    double v = 1.0 / norm_of(kind, static_cast<double>(ids.size()));
    FloatVec& s = scratch();
    s.assign(ids.size(), static_cast<float>(v));
    return FloatView(s);
  }
  double sum = 0.0;
  for (size_t j = 0; j < ids.size(); ++j) sum += term(kind, j < values.size() ? values[j] : 1.0);
  double z = norm_of(kind, sum);
  // An all-zero example is returned unscaled, which avoids dividing by zero.
  if (z == 0.0) return values;
  if (values.size() < ids.size()) {
    // Positions past the stored values weigh 1.0 and must be scaled as well.
    FloatVec& s = scratch();
    s.assign(ids.size(), 0.0f);
    for (size_t j = 0; j < ids.size(); ++j)
      s[j] = static_cast<float>((j < values.size() ? values[j] : 1.0) / z);
    return FloatView(s);
  }
  for (float& v : values) v = static_cast<float>(v / z);
  return values;
}

void norm_data(int kind, DataSet& set) {
  if (!set.implicit)
    vorel::fail("normalisation (-norm1, -norm2) is not available for explicit data");
  const int64_t n = set.ids.length();
  Arry<FloatView> nv = Arry<FloatView>::make(n, Util::empty_ba);
  for (int64_t i = 0; i < n; ++i) {
    IndexView ids = set.ids.get(i);
    FloatView old = set.bernoulli ? Util::empty_ba : Util::or_empty(set.values, i);
    // Results go into newly allocated vectors, so the old values are read but not overwritten. A
    // sum that is zero or NaN fails the test below and leaves the zeros.
    FloatView out = Util::alloc_values(ids.size());
    std::fill(out.begin(), out.end(), 0.0f);
    double s = 0.0;
    for (size_t j = 0; j < ids.size(); ++j) s += term(kind, j < old.size() ? old[j] : 1.0);
    if (s > 0.0) {
      double z = norm_of(kind, s);
      for (size_t j = 0; j < ids.size(); ++j)
        out[j] = static_cast<float>((j < old.size() ? old[j] : 1.0) / z);
    }
    nv.at(i) = out;
  }
  // The flag must be cleared along with storing the values: code that tests it, such as
  // apply_removal, would otherwise ignore them.
  set.bernoulli = false;
  set.values = std::move(nv);
}

std::pair<IndexView, FloatView> filter(const RemovalSet& removal, IndexView ids, FloatView values) {
  return filter_with([&](int32_t f) { return removal.count(f) != 0; }, ids, values);
}

void apply_removal(const RemovalSet& removal, DataSet& set) {
  if (removal.empty()) return;
  // A dense mask: one hash lookup per stored id would dominate on large sets.
  int32_t top = max_feature(set);
  // With no features top is -1 and the mask has size 0; the range test in the lambda below then
  // keeps it from being indexed.
  std::vector<unsigned char> mask(static_cast<size_t>(std::max(top, -1) + 1), 0);
  for (int32_t f : removal)
    if (f >= 0 && f <= top) mask[f] = 1;
  auto removed = [&](int32_t f) { return f >= 0 && f <= top && mask[f]; };
  if (set.implicit) {
    const int64_t n = set.ids.length();
    const bool store_vals = !set.bernoulli;
    for (int64_t i = 0; i < n; ++i) {
      // The value array may be shorter than the id array, so its length is checked before reading
      // or writing an entry.
      bool has_vals = i < set.values.length();
      FloatView vals = has_vals && store_vals ? set.values.get(i) : Util::empty_ba;
      auto [ni, nv] = filter_with(removed, set.ids.get(i), vals);
      set.ids.at(i) = ni;
      if (store_vals && has_vals) set.values.at(i) = nv;
    }
  } else {
    const int64_t n = set.class_ids.length();
    for (int64_t i = 0; i < n; ++i) {
      std::span<IndexView> row = set.class_ids.at(i);
      std::span<FloatView> vrow;
      if (!set.bernoulli && i < set.class_values.length()) vrow = set.class_values.at(i);
      for (size_t c = 0; c < row.size(); ++c) {
        bool has_vals = c < vrow.size();
        auto [ni, nv] = filter_with(removed, row[c], has_vals ? vrow[c] : Util::empty_ba);
        row[c] = ni;
        if (has_vals) vrow[c] = nv;
      }
    }
  }
}

// Counts the vectors a feature occurs in, not its occurrences. With k = 2 and vectors {3, 5, 3}
// and {5}, feature 3 counts once and is removed, while 5 counts twice and stays. A k of 1 or less
// removes nothing.
void fselect_by_fcount(int k, DataSet& set) {
  int32_t top = max_feature(set);
  if (top < 0) return;
  std::vector<int32_t> count(static_cast<size_t>(top) + 1, 0);
  // Vector numbers start at 0, so -1 means not seen yet.
  std::vector<int64_t> seen(static_cast<size_t>(top) + 1, -1);
  for_each_vector(set, [&](int64_t vec, int64_t, IndexView ids) {
    for (int32_t f : ids) {
      if (f < 0 || seen[f] == vec) continue;
      seen[f] = vec;
      ++count[f];
    }
  });
  RemovalSet removal;
  for (int32_t f = 0; f <= top; ++f)
    if (count[f] > 0 && count[f] < k) removal.insert(f);
  apply_removal(removal, set);
}

void fselect_by_bns(int k, DataSet& set, const Arry<int32_t>& classes) {
  const int64_t n_ex = dat_N(set);
  // Class numbers in use, numbered densely in ascending order.
  std::vector<int32_t> cls_of(static_cast<size_t>(n_ex));
  std::vector<int32_t> class_list;
  {
    std::unordered_map<int32_t, int32_t> idx;
    for (int64_t n = 0; n < n_ex; ++n) idx.emplace(classes.get(n), 0);
    for (auto& [c, i] : idx) class_list.push_back(c);
    // Hash map order is unspecified; sorting makes the numbering, and so the order in which scores
    // are summed, repeatable. Classes 7, 2, 7 become 1, 0, 1.
    std::sort(class_list.begin(), class_list.end());
    for (size_t i = 0; i < class_list.size(); ++i) idx[class_list[i]] = static_cast<int32_t>(i);
    for (int64_t n = 0; n < n_ex; ++n) cls_of[n] = idx[classes.get(n)];
  }
  const size_t n_cls = class_list.size();
  std::vector<int64_t> n_c(n_cls, 0);
  for (int64_t n = 0; n < n_ex; ++n) ++n_c[cls_of[n]];

  int32_t top = max_feature(set);
  if (top < 0) return;
  const size_t nf = static_cast<size_t>(top) + 1;
  std::vector<int64_t> t_f(nf, 0);
  std::vector<int64_t> seen(nf, -1);
  // k_fc dense when it fits in reasonable memory, sparse otherwise.
  const bool dense = n_cls == 0 || nf <= (size_t{1} << 24) / n_cls;
  std::vector<int32_t> k_dense(dense ? nf * n_cls : 0, 0);
  std::unordered_map<int64_t, int32_t> k_sparse;
  for_each_vector(set, [&](int64_t vec, int64_t n, IndexView ids) {
    const int32_t c = cls_of[n];
    for (int32_t f : ids) {
      if (f < 0 || seen[f] == vec) continue;
      seen[f] = vec;
      ++t_f[f];
      if (dense)
        ++k_dense[static_cast<size_t>(f) * n_cls + c];
      else
        ++k_sparse[static_cast<int64_t>(f) * static_cast<int64_t>(n_cls) + c];
    }
  });
  auto k_fc = [&](int32_t f, size_t c) -> int64_t {
    if (dense) return k_dense[static_cast<size_t>(f) * n_cls + c];
    auto it = k_sparse.find(static_cast<int64_t>(f) * static_cast<int64_t>(n_cls) + c);
    return it == k_sparse.end() ? 0 : it->second;
  };

  struct Scored {
    double score;
    int32_t f;
  };
  std::vector<Scored> ranked;
  for (int32_t f = 0; f <= top; ++f) {
    if (t_f[f] == 0) continue;
    double score = 0.0;
    for (size_t c = 0; c < n_cls; ++c) {
      const double kf = static_cast<double>(k_fc(f, c));
      const double nc = static_cast<double>(n_c[c]);
      // Adding 0.5 and 1.0 keeps a rate of 0 or 1 off the ends, where the inverse is infinite.
      // With 4 examples, 2 in the class, and a feature in exactly those 2, p1 = 2.5/3 and p2 =
      // 0.5/3, so this class adds about 1.93.
      const double p1 = (kf + 0.5) / (nc + 1.0);
      const double p2 =
          ((static_cast<double>(t_f[f]) - kf) + 0.5) / ((static_cast<double>(n_ex) - nc) + 1.0);
      const double q2 = normal_cdf_inverse(p2);
      const double q1 = normal_cdf_inverse(p1);
      score += std::fabs(q1 - q2);
    }
    ranked.push_back({score, f});
  }
  // Features that do not occur rank below every occurring one and are not in
  // any vector, so only occurring features need ranking.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& a, const Scored& b) {
    // Equal scores favour the higher id: if 4 and 9 tie for the last place, 9 is kept.
    return a.score > b.score || (a.score == b.score && a.f > b.f);
  });
  RemovalSet removal;
  // A negative k is clamped to 0, which removes every ranked feature; unclamped, it would turn
  // into a huge index and remove none.
  for (size_t i = static_cast<size_t>(std::max(k, 0)); i < ranked.size(); ++i)
    removal.insert(ranked[i].f);
  apply_removal(removal, set);
}

// Uses one rational function in y * y around zero and another for the tails, mirrored for negative
// y. For y = 0.95 the tail argument is sqrt(-ln(0.025)), about 1.921, and the result about 1.386.
double erfinv(double y) {
  constexpr double a0 = 0.886226899, a1 = -1.645349621, a2 = 0.914624893, a3 = -0.140543331;
  constexpr double b1 = -2.118377725, b2 = 1.442710462, b3 = -0.329097515, b4 = 0.012229801;
  constexpr double c0 = -1.970840454, c1 = -1.624906493, c2 = 3.429567803, c3 = 1.641345311;
  constexpr double d1 = 3.5438892, d2 = 1.6370678;
  auto tail = [&](double z) {
    return (((c3 * z + c2) * z + c1) * z + c0) / ((d2 * z + d1) * z + 1.0);
  };
  if (std::fabs(y) <= 0.7) {
    double z = y * y;
    return y * (((a3 * z + a2) * z + a1) * z + a0) /
           ((((b4 * z + b3) * z + b2) * z + b1) * z + 1.0);
  }
  if (y > 0.7 && y < 1.0) return tail(std::sqrt(-std::log((1.0 - y) / 2.0)));
  if (y < -0.7 && y > -1.0) return -tail(std::sqrt(-std::log((1.0 + y) / 2.0)));
  if (y == -1.0) return -std::numeric_limits<double>::infinity();
  if (y == 1.0) return std::numeric_limits<double>::infinity();
  // Reached when |y| exceeds 1 and also for NaN, which fails every comparison above.
  erfinv_invalid(y);
}

// Rescales p from 0..1 to -1..1: p = 0.975 gives erfinv(0.95) * sqrt(2), about 1.96. The ends 0
// and 1 give minus and plus infinity, and p outside them fails in erfinv.
double normal_cdf_inverse(double p) { return std::sqrt(2.0) * erfinv(2.0 * p - 1.0); }

double erf(double x) {
  if (std::isnan(x)) vorel::fail("erf given an invalid argument");
  const double z = std::fabs(x);
  constexpr double a1 = 0.0705230784, a2 = 0.0422820123, a3 = 0.0092705272;
  constexpr double a4 = 0.0001520143, a5 = 0.0002765672, a6 = 0.0000430638;
  const double q = 1.0 + z * (a1 + z * (a2 + z * (a3 + z * (a4 + z * (a5 + z * a6)))));
  // Repeated squaring reaches the 16th power of q. For x = 1, q is about 1.12255, its 16th power
  // about 6.357, and the result about 0.8427. If the power overflows to infinity, the quotient is
  // 0 and the result is exactly 1 or -1.
  const double q2 = q * q, q4 = q2 * q2, q8 = q4 * q4;
  const double r = 1.0 - 1.0 / (q8 * q8);
  return x < 0 ? -r : r;
}

}  // namespace Data
