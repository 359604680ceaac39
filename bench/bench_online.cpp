// Cost of one epoch of each online trainer against one c_mult_dense_sparse
// pass per class block over the same training data, on a generated set of
// the fashion-MNIST shape (60,000 examples, 390 valued features of 784,
// K = 10). The counter "x_passes" is the time of one more epoch (a run of
// four epochs less a run of one, over three) over that of the passes (K
// block passes; one pass for the binary trainers); "first_x" is the whole
// one-epoch call, set-up included, over the same.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>

#include "online/pa.hpp"
#include "online/perceptron.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"

namespace {

// Measures trainers in units of plain passes over their own training data, which makes the figures
// less dependent on the machine. problem() generates one data set, shared by all benchmarks, with
// labels in three forms: classes, cost vectors and binary. epoch() first times the baseline passes
// with pass_seconds(), then runs a trainer for one and for four epochs and turns the times into
// the two counters. Each trainer benchmark only supplies the call and the number of weight blocks
// to compare with.
constexpr int64_t kExamples = 60000;
constexpr int kFeatures = 785;
constexpr int kPerExample = 390;
constexpr int kClasses = 10;

// The label arrays classes, bits and binary all describe the same training examples by index. The
// default-constructed none and no_binary go with the empty set where a trainer expects development
// and test data.
struct Problem {
  DataSet train;
  DataSet empty;
  Arry<Label> classes, bits, none;
  Arry<int32_t> binary, no_binary;
};

// Each example has a class and leans on the features of its class's band,
// so the classes are learnable but overlap.
const Problem& problem() {
  static std::unique_ptr<Problem> p;
  // Google Benchmark may call a benchmark function several times while choosing its iteration
  // count; the data is generated just once.
  if (p) return *p;
  p = std::make_unique<Problem>();
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<float> val(0.0f, 1.0f);
  std::vector<int32_t> ids;
  std::vector<float> vals;
  std::vector<int> y(kExamples);
  std::vector<int32_t> all(kFeatures - 1);
  // Feature ids run from 1 to 784. Index 0 is never drawn, which is why kFeatures is 785.
  for (int f = 0; f < kFeatures - 1; ++f) all[f] = f + 1;
  p->train.bernoulli = false;
  p->train.num_classes = kClasses;
  p->train.num_features = kFeatures;
  p->train.task = Arry<int32_t>::make(kExamples, 0);
  // The callback that builds the ids also fills y and stored_vals. The ids must therefore be
  // initialised before the values and labels, which only read those buffers.
  std::vector<FloatView> stored_vals(kExamples);
  p->train.ids = Arry<IndexView>::init(kExamples, [&](int64_t i) {
    y[i] = static_cast<int>(rng() % kClasses);
    // Shuffling all ids and taking the first 390 gives distinct features. The array remains a
    // permutation, so it can be shuffled again for the next example.
    std::shuffle(all.begin(), all.end(), rng);
    ids.assign(all.begin(), all.begin() + kPerExample);
    // Sorted before the values are drawn, so that vals[k] belongs to ids[k].
    std::sort(ids.begin(), ids.end());
    vals.resize(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) {
      // For class 3 the band is 3, 13, ... 783. Values there lie between 0.5 and 1, others between
      // 0 and 0.6, so a single value between 0.5 and 0.6 does not tell which kind it is.
      const bool band = ids[k] % kClasses == y[i];
      vals[k] = band ? 0.5f + 0.5f * val(rng) : 0.6f * val(rng);
    }
    stored_vals[i] = Util::store_values(vals);
    return Util::store_ids(ids);
  });
  p->train.values = Arry<FloatView>::init(kExamples, [&](int64_t i) { return stored_vals[i]; });
  p->classes = Arry<Label>::init(kExamples, [&](int64_t i) { return Label::Class(y[i]); });
  p->bits = Arry<Label>::init(kExamples, [&](int64_t i) {
    auto c = Util::alloc_array<double>(kClasses);
    // A one at the example's own class and zeros elsewhere: class 2 becomes 0 0 1 0 0 0 0 0 0 0.
    for (int k = 0; k < kClasses; ++k) c[k] = k == y[i] ? 1.0 : 0.0;
    return Label::Costs(c);
  });
  // Classes 0 to 4 become 1 and 5 to 9 become 0, which splits the examples roughly in half.
  p->binary =
      Arry<int32_t>::init(kExamples, [&](int64_t i) { return y[i] < kClasses / 2 ? 1 : 0; });
  p->empty.num_classes = kClasses;
  p->empty.num_features = kFeatures;
  return *p;
}

// Seconds of `blocks` class-major passes over the training data, the best of three.
double pass_seconds(int blocks) {
  const Problem& p = problem();
  // The weights of class c start at c * 785, so feature 5 of class 2 is entry 1575. The vector
  // must hold as many blocks as the loop visits.
  FloatVec w(static_cast<size_t>(kFeatures) * std::max(blocks, 1), 0.25f);
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    double s = 0;
    for (int c = 0; c < blocks; ++c)
      for (int64_t i = 0; i < kExamples; ++i)
        s += Fastdot::c_mult_dense_sparse_val(w, p.train.ids[i], p.train.values[i],
                                              static_cast<int64_t>(c) * kFeatures);
    benchmark::DoNotOptimize(s);
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The callable run(maxi) trains for maxi epochs and returns the weights. The baseline is timed
// before the benchmark loop, so it does not enter the reported time.
template <class F>
void epoch(benchmark::State& state, int blocks, F&& run) {
  const double passes = pass_seconds(blocks);
  auto timed = [&](int64_t maxi) {
    // Both run lengths start from the same generator state, so that their difference reflects the
    // extra epochs and not different random draws.
    Util::seed_rng(1);
    auto t0 = std::chrono::steady_clock::now();
    FloatVec w = run(maxi);
    benchmark::DoNotOptimize(w.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double one = 0, four = 0;
  for (auto _ : state) {
    one += timed(1);
    four += timed(4);
  }
  const double n = static_cast<double>(state.iterations());
  // Subtracting the short run cancels the set-up both share. With one = 0.5 s, four = 1.7 s, one
  // iteration and passes of 0.1 s, an extra epoch costs 0.4 s: x_passes is 4 and first_x is 5.
  state.counters["x_passes"] = (four - one) / 3.0 / n / passes;
  state.counters["first_x"] = one / n / passes;
}

// The same loops as pass_seconds() with ten blocks, reported as an absolute time, so the ratios of
// the multiclass trainers can be turned back into milliseconds.
void BM_BlockPasses(benchmark::State& state) {
  const Problem& p = problem();
  FloatVec w(static_cast<size_t>(kFeatures) * kClasses, 0.25f);
  for (auto _ : state) {
    double s = 0;
    for (int c = 0; c < kClasses; ++c)
      for (int64_t i = 0; i < kExamples; ++i)
        s += Fastdot::c_mult_dense_sparse_val(w, p.train.ids[i], p.train.values[i],
                                              static_cast<int64_t>(c) * kFeatures);
    benchmark::DoNotOptimize(s);
  }
}

void BM_EpochMultitron(benchmark::State& state) {
  const Problem& p = problem();
  // The baseline has one block per class, matching a trainer that keeps a weight vector for each.
  // The development and test sets hold no examples, so the time is that of training.
  epoch(state, kClasses, [&](int64_t maxi) {
    return Perceptron::optimize_mc(Pa::Options{.quiet = true, .maxi = maxi},
                                   {p.train, p.classes, p.empty, p.none, p.empty, p.none},
                                   std::nullopt);
  });
}

void BM_EpochMultitronPa(benchmark::State& state) {
  const Problem& p = problem();
  epoch(state, kClasses, [&](int64_t maxi) {
    return Pa::optimize_mc(Pa::Options{.quiet = true, .maxi = maxi},
                           {p.train, p.classes, p.empty, p.none, p.empty, p.none}, std::nullopt);
  });
}

// Uses the cost-vector labels in place of class labels; examples and baseline are those of the
// other multiclass trainers, so their counters compare directly.
void BM_EpochBitvec(benchmark::State& state) {
  const Problem& p = problem();
  epoch(state, kClasses, [&](int64_t maxi) {
    return Perceptron::optimize_bitvec(Pa::Options{.quiet = true, .maxi = maxi},
                                       {p.train, p.bits, p.empty, p.none, p.empty, p.none},
                                       std::nullopt);
  });
}

void BM_EpochPerceptron(benchmark::State& state) {
  const Problem& p = problem();
  // A binary trainer has a single weight vector, so its baseline is one pass and not ten.
  epoch(state, 1, [&](int64_t maxi) {
    return Perceptron::optimize(Pa::Options{.quiet = true, .maxi = maxi},
                                {p.train, p.binary, p.empty, p.no_binary, p.empty, p.no_binary},
                                std::nullopt);
  });
}

void BM_EpochPerceptronPa(benchmark::State& state) {
  const Problem& p = problem();
  epoch(state, 1, [&](int64_t maxi) {
    return Pa::optimize(Pa::Options{.quiet = true, .maxi = maxi},
                        {p.train, p.binary, p.empty, p.no_binary, p.empty, p.no_binary},
                        std::nullopt);
  });
}

BENCHMARK(BM_BlockPasses)->Unit(benchmark::kMillisecond);
// The time column of the trainer benchmarks covers both calls, five epochs in all plus set-up
// twice. The cost of a single epoch is read from the counters.
BENCHMARK(BM_EpochMultitron)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpochMultitronPa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpochBitvec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpochPerceptron)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpochPerceptronPa)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
