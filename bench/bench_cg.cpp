// Cost of one conjugate-gradient iteration of the binary trainer against one
// sparse dot-product pass over the same training examples, on 1, 2, 4, 8 and
// all threads.
//
// Two sets are generated in memory: text-like, 1M examples of 50 ids each,
// drawn from a Zipf-like (1/rank) vocabulary of 500k features; image-like,
// 60k examples of 390 valued pixels out of 784 (in pixel order, as in
// fashion-MNIST). Both are labelled by a hidden linear model with noise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "data/data.hpp"
#include "optim/cg.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_parallel.hpp"

namespace {

constexpr int64_t kExamples = 1'000'000;
constexpr int kIdsPerExample = 50;
constexpr int kVocab = 500'000;

struct Generated {
  DataSet x;
  Arry<int32_t> y;
  DataSet empty;
  Arry<int32_t> no_labels;
};

const Generated& data() {
  static const Generated g = [] {
    Fastdot::set_ftz_daz();
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> hidden(kVocab + 1);
    for (auto& h : hidden) h = static_cast<float>(noise(rng) * 0.3);
    const double log_v = std::log(static_cast<double>(kVocab) + 1.0);
    Generated r;
    std::vector<int32_t> ids(kIdsPerExample);
    std::vector<int32_t> labels(kExamples);
    r.x.bernoulli = true;
    r.x.ids = Arry<IndexView>::init(kExamples, [&](int64_t i) {
      double s = 0.0;
      for (auto& id : ids) {
        // Continuous 1/x law on [1, V+1): rank k has weight about 1/k.
        id = static_cast<int32_t>(std::exp(u(rng) * log_v));
        if (id > kVocab) id = kVocab;
        s += hidden[id];
      }
      labels[i] = s + noise(rng) > 0 ? 1 : 0;
      return Util::store_ids(ids);
    });
    r.x.weight.assign(kExamples, 1.0f);
    r.x.num_features = kVocab + 1;
    r.y = Arry<int32_t>::init(kExamples, [&](int64_t i) { return labels[i]; });
    r.no_labels = Arry<int32_t>::make(0, 0);
    return r;
  }();
  return g;
}

constexpr int64_t kImages = 60'000;
constexpr int kPixels = 784;
constexpr int kInked = 390;

const Generated& images() {
  static const Generated g = [] {
    Fastdot::set_ftz_daz();
    std::mt19937_64 rng(54321);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> hidden(kPixels + 1);
    for (auto& h : hidden) h = static_cast<float>(noise(rng) * 0.1);
    Generated r;
    std::vector<int32_t> ids;
    std::vector<float> vals;
    std::vector<int32_t> labels(kImages);
    r.x.bernoulli = false;
    std::vector<FloatView> stored_vals(kImages);
    r.x.ids = Arry<IndexView>::init(kImages, [&](int64_t i) {
      ids.clear();
      vals.clear();
      double s = 0.0;
      for (int p = 1; p <= kPixels; ++p) {
        if (u(rng) * kPixels >= kInked) continue;
        ids.push_back(p);
        vals.push_back(static_cast<float>(u(rng)));
        s += hidden[p] * vals.back();
      }
      labels[i] = s + noise(rng) > 0 ? 1 : 0;
      stored_vals[i] = Util::store_values(vals);
      return Util::store_ids(ids);
    });
    r.x.values = Arry<FloatView>::init(kImages, [&](int64_t i) { return stored_vals[i]; });
    r.x.weight.assign(kImages, 1.0f);
    r.x.num_features = kPixels + 1;
    r.y = Arry<int32_t>::init(kImages, [&](int64_t i) { return labels[i]; });
    r.no_labels = Arry<int32_t>::make(0, 0);
    return r;
  }();
  return g;
}

const Generated& set_of(int64_t which) { return which == 0 ? data() : images(); }

// One c_mult_dense_sparse over every training example.
void BM_DotPass(benchmark::State& state) {
  const Generated& g = data();
  FloatVec w(kVocab + 1, 0.001f);
  for (auto _ : state) {
    double sum = 0.0;
    for (int64_t i = 0; i < kExamples; ++i)
      sum += Fastdot::c_mult_dense_sparse(w, g.x.ids.get(i), 0);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_example"] = benchmark::Counter(
      static_cast<double>(kExamples),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double train_seconds(const Generated& g, int64_t maxi) {
  auto t0 = std::chrono::steady_clock::now();
  FloatVec w = Cg::compute(Cg::Options{.quiet = true, .maxi = maxi},
                           {g.x, g.y, g.empty, g.no_labels, g.empty, g.no_labels}, std::nullopt,
                           std::nullopt);
  auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(w.data());
  return std::chrono::duration<double>(t1 - t0).count();
}

// Time of one iteration: a run of 1 + k iterations minus a run of 1, over k,
// so that setting up the vectors is not counted. Arguments: k, the set
// (0 text-like, 1 image-like), the thread count.
void BM_CgIteration(benchmark::State& state) {
  const int64_t k = state.range(0);
  const Generated& g = set_of(state.range(1));
  omp_set_num_threads(static_cast<int>(state.range(2)));
  for (auto _ : state) {
    double one = train_seconds(g, 1);
    double more = train_seconds(g, 1 + k);
    state.SetIterationTime((more - one) / static_cast<double>(k));
  }
  omp_set_num_threads(omp_get_num_procs());
}

// A whole quiet run of k iterations, set-up included, per iteration.
void BM_CgRunPerIteration(benchmark::State& state) {
  const int64_t k = state.range(0);
  const Generated& g = set_of(state.range(1));
  omp_set_num_threads(static_cast<int>(state.range(2)));
  for (auto _ : state) state.SetIterationTime(train_seconds(g, k) / static_cast<double>(k));
  omp_set_num_threads(omp_get_num_procs());
}

void thread_counts(benchmark::internal::Benchmark* b, int64_t k) {
  for (int64_t set : {0, 1})
    for (int64_t t : {1, 2, 4, 8}) b->Args({k, set, t});
  for (int64_t set : {0, 1}) b->Args({k, set, omp_get_num_procs()});
}

BENCHMARK(BM_DotPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CgIteration)
    ->Apply([](benchmark::internal::Benchmark* b) { thread_counts(b, 5); })
    ->ArgNames({"k", "set", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CgRunPerIteration)
    ->Apply([](benchmark::internal::Benchmark* b) { thread_counts(b, 10); })
    ->ArgNames({"k", "set", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
