// The vector kernels beside the plain loops they replace. The sparse kernels
// should cost at most 1.2x a loop without the range check; the four-lane
// dense reduction should beat a single float32 accumulator by 2.5x or more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "util/fastdot.hpp"

namespace {

// Times each Fastdot kernel and a plain loop doing the same arithmetic on the same data, so the
// two rates can be compared directly. The weights and ids come from fixed seeds: weights() builds
// one shared vector of W floats (4 MiB), and random_ids() draws positions inside it. Benchmarks
// that only read use the shared vector, while those that add to it work on a copy.
constexpr size_t W = size_t{1} << 20;

// Built on the first call and returned by const reference afterwards, so the cost of drawing a
// million numbers stays out of the timed loops.
const std::vector<float>& weights() {
  static const std::vector<float> w = [] {
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(W);
    for (auto& x : v) x = u(g);
    return v;
  }();
  return w;
}

// The generator is seeded anew on each call, so a kernel and its plain twin get identical ids for
// the same n. The distribution includes both ends, hence W - 1 as the upper bound. Ids are
// unsorted and may repeat.
std::vector<int32_t> random_ids(size_t n) {
  std::mt19937 g(2);
  std::uniform_int_distribution<int32_t> u(0, static_cast<int32_t>(W) - 1);
  std::vector<int32_t> ids(n);
  for (auto& i : ids) i = u(g);
  return ids;
}

// Kept out of line like the kernels, so both sides pay one call.
[[gnu::noinline]] double plain_sparse_dot(const float* w, const int32_t* ids, size_t n) {
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s += w[ids[i]];
  return s;
}

[[gnu::noinline]] void plain_sparse_add(float* w, const int32_t* ids, size_t n, float s) {
  for (size_t i = 0; i < n; ++i) w[ids[i]] += s;
}

// Under strict floating-point rules the additions into one accumulator must happen in order, so
// each waits for the one before it. This is the dependency that several lanes avoid.
[[gnu::noinline]] double plain_dense_dot(const float* a, const float* b, size_t n) {
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s += b[i] * a[i];
  return s;
}

void BM_c_mult_dense_sparse(benchmark::State& st) {
  const auto& w = weights();
  const auto ids = random_ids(static_cast<size_t>(st.range(0)));
  // The result is handed to DoNotOptimize, since a sum nobody uses could be removed along with the
  // work.
  for (auto _ : st) benchmark::DoNotOptimize(Fastdot::c_mult_dense_sparse(w, ids, 0));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_plain_sparse_dot(benchmark::State& st) {
  const auto& w = weights();
  const auto ids = random_ids(static_cast<size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(plain_sparse_dot(w.data(), ids.data(), ids.size()));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_c_add_dense_sparse(benchmark::State& st) {
  // A private copy, because the loop changes the weights and the other benchmarks share the
  // original.
  std::vector<float> w = weights();
  const auto ids = random_ids(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    // The step is tiny so that the weights stay in an ordinary range however many iterations run:
    // a million passes move a weight by only about 0.1 for each occurrence of its id.
    Fastdot::c_add_dense_sparse(w, ids, 1e-7, 0);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_plain_sparse_add(benchmark::State& st) {
  std::vector<float> w = weights();
  const auto ids = random_ids(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    plain_sparse_add(w.data(), ids.data(), ids.size(), 1e-7f);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_c_mult_dense_dense(benchmark::State& st) {
  const auto& a = weights();
  // The second operand is the same data reversed, which gives two separate arrays of equal length
  // without another random draw.
  std::vector<float> b(a.rbegin(), a.rend());
  for (auto _ : st) benchmark::DoNotOptimize(Fastdot::c_mult_dense_dense(a, b));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(W));
}

void BM_plain_dense_dot(benchmark::State& st) {
  const auto& a = weights();
  std::vector<float> b(a.rbegin(), a.rend());
  for (auto _ : st) benchmark::DoNotOptimize(plain_dense_dot(a.data(), b.data(), W));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(W));
}

}  // namespace

// 32 ids: one short example, call overhead included; 65536: the loop itself.
BENCHMARK(BM_c_mult_dense_sparse)->Arg(32)->Arg(400)->Arg(65536);
// The sizes match those of the kernel above, so each row has a direct counterpart.
BENCHMARK(BM_plain_sparse_dot)->Arg(32)->Arg(400)->Arg(65536);
BENCHMARK(BM_c_add_dense_sparse)->Arg(32)->Arg(400)->Arg(65536);
BENCHMARK(BM_plain_sparse_add)->Arg(32)->Arg(400)->Arg(65536);
BENCHMARK(BM_c_mult_dense_dense);
BENCHMARK(BM_plain_dense_dot);

BENCHMARK_MAIN();
