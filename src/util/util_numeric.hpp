// Util: vector builders and folds, clamps, log-space arithmetic, extrema and
// the small data-set accessors the trainers share.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "util/arry.hpp"
#include "util/failure.hpp"
#include "util/intHashtbl.hpp"
#include "util/util_core.hpp"

namespace Util {

// ---- log-space constants ----
inline constexpr double log_zero = -std::numeric_limits<double>::infinity();
inline constexpr double log_one = 0.0;

// ---- vector builders ----
IndexVec make_ia(int64_t n, int64_t v);
IndexVec init_ia(int64_t n, const std::function<int64_t(int64_t)>& f);
FloatVec make_ba(int64_t n, double x);
FloatVec init_ba(int64_t n, const std::function<double(int64_t)>& f);
FloatVec copy_ba(std::span<const float> v);
FloatVec concat_ba(const std::vector<std::span<const float>>& l);
std::vector<FloatVec> create_matrix_ba(int64_t n, int64_t m, double x);

// ---- walks and folds ----
double fold_lefti_ba(const std::function<double(int64_t, double, double)>& f, double init,
                     std::span<const float> v);
double fold_left_ba(const std::function<double(double, double)>& f, double init,
                    std::span<const float> v);
void multiply_ba(std::span<float> v, double s);

// ---- clean-up and clamps ----
inline double bad_float_to_zero(double x) { return std::isfinite(x) ? x : 0.0; }
inline double bad_float_to_neginf(double x) { return std::isfinite(x) ? x : log_zero; }
inline double fabs(double x) { return x < 0 ? -x : x; }
double bounded(double p);
double bounded_log(double x);

// ---- log space ----
// ln(e^x + e^y); past a gap of 32 the larger one. Inline for the
// per-class loops.
inline double addLog(double x, double y) {
  if (x == log_zero) return y;
  if (y == log_zero) return x;
  if (x - y > 32.0) return x;
  if (x > y) return x + std::log(1.0 + std::exp(y - x));
  if (y - x > 32.0) return y;
  return y + std::log(1.0 + std::exp(x - y));
}
double subLog(double x, double y);
inline double mulLog(double x, double y) { return x + y; }
double divLog(double x, double y);
inline double powLog(double x, double y) { return x * std::exp(y); }
double addLogArray(std::span<const double> a);

// The logistic function 1 / (1 + e^-x): a two-class score's probability.
inline double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// ---- extrema ----
int64_t maximum_int(std::span<const int64_t> a);
double maximum(std::span<const double> a);
double maximum_not_inf(std::span<const double> a);
double minimum(std::span<const double> a);
template <class T>
int64_t minimum_pos(std::span<const T> a) {
  int64_t best = 0;
  for (size_t i = 1; i < a.size(); ++i)
    if (a[best] > a[i]) best = static_cast<int64_t>(i);
  return best;
}

// ---- options ----
template <class T>
const T& from_some(const std::optional<T>& o) {
  if (!o) vorel::fail("from_some: None");
  return *o;
}

// ---- data-set access ----
inline FloatView or_empty(const Arry<FloatView>& a, int64_t i) {
  return i < a.length() ? a.get(i) : empty_ba;
}
inline FloatView or_empty2(const Arry<std::span<FloatView>>& a, int64_t i, int64_t c) {
  if (i >= a.length()) return empty_ba;
  auto row = a.get(i);
  return static_cast<size_t>(c) < row.size() ? row[c] : empty_ba;
}
// Inverted index: element f holds the examples that contain feature f.
std::vector<std::unordered_set<int64_t>> transpose(const Arry<IndexView>& a);

// Bindings of an integer hash table, hidden ones included.
template <class V>
int64_t ih_size(const IntHashtbl::t<V>& t) {
  return IntHashtbl::fold([](int64_t, const V&, int64_t n) { return n + 1; }, t, int64_t{0});
}

// ---- scores of one example under a model's weights, in double ----
// Column j of the rows m: (m[0][j] when bias) plus value_i * m[ids[i]][j]
// over the entries; a missing row or entry weighs 0. value_i is vals[i],
// 1.0 past the end of vals.
double dotEx(bool bias, const std::vector<std::vector<double>>& m, int64_t j,
             std::span<const int32_t> ids, std::span<const float> vals);
// Every column c < out.size() at once: out[c] = dotEx(bias, m, c, ids, vals).
void dotExAll(bool bias, const std::vector<std::vector<double>>& m, std::span<const int32_t> ids,
              std::span<const float> vals, std::span<double> out);
// The same over one weight vector: ids outside w weigh 0.
double dotExBA(bool bias, std::span<const float> w, std::span<const int32_t> ids,
               std::span<const float> vals);

}  // namespace Util
