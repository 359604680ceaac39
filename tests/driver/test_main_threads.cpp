// Every run writes the same bytes whatever the number of threads: the sets
// here are large enough for the trainers to spread their loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using testsupport::run_vorel;
using testsupport::RunResult;
using testsupport::TempDir;

// Sets OMP_NUM_THREADS while it lives.
class Threads {
 public:
  explicit Threads(int n) {
    const char* old = std::getenv("OMP_NUM_THREADS");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("OMP_NUM_THREADS", std::to_string(n).c_str(), 1);
  }
  ~Threads() {
    if (had_)
      setenv("OMP_NUM_THREADS", old_.c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Pixels: every example takes most of the features, in one order, like an
// image; their values come from 256 levels (FinePixels: any value).
enum class Layout { Names, Values, Explicit, Pixels, FinePixels };
enum class Labels { Binary, Binomial, Classes, Costs };

// Train, DEV and TEST sections; labels follow a hidden linear score, so
// the trainers have something to learn. `same` repeats one example; few
// `features` make the examples dense.
std::string make_set(Layout layout, Labels labels, int train, int dev, int test, uint32_t seed,
                     bool same = false, int features = 300) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> feat(0, features - 1);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int per_example = 15, classes = 3;
  std::string out;
  std::mt19937 first(seed);
  auto line = [&] {
    if (same) rng = first;
    std::string feats;
    double score = 0.0;
    const bool pixels = layout == Layout::Pixels || layout == Layout::FinePixels;
    for (int f = 0; pixels && f < features; ++f) {
      if (u(rng) < 0.2) continue;
      const double v = layout == Layout::Pixels ? std::floor(u(rng) * 256) / 255 : u(rng);
      score += ((f % 7) - 3.0) * v;
      feats += " p" + std::to_string(f) + " " + std::to_string(v);
    }
    for (int k = 0; k < (pixels ? 0 : per_example); ++k) {
      int f = feat(rng);
      score += (f % 7) - 3.0;
      feats += " f" + std::to_string(f);
      if (layout == Layout::Values) feats += " " + std::to_string(u(rng));
    }
    score += 6.0 * (u(rng) - 0.5);
    int cls = score > 4 ? 2 : score > -4 ? 1 : 0;
    std::string label;
    switch (labels) {
      case Labels::Binary:
        label = score > 0 ? "1" : "0";
        break;
      case Labels::Binomial:
        label = std::to_string(1.0 / (1.0 + std::exp(-score / 8)));
        break;
      case Labels::Classes:
        label = std::to_string(cls);
        break;
      case Labels::Costs:
        for (int c = 0; c < classes; ++c)
          label += (c ? ":" : "") + std::string(c == cls ? "0" : u(rng) < 0.2 ? "x" : "1");
        break;
    }
    if (layout != Layout::Explicit) return label + feats + "\n";
    // One feature vector per class: the shared features, then the class's own.
    std::string ex = label;
    for (int c = 0; c < classes; ++c) ex += " #" + feats + " c" + std::to_string(c);
    return ex + "\n";
  };
  for (int i = 0; i < train; ++i) out += line();
  if (dev > 0) out += "DEV\n";
  for (int i = 0; i < dev; ++i) out += line();
  if (test > 0) out += "TEST\n";
  for (int i = 0; i < test; ++i) out += line();
  return out;
}

TEST(Threads, EveryRunWritesTheSameBytesOnOneTwoAndSevenThreads) {
  TempDir d;
  const std::string names =
      d.write("names", make_set(Layout::Names, Labels::Binary, 2400, 1100, 1100, 1));
  const std::string values =
      d.write("values", make_set(Layout::Values, Labels::Binary, 2400, 1100, 1100, 2));
  const std::string binomial =
      d.write("binomial", make_set(Layout::Values, Labels::Binomial, 2400, 1100, 1100, 3));
  const std::string classes =
      d.write("classes", make_set(Layout::Names, Labels::Classes, 2400, 1100, 1100, 4));
  const std::string costs =
      d.write("costs", make_set(Layout::Values, Labels::Costs, 2400, 1100, 1100, 5));
  const std::string expl =
      d.write("explicit", make_set(Layout::Explicit, Labels::Classes, 2400, 1100, 0, 6));
  // The learning curve and the online epochs draw their order at random:
  // with one example repeated every order is the same set.
  const std::string same =
      d.write("same", make_set(Layout::Names, Labels::Binary, 2400, 0, 1100, 7, true));
  const std::string same_classes =
      d.write("same_classes", make_set(Layout::Names, Labels::Classes, 2400, 0, 1100, 8, true));
  // The density sampler draws at random too: with one sample line repeated,
  // every proposal is accepted and the same.
  std::string one_sample;
  for (int i = 0; i < 40; ++i) one_sample += "-1.5 f1 f2 f3 f4\n";
  const std::string samples = d.write("samples", one_sample);
  // Feature selection needs words that tell the classes apart: each class
  // has twenty of its own, amid words that every class shares.
  std::string word_lines;
  std::mt19937 wr(9);
  for (int i = 0; i < 1500; ++i) {
    const int c = static_cast<int>(wr() % 3);
    word_lines += std::to_string(c);
    for (int k = 0; k < 8; ++k) word_lines += " w" + std::to_string(wr() % 200);
    word_lines += " k" + std::to_string(c * 20 + static_cast<int>(wr() % 20)) + "\n";
  }
  const std::string words = d.write("words", word_lines);
  const std::string dense =
      d.write("dense", make_set(Layout::Values, Labels::Classes, 2400, 1100, 1100, 9, false, 40));
  const std::string pixels =
      d.write("pixels", make_set(Layout::Pixels, Labels::Binary, 2400, 600, 600, 10, false, 100));
  const std::string fine =
      d.write("fine", make_set(Layout::FinePixels, Labels::Binomial, 2400, 0, 600, 11, false, 60));
  const std::string model =
      d.write("model", run_vorel({"-quiet", "-maxi", "3", "binary", names}).out);
  const std::string kernel_model = d.write(
      "kernel_model",
      run_vorel({"-quiet", "-fvals", "-maxi", "3", "-kernel", "12:rbf:0.3", "multiclass", dense})
          .out);

  const std::vector<std::vector<std::string>> runs = {
      {"-maxi", "4", "binary", names},
      {"-fvals", "-maxi", "4", "-nobias", "binary", values},
      {"-fvals", "-maxi", "4", "-tune", "-lambda", "4", "binary", values},
      {"-fvals", "-maxi", "4", "binomial", binomial},
      {"-maxi", "4", "-init", model, "-mean", model, "binary", names},
      {"-fvals", "-maxi", "6", "binary", pixels},
      {"-fvals", "-maxi", "40", "-dpp", "1e-3", "-tune", "binary", pixels},
      {"-fvals", "-maxi", "6", "binomial", fine},
      {"-maxi", "4", "multiclass", classes},
      {"-fvals", "-maxi", "4", "-multilabel", "multiclass", costs},
      {"-maxi", "4", "-explicit", "multiclass", expl},
      {"-maxi", "4", "-tune", "multiclass", classes},
      {"-maxi", "4", "-abffs", "20", "multiclass", words},
      {"-maxi", "4", "-curve", "600,2", "binary", same},
      {"-maxi", "4", "-sspec", "2,20,1", "-sfile", samples, "density", names},
      {"-maxi", "3", "perceptron", same},
      {"-maxi", "3", "-pa", "perceptron", same},
      {"-maxi", "3", "multitron", same_classes},
      {"-predict", model, "binary", names},
      // The pivots of a kernel map are drawn afresh by every run (its own
      // tests fix the draws); a map read from a model file is fixed.
      {"-fvals", "-predict", kernel_model, "multiclass", dense},
  };
  for (const auto& args : runs) {
    std::string what;
    for (const auto& a : args) what += a.substr(a.rfind('/') + 1) + " ";
    RunResult one;
    {
      Threads t(1);
      one = run_vorel(args);
    }
    ASSERT_EQ(one.status, 0) << what << one.err;
    ASSERT_NE(one.out, "") << what;
    for (int n : {2, 7}) {
      Threads t(n);
      RunResult many = run_vorel(args);
      EXPECT_EQ(many.status, 0) << what << n;
      EXPECT_EQ(many.out, one.out) << what << n << " threads";
      EXPECT_EQ(many.err, one.err) << what << n << " threads";
    }
  }
}

}  // namespace

namespace {

TEST(Threads, ALoadFailsAtTheSameLineWithTheSameMessageOnEveryThreadCount) {
  // Lines are parsed ahead in batches on many threads: the failure reported
  // is still the first one a line-by-line read meets.
  auto lines = [](int n, int from) {
    std::string out;
    for (int i = from; i < from + n; ++i)
      out += std::to_string(i % 2) + " a " + std::to_string(i % 7) + " b" + std::to_string(i % 13) +
             " 0.5\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"bad value, another after it", lines(3000, 0) + "1 a x b 2\n" + lines(10, 0) + "0 a y\n"},
      {"bad value then bad label", lines(5000, 0) + "q a 1 b oops\n" + lines(10, 0)},
      {"bad label then bad value", lines(100, 0) + "q a 1\n0 a zz\n"},
      {"weight without argument", lines(4500, 0) + "1 $$$WEIGHT\n1 a qq\n"},
      {"bad value before two TEST lines", lines(20, 0) + "1 a v\nTEST\nTEST\n"},
      {"two TEST lines after good lines", lines(6000, 0) + "TEST\n" + lines(5, 0) + "TEST\n"},
      {"bad value in the dev part",
       lines(300, 0) + "DEV\n" + lines(4200, 0) + "0 b" + "\x01" + " 1e999x\n"},
  };
  TempDir d;
  for (const Case& c : cases) {
    const std::string f = d.write("bad", c.text);
    RunResult one;
    {
      Threads t(1);
      one = run_vorel({"-fvals", "-maxi", "2", "binary", f});
    }
    EXPECT_EQ(one.status, 2) << c.what;
    for (int n : {2, 7}) {
      Threads t(n);
      RunResult many = run_vorel({"-fvals", "-maxi", "2", "binary", f});
      EXPECT_EQ(many.status, one.status) << c.what << n;
      EXPECT_EQ(many.out, one.out) << c.what << n;
      EXPECT_EQ(many.err, one.err) << c.what << n;
    }
  }
}

}  // namespace
