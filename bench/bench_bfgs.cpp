// Cost of one L-BFGS iteration against one sparse dot-product pass over the
// training examples, on ~1M generated examples with K = 10 and K = 50; the
// gradient and the iteration also on 1, 2, 4, 8 and all threads.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

#include "optim/bfgs_internal.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_parallel.hpp"

namespace {

constexpr int64_t kExamples = 1 << 20;
constexpr int kFeatures = 20000;
constexpr int kPerExample = 24;

struct Problem {
  DataSet train;
  DataSet empty;
  Bfgs::Labels labels;
  Bfgs::Labels no_labels;
};

// Names-only examples; the label is a function of the first feature, so
// the classes are learnable but overlap through the other features.
const Problem& problem(int K) {
  static std::map<int, std::unique_ptr<Problem>> cache;
  auto& p = cache[K];
  if (p) return *p;
  p = std::make_unique<Problem>();
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int32_t> feat(1, kFeatures - 1);
  std::vector<int32_t> ids(kPerExample);
  std::vector<int> y(kExamples);
  p->train.bernoulli = true;
  p->train.implicit = true;
  p->train.num_classes = K;
  p->train.num_features = kFeatures;
  p->train.task = Arry<int32_t>::make(kExamples, 0);
  p->train.ids = Arry<IndexView>::init(kExamples, [&](int64_t i) {
    for (auto& v : ids) v = feat(rng);
    y[i] = ids[0] % K;
    return Util::store_ids(ids);
  });
  p->labels = Arry<Label>::init(kExamples, [&](int64_t i) { return Label::Class(y[i]); });
  p->empty = p->train;
  p->empty.ids = Arry<IndexView>::make(0, IndexView{});
  p->empty.task = Arry<int32_t>::make(0, 0);
  return *p;
}

void BM_SparseDotPass(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const Problem& p = problem(K);
  FloatVec w(Data::dat_F(p.train), 0.5f);
  for (auto _ : state) {
    double s = 0;
    for (int64_t i = 0; i < kExamples; ++i) s += Fastdot::c_mult_dense_sparse(w, p.train.ids[i], 0);
    benchmark::DoNotOptimize(s);
  }
}

// One objective evaluation along the line, as every line-search trial makes.
void BM_LineSearchTrial(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const Problem& p = problem(K);
  Bfgs::ClassScores S(kExamples, K), D(kExamples, K);
  for (auto _ : state)
    benchmark::DoNotOptimize(Bfgs::compute_log_posterior(Bfgs::Problem{K, 1.0, p.train, p.labels},
                                                         S, D, 0.5, {1.0, 0.5, 2.0}));
}

// Runs the rest of a benchmark on state.range(1) threads.
struct ThreadsOf {
  explicit ThreadsOf(const benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(1)));
  }
  ~ThreadsOf() { omp_set_num_threads(omp_get_num_procs()); }
};

// The gradient pass: softmax from the kept scores, K sparse updates.
void BM_Gradient(benchmark::State& state) {
  ThreadsOf threads(state);
  const int K = static_cast<int>(state.range(0));
  const Problem& p = problem(K);
  FloatVec w(Data::dat_F(p.train), 0.0f), g(w.size());
  Bfgs::ClassScores S(kExamples, K);
  Bfgs::Prior none;
  Bfgs::GradientBlocks blocks(p.train);
  for (auto _ : state)
    Bfgs::compute_gradient(Bfgs::Problem{K, 1.0, p.train, p.labels}, w, S, g, none);
}

// The direction scores: K sparse dot products per example.
void BM_DirectionScores(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const Problem& p = problem(K);
  FloatVec dir(Data::dat_F(p.train), 0.25f);
  Bfgs::ClassScores D(kExamples, K);
  for (auto _ : state) Bfgs::compute_dwtx(K, p.train, dir, D);
}

// First step plus five iterations per call, continuing from the weights and
// scores the previous call reached; the reported time is per step.
void BM_Iteration(benchmark::State& state) {
  ThreadsOf threads(state);
  const int K = static_cast<int>(state.range(0));
  const Problem& p = problem(K);
  FloatVec w(Data::dat_F(p.train), 0.0f);
  Bfgs::ClassScores trs(kExamples, K), dvs(0, K), tss(0, K);
  constexpr int steps = 6;
  for (auto _ : state) {
    auto r = Bfgs::optimize_bfgs(
        Bfgs::Options{.lastweight = true, .quiet = true, .bias = false, .maxi = steps},
        {p.train, p.labels, p.empty, p.no_labels, p.empty, p.no_labels}, w, {trs, dvs, tss},
        std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(r.dev_err);
  }
  state.SetItemsProcessed(state.iterations() * steps);
  state.counters["s_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations() * steps),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SparseDotPass)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSearchTrial)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
void ks_and_threads(benchmark::internal::Benchmark* b) {
  for (int64_t k : {10, 50})
    for (int64_t t : {int64_t{1}, int64_t{2}, int64_t{4}, int64_t{8}, int64_t{omp_get_num_procs()}})
      b->Args({k, t});
}

BENCHMARK(BM_Gradient)
    ->Apply(ks_and_threads)
    ->ArgNames({"K", "threads"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectionScores)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iteration)
    ->Apply(ks_and_threads)
    ->ArgNames({"K", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
