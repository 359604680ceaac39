// Vector builders, folds, clamps, log-space arithmetic and extrema.
#include "util/util_numeric.hpp"

#include <algorithm>
#include <cmath>

#include "util/util_core.hpp"

namespace Util {

namespace {

// Has to run before the length reaches a vector constructor or reserve, where a negative n would
// turn into a huge unsigned size. Zero passes and gives an empty vector.
void check_n(int64_t n) {
  if (n < 0) throw vorel::InvalidArgument("negative vector length");
}

}  // namespace

IndexVec make_ia(int64_t n, int64_t v) {
  check_n(n);
  // Going through uint32_t keeps the low 32 bits of v, so 4294967301 (2^32 + 5) is stored as 5 and
  // -1 stays -1.
  return IndexVec(n, static_cast<int32_t>(static_cast<uint32_t>(v)));
}
IndexVec init_ia(int64_t n, const std::function<int64_t(int64_t)>& f) {
  check_n(n);
  IndexVec r(n);
  for (int64_t i = 0; i < n; ++i) r[i] = static_cast<int32_t>(static_cast<uint32_t>(f(i)));
  return r;
}
FloatVec make_ba(int64_t n, double x) {
  check_n(n);
  return FloatVec(n, static_cast<float>(x));
}
FloatVec init_ba(int64_t n, const std::function<double(int64_t)>& f) {
  check_n(n);
  FloatVec r(n);
  for (int64_t i = 0; i < n; ++i) r[i] = static_cast<float>(f(i));
  return r;
}
FloatVec copy_ba(std::span<const float> v) { return FloatVec(v.begin(), v.end()); }

FloatVec concat_ba(const std::vector<std::span<const float>>& l) {
  // An empty list throws, while a list of empty views gives an empty vector.
  if (l.empty()) throw vorel::InvalidArgument("Util.concat_ba");
  size_t total = 0;
  for (auto v : l) total += v.size();
  FloatVec r;
  r.reserve(total);
  for (auto v : l) r.insert(r.end(), v.begin(), v.end());
  return r;
}

std::vector<FloatVec> create_matrix_ba(int64_t n, int64_t m, double x) {
  check_n(n);
  std::vector<FloatVec> r;
  r.reserve(n);
  // m is checked inside make_ba, once per row, so with n = 0 it is not looked at.
  for (int64_t i = 0; i < n; ++i) r.push_back(make_ba(m, x));
  return r;
}

// f takes index, element, accumulator here; fold_left_ba passes the accumulator first.
double fold_lefti_ba(const std::function<double(int64_t, double, double)>& f, double init,
                     std::span<const float> v) {
  double acc = init;
  for (size_t i = 0; i < v.size(); ++i) acc = f(static_cast<int64_t>(i), v[i], acc);
  return acc;
}
double fold_left_ba(const std::function<double(double, double)>& f, double init,
                    std::span<const float> v) {
  double acc = init;
  for (float x : v) acc = f(acc, x);
  return acc;
}
void multiply_ba(std::span<float> v, double s) {
  // The product is formed in double and rounded to float once, so s keeps its full precision.
  for (float& x : v) x = static_cast<float>(static_cast<double>(x) * s);
}

// Keeps p off 0 and 1, so that log(p) and log(1 - p) stay finite. NaN fails both tests and comes
// back unchanged.
double bounded(double p) {
  if (p < 1e-6) return 1e-6;
  if (p > 1.0 - 1e-6) return 1.0 - 1e-6;
  return p;
}
// The result is strictly negative: 0 becomes -1e-50 and -300 becomes -250.
double bounded_log(double x) {
  if (x >= -1e-50) return -1e-50;
  if (x < -250.0) return -250.0;
  return x;
}

double subLog(double x, double y) {
  if (y == log_zero) return x;
  // Without this the logarithm below would get zero or a negative argument.
  if (y >= x) return log_zero;
  // Past this gap e^(y - x) is below 1.3e-14, too small to matter. Otherwise, for x = ln 3 and y =
  // ln 1, the last line gives ln 3 + ln(2/3) = ln 2.
  if (x - y > 32.0) return x;
  return x + std::log(1.0 - std::exp(y - x));
}

double divLog(double x, double y) {
  // Equal infinities would subtract to NaN, so their ratio is taken as 1, which is 0 in log space.
  if (std::isinf(x) && std::isinf(y)) return (x > 0) == (y > 0) ? 0.0 : x;
  return x - y;
}

double addLogArray(std::span<const double> a) {
  if (a.empty()) return log_zero;
  if (a.size() == 1) return a[0];
  if (a.size() == 2) return addLog(a[0], a[1]);
  // Taking out the maximum keeps each exponent at or below 0: three entries of 1000 give 1000 + ln
  // 3, though e^1000 itself overflows.
  double m = maximum(a);
  double s = 0.0;
  for (double x : a) s += std::exp(x - m);
  return m + std::log(s);
}

int64_t maximum_int(std::span<const int64_t> a) {
  if (a.empty()) return 0;
  int64_t m = a[0];
  for (size_t i = 1; i < a.size(); ++i)
    if (!(m >= a[i])) m = a[i];
  return m;
}
double maximum(std::span<const double> a) {
  if (a.empty()) return log_zero;
  double m = a[0];
  for (size_t i = 1; i < a.size(); ++i)
    if (!(m >= a[i])) m = a[i];
  return m;
}
// NaN and positive infinity fail the first comparison and are skipped; log_zero is returned when
// nothing else is left.
double maximum_not_inf(std::span<const double> a) {
  double m = log_zero;
  for (double x : a)
    if (x < std::numeric_limits<double>::infinity() && !(m >= x)) m = x;
  return m;
}
double minimum(std::span<const double> a) {
  if (a.empty()) return std::numeric_limits<double>::infinity();
  double m = a[0];
  for (size_t i = 1; i < a.size(); ++i)
    if (!(m <= a[i])) m = a[i];
  return m;
}

std::vector<std::unordered_set<int64_t>> transpose(const Arry<IndexView>& a) {
  int32_t m = 0;
  a.iter([&](IndexView v) {
    for (int32_t f : v)
      if (f > m) m = f;
  });
  // m starts at 0, so even an input without features gives one, empty, set.
  std::vector<std::unordered_set<int64_t>> t(static_cast<size_t>(m) + 1);
  a.iteri([&](int64_t i, IndexView v) {
    // A feature repeated within one example is recorded once, since the sets hold example indexes.
    for (int32_t f : v) t[f].insert(i);
  });
  return t;
}

namespace {

double value_at(std::span<const float> vals, size_t i) {
  return i < vals.size() ? static_cast<double>(vals[i]) : 1.0;
}

}  // namespace

void dotExAll(bool bias, const std::vector<std::vector<double>>& m, std::span<const int32_t> ids,
              std::span<const float> vals, std::span<double> out) {
  const size_t K = out.size();
  std::fill(out.begin(), out.end(), 0.0);
  if (bias && !m.empty())
    for (size_t c = 0; c < K && c < m[0].size(); ++c) out[c] = m[0][c];
  for (size_t i = 0; i < ids.size(); ++i) {
    const int32_t f = ids[i];
    // The sign is tested before the cast. A skipped id still uses up its position, so later ids
    // keep their own values.
    if (f < 0 || static_cast<size_t>(f) >= m.size()) continue;
    const std::vector<double>& row = m[static_cast<size_t>(f)];
    const double v = value_at(vals, i);
    const size_t n = std::min(row.size(), K);
    for (size_t c = 0; c < n; ++c) out[c] += v * row[c];
  }
}

double dotEx(bool bias, const std::vector<std::vector<double>>& m, int64_t j,
             std::span<const int32_t> ids, std::span<const float> vals) {
  if (j < 0) return 0.0;
  // Columns 0 to j are all computed and the last one kept, so the cost grows with j; callers
  // needing several columns get them from one dotExAll call.
  std::vector<double> out(static_cast<size_t>(j) + 1);
  dotExAll(bias, m, ids, vals, out);
  return out.back();
}

// With bias, w = {0.5, 2, -1}, ids = {1, 7, 2} and vals = {3}, the sum is 0.5 + 2 * 3 - 1 * 1.0 =
// 5.5: id 7 lies outside w and the third entry has no stored value.
double dotExBA(bool bias, std::span<const float> w, std::span<const int32_t> ids,
               std::span<const float> vals) {
  double s = bias && !w.empty() ? static_cast<double>(w[0]) : 0.0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const int64_t f = ids[i];
    if (f < 0 || static_cast<size_t>(f) >= w.size()) continue;
    s += static_cast<double>(w[static_cast<size_t>(f)]) * value_at(vals, i);
  }
  return s;
}

}  // namespace Util
