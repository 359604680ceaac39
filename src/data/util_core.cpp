/*
 * Holds the program's shared random generator and example store, with helpers for building
 * vectors, computing on log values and inverting id lists. store_ids and store_values copy a span
 * into memory taken through store_alloc, and the views they return point into that store without
 * owning it. The random functions draw from one generator, so each draw shifts what later callers
 * get. Call init for a varying sequence or seed_rng for a repeatable one before drawing; the later
 * of the two calls wins.
 */
#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "data/util.hpp"

namespace Util {

namespace {

std::mt19937_64 rng;

void check_n(int64_t n) {
  if (n < 0) throw vorel::InvalidArgument("negative vector length");
}

// The example store: blocks of at least 16 MiB, bump-allocated, kept until the
// process ends.
struct Store {
  static constexpr size_t block = size_t{16} << 20;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  unsigned char* cur = nullptr;
  size_t left = 0;
  size_t reserved = 0;

  // Returns uninitialised bytes; align must be a power of two for the mask to work. With align 4
  // and cur at an address ending in 6, 6 & 3 is 2, so pad is 2; for an aligned cur the outer mask
  // turns 4 into 0.
  void* alloc(size_t bytes, size_t align) {
    size_t pad = (align - (reinterpret_cast<uintptr_t>(cur) & (align - 1))) & (align - 1);
    if (!cur || pad + bytes > left) {
      // The extra align bytes leave room for the padding worked out again below. What remained of
      // the previous block is given up.
      size_t sz = bytes + align > block ? bytes + align : block;
      blocks.emplace_back(new unsigned char[sz]);
      cur = blocks.back().get();
      left = sz;
      reserved += sz;
      pad = (align - (reinterpret_cast<uintptr_t>(cur) & (align - 1))) & (align - 1);
    }
    unsigned char* p = cur + pad;
    cur = p + bytes;
    left -= pad + bytes;
    return p;
  }
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void init() {
  auto t = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  // seed_seq keeps 32 bits of each value, so the clock count goes in as two halves.
  std::seed_seq seq{static_cast<uint64_t>(t), static_cast<uint64_t>(t) >> 32,
                    static_cast<uint64_t>(getpid()), static_cast<uint64_t>(std::random_device{}())};
  rng.seed(seq);
}

std::mt19937_64& shared_rng() { return rng; }
void seed_rng(uint64_t seed) { rng.seed(seed); }

int64_t rand_int(int64_t n) {
  if (n <= 0) throw vorel::InvalidArgument("Random.int");
  // Both bounds are inclusive, hence n - 1; with n = 1 the result is 0.
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

double rand_float() {
  // 53 random bits scaled into [0, 1].
  return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740991.0);
}

void* store_alloc(size_t bytes, size_t align) { return store().alloc(bytes, align); }
// Counts whole blocks, not bytes handed out: after a first request of 100 bytes it gives 16777216.
size_t store_bytes() { return store().reserved; }

IndexView alloc_ids(size_t n) {
  if (n == 0) return {};
  return {static_cast<int32_t*>(store_alloc(n * sizeof(int32_t), alignof(int32_t))), n};
}
FloatView alloc_values(size_t n) {
  if (n == 0) return {};
  return {static_cast<float*>(store_alloc(n * sizeof(float), alignof(float))), n};
}
IndexView store_ids(std::span<const int32_t> src) {
  IndexView v = alloc_ids(src.size());
  std::copy(src.begin(), src.end(), v.begin());
  return v;
}
FloatView store_values(std::span<const float> src) {
  FloatView v = alloc_values(src.size());
  std::copy(src.begin(), src.end(), v.begin());
  return v;
}

IndexVec make_ia(int64_t n, int64_t v) {
  check_n(n);
  // Keeps the low 32 bits of v: 2^32 + 5 is stored as 5.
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
  for (int64_t i = 0; i < n; ++i) r.push_back(make_ba(m, x));
  return r;
}

// f takes the index, the element and then the accumulator, whereas fold_left_ba passes the
// accumulator first.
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
  for (float& x : v) x = static_cast<float>(static_cast<double>(x) * s);
}

// Keeps p far enough from 0 and 1 that log(p) and log(1 - p) stay finite.
double bounded(double p) {
  if (p < 1e-6) return 1e-6;
  if (p > 1.0 - 1e-6) return 1.0 - 1e-6;
  return p;
}
// The result is strictly negative, even for x = 0, and no lower than -250.
double bounded_log(double x) {
  if (x >= -1e-50) return -1e-50;
  if (x < -250.0) return -250.0;
  return x;
}

// Computes log(exp(x) - exp(y)). A gap above 32 returns x, since exp(-32) is about 1e-14.
double subLog(double x, double y) {
  if (y == log_zero) return x;
  if (y >= x) return log_zero;
  if (x - y > 32.0) return x;
  return x + std::log(1.0 - std::exp(y - x));
}

double divLog(double x, double y) {
  // Two infinities of the same sign would subtract to NaN; they count as equal and give 0.
  if (std::isinf(x) && std::isinf(y)) return (x > 0) == (y > 0) ? 0.0 : x;
  return x - y;
}

double addLogArray(std::span<const double> a) {
  if (a.empty()) return log_zero;
  if (a.size() == 1) return a[0];
  if (a.size() == 2) return addLog(a[0], a[1]);
  // Taking out the maximum makes the largest term exp(0) = 1. For three values of -1000,
  // exp(-1000) would underflow to 0, but here s is 3 and the result is -1000 + log 3.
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
// Passes over +infinity and NaN, and gives log_zero if nothing else is there.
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

// Maps each id to the set of positions in a whose view holds it: views {1, 2} and {2} give t[1] =
// {0} and t[2] = {0, 1}, with t[0] empty. Ids index t directly, so they must not be negative.
std::vector<std::unordered_set<int64_t>> transpose(const Arry<IndexView>& a) {
  int32_t m = 0;
  a.iter([&](IndexView v) {
    for (int32_t f : v)
      if (f > m) m = f;
  });
  std::vector<std::unordered_set<int64_t>> t(static_cast<size_t>(m) + 1);
  a.iteri([&](int64_t i, IndexView v) {
    for (int32_t f : v) t[f].insert(i);
  });
  return t;
}

}  // namespace Util
