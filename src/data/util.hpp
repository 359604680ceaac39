// Util: vector builders and folds, log-space arithmetic, extrema, the
// vocabulary, strict number parsing, input opening and progress lines.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <random>
#include <span>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/arry.hpp"
#include "data/failure.hpp"

// Owned dense vectors: weights, gradients, directions, example weights.
using FloatVec = std::vector<float>;
using IndexVec = std::vector<int32_t>;
// Views of one example's stored ids and values; their storage lives in the
// process-wide store and is never released before the process ends.
using FloatView = std::span<float>;
using IndexView = std::span<int32_t>;

namespace Util {

// ---- process-wide values ----
inline const FloatView empty_ba{};
inline const IndexView empty_ia{};
inline constexpr double log_zero = -std::numeric_limits<double>::infinity();
inline constexpr double log_one = 0.0;

// Builds the process-wide values (seeds shared_rng). Called once at start-up.
void init();

// ---- the one random generator ----
std::mt19937_64& shared_rng();
// Uniform integer in [0, n); n <= 0 fails.
int64_t rand_int(int64_t n);
// Uniform double in [0, 1].
double rand_float();
void seed_rng(uint64_t seed);  // for tests

// ---- store for example vectors: large blocks, handed out as views ----
IndexView store_ids(std::span<const int32_t> src);
FloatView store_values(std::span<const float> src);
IndexView alloc_ids(size_t n);
FloatView alloc_values(size_t n);
void* store_alloc(size_t bytes, size_t align);
size_t store_bytes();  // bytes reserved by the store, for benchmarks
// Small arrays of views or doubles (explicit layout, cost labels), zeroed.
template <class T>
std::span<T> alloc_array(size_t n) {
  static_assert(std::is_trivially_destructible_v<T>);
  if (n == 0) return {};
  T* p = static_cast<T*>(store_alloc(n * sizeof(T), alignof(T)));
  for (size_t i = 0; i < n; ++i) new (p + i) T();
  return {p, n};
}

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

// ---- vocabulary ----
int32_t get_vocab(std::string_view name);
// The n < 8 bytes at p as a little-endian word, without reading past them.
// Whole loads only: a word assembled from byte stores would stall the load
// that follows.
inline uint64_t load_short(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto b = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
  return b(0) | (b(n >> 1) << (8 * (n >> 1))) | (b(n - 1) << (8 * (n - 1)));
}
// Bulk lookups: hash a line's names first and announce their slots with
// vocab_prefetch, so that the table's cache misses overlap; then
// get_vocab_hashed(name, vocab_hash(name)) is get_vocab(name).
inline uint64_t vocab_hash(std::string_view s) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<uint64_t>(s.size()) << 56);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0x9fb21c651e98df25ULL;
    h ^= h >> 29;
  }
  if (i < s.size()) h = (h ^ load_short(s.data() + i, s.size() - i)) * 0x9fb21c651e98df25ULL;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}
void vocab_prefetch(uint64_t h);
int32_t get_vocab_hashed(std::string_view name, uint64_t h);
std::string get_vocab_str(int64_t id);
// The name of an id, or null when it has none (0 included); the address
// stays valid as the vocabulary grows, until reset_vocab.
const std::string* vocab_name(int64_t id);
void reset_vocab(int64_t d);
int32_t vocab_next();

// ---- strict number parsing; failures name the line ----
double float_of_string_err(int64_t line, std::string_view text);
int64_t int_of_string_err(int64_t line, std::string_view text);
// The same syntax without a line: nullopt on failure.
std::optional<double> parse_float(std::string_view text);
std::optional<int64_t> parse_int(std::string_view text);
// The integer syntax itself: optional "-", optional base prefix (0x, 0o,
// 0b), digits with underscores after the first; magnitude below 2^63.
struct IntLiteral {
  bool negative;
  bool prefixed;
  uint64_t magnitude;
};
std::optional<IntLiteral> parse_int_literal(std::string_view text);
// Failure texts of plain conversions: "float_of_string", "int_of_string".
double float_of_string(std::string_view text);
int64_t int_of_string(std::string_view text);

// ---- input ----
// A line reader over a file, a pipe from a decompressor, standard input, or
// a text held in memory. The view returned by read_line stays valid until the
// next call.
class InChannel {
 public:
  virtual ~InChannel() = default;
  // The next line without its line end; false at the end of the input.
  virtual bool read_line(std::string_view& line) = 0;
};

std::unique_ptr<InChannel> my_open_in(const std::string& name);
void my_close_in(const std::string& name, std::unique_ptr<InChannel> ch);
// An input over a text in memory (tests, buffered standard input).
std::unique_ptr<InChannel> open_string(std::string text);
std::optional<std::string> maybe_read_line(InChannel& ch);
bool suffix_of(std::string_view s, std::string_view suffix);
// Starts argv[0], found through the search path, with the default SIGPIPE
// action and, when out_fd >= 0, out_fd as its standard output; our own
// output is flushed first. Returns 0 and sets pid, or the error number.
int spawn_program(std::vector<std::string> argv, int out_fd, pid_t& pid);

// ---- progress lines (standard error) ----
void printIter(int64_t it, int64_t maxit);
void printDW(double dw);

struct InfoResult {
  double pp;
  double dev_err;
  double test_err;
};

// err_fn / pp_fn: (example weights, scores, labels) -> double.
template <class W, class S, class L>
using EvalFn = std::function<double(const W&, const S&, const L&)>;

void print_info_items(bool quiet, double pp, const std::function<double()>& train_err, bool has_dev,
                      const std::function<double()>& dev_pp, double dev_err, bool has_test,
                      const std::function<double()>& test_pp, double test_err);

template <class W, class S, class L>
InfoResult print_info(bool quiet, const EvalFn<W, S, L>& pp_fn, const EvalFn<W, S, L>& err_fn,
                      const W& trw, const S& trs, const L& trl, bool has_dev, const W& dvw,
                      const S& dvs, const L& dvl, bool has_test, const W& tsw, const S& tss,
                      const L& tsl) {
  double pp = pp_fn(trw, trs, trl);
  double dev_err = err_fn(dvw, dvs, dvl);
  double test_err = err_fn(tsw, tss, tsl);
  print_info_items(
      quiet, pp, [&] { return err_fn(trw, trs, trl); }, has_dev, [&] { return pp_fn(dvw, dvs, dvl); },
      dev_err, has_test, [&] { return pp_fn(tsw, tss, tsl); }, test_err);
  return {pp, dev_err, test_err};
}

// ---- weight writer (one weight per feature) ----
void printVectorVocab_ba(std::span<const float> w);
void printVectorVocab(std::span<const double> w);

}  // namespace Util
