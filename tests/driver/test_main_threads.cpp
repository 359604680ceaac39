// Every run writes the same bytes whatever the number of threads: the sets
// here are large enough for the trainers to spread their loops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using testsupport::run_vorel;
using testsupport::run_vorel_shell;
using testsupport::RunResult;
using testsupport::TempDir;

// Sets OMP_NUM_THREADS while it lives; 0 unsets it (the default: all cores).
class Threads : public testsupport::ScopedEnv {
 public:
  explicit Threads(int n)
      : ScopedEnv("OMP_NUM_THREADS",
                  n > 0 ? std::optional<std::string>(std::to_string(n)) : std::nullopt) {}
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
    for (int n : {2, 7, 0}) {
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
    for (int n : {2, 7, 0}) {
      Threads t(n);
      RunResult many = run_vorel({"-fvals", "-maxi", "2", "binary", f});
      EXPECT_EQ(many.status, one.status) << c.what << n;
      EXPECT_EQ(many.out, one.out) << c.what << n;
      EXPECT_EQ(many.err, one.err) << c.what << n;
    }
  }
}

}  // namespace

namespace {

// Lines worth about `bytes` in all: a label below `classes`, then names from
// a few hundred, each followed by a value when `values`.
struct Lines {
  bool values = false;
  int classes = 2;
  bool utf8 = false;        // names start and end with multi-byte characters
  bool nul = false;         // some names hold a NUL byte
  bool crlf = false;        // every line ends with CR LF
  bool mixed_ends = false;  // CR LF or LF at random
  bool extras = false;      // blank lines, comment lines, $$$OUTOFDOMAIN marks
};

std::string lines(size_t bytes, uint32_t seed, const Lines& g = {}) {
  static const char* const wide[] = {"é", "ß", "Ω", "日本", "語", "🙂"};
  static const char* const vals[] = {"1", "0.5", "-2.25", "1e-3", "7", ".125"};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(bytes + 200);
  while (out.size() < bytes) {
    const unsigned r = rng() % 100;
    if (g.extras && r < 3) {
      out += "\n";
      continue;
    }
    if (g.extras && r < 6) {
      out += "# a comment 1 x\n";
      continue;
    }
    out += std::to_string(rng() % g.classes);
    if (g.extras && r < 15) out += " $$$OUTOFDOMAIN";
    for (int k = 0, n = 1 + static_cast<int>(rng() % 12); k < n; ++k) {
      const int f = static_cast<int>(rng() % 300);
      if (g.utf8)
        out += std::string(" ") + wide[f % 6] + std::to_string(f / 6) + wide[f * 7 % 6];
      else
        out += " f" + std::to_string(f);
      if (g.nul && f % 5 == 0) out += std::string(1, '\0') + "z";
      if (g.values) out += std::string(" ") + vals[rng() % 6];
    }
    out += g.crlf || (g.mixed_ends && rng() % 2) ? "\r\n" : "\n";
  }
  return out;
}

// One line of about `bytes`, longer than any block the loader reads.
std::string long_line(size_t bytes, bool values) {
  std::string out = "1";
  for (int f = 0; out.size() < bytes; f = (f + 1) % 300)
    out += " f" + std::to_string(f) + (values ? " 0.25" : "");
  return out + "\n";
}

// How a case hands its data file (the last argument) to the program.
enum class Via {
  File,
  Gzip,   // the file compressed, read through the decompressor
  Stdin,  // standard input from the file
  Pipe,   // standard input from a pipe
  // The file grows while it is read: standard error is appended to it, so
  // the progress text lands on its last line between the two passes.
  Growing,
  // A decompressor that gives one text to the counting pass and another to
  // the reading pass.
  Changing,
};

struct LoadCase {
  LoadCase(const char* w, std::vector<std::string> a, std::string f = "", Via v = Via::File)
      : what(w), args(std::move(a)), fails(std::move(f)), via(v) {}
  const char* what;
  std::vector<std::string> args;
  std::string fails;  // a part of the message; empty when the run succeeds
  Via via;
};

RunResult run_load(const LoadCase& c, Via via) {
  std::vector<std::string> args = c.args;
  const std::string file = args.back();
  const std::string quoted = "'" + file + "'";
  switch (via) {
    case Via::File:
      return run_vorel(args);
    case Via::Gzip:
      args.back() += ".gz";
      return run_vorel(args);
    case Via::Stdin:
      args.back() = "-";
      return run_vorel(args, testsupport::read_file(file));
    case Via::Pipe:
      args.back() = "-";
      return run_vorel_shell("cat " + quoted + " 2>/dev/null | \"$0\" \"$@\"", args);
    case Via::Growing: {
      RunResult r = run_vorel_shell(
          "cat " + quoted + ".orig >" + quoted + " && exec \"$0\" \"$@\" 2>>" + quoted, args);
      r.err = testsupport::read_file(file);
      return r;
    }
    case Via::Changing: {
      const std::string dir = file.substr(0, file.rfind('/'));
      return run_vorel_shell(
          "cd '" + dir + "' && echo 0 >opens && PATH=\"$PWD/bin:$PATH\" && exec \"$0\" \"$@\"",
          args);
    }
  }
  return {};
}

// Runs each case on one thread, then on 2, 7 and all threads: the same
// status and the same bytes on standard output and error. A stream must give
// what its file gives on one thread; a file that changes is its own reference.
void expect_alike_on_every_thread_count(const std::vector<LoadCase>& cases) {
  for (const LoadCase& c : cases) {
    const bool own = c.via == Via::Growing || c.via == Via::Changing;
    RunResult one;
    {
      Threads t(1);
      one = run_load(c, own ? c.via : Via::File);
    }
    if (c.fails.empty()) {
      ASSERT_EQ(one.status, 0) << c.what << one.err;
      ASSERT_NE(one.out, "") << c.what;
    } else {
      ASSERT_EQ(one.status, 2) << c.what;
      ASSERT_NE(one.err.find(c.fails), std::string::npos) << c.what << ": " << one.err;
    }
    if (c.via == Via::Growing) {
      EXPECT_NE(one.out.find("\nreading... "), std::string::npos) << one.out;
    }
    for (int n : {1, 2, 7, 0}) {
      if (n == 1 && (own || c.via == Via::File)) continue;
      Threads t(n);
      RunResult many = run_load(c, c.via);
      EXPECT_EQ(many.status, one.status) << c.what << ", " << n << " threads";
      EXPECT_EQ(many.out, one.out) << c.what << ", " << n << " threads";
      EXPECT_EQ(many.err, one.err) << c.what << ", " << n << " threads";
    }
  }
}

std::vector<std::string> with(std::vector<std::string> a, std::initializer_list<std::string> more) {
  a.insert(a.end(), more);
  return a;
}

const std::vector<std::string> names = {"-maxi", "1"}, fvals = {"-fvals", "-maxi", "1"};
constexpr size_t MiB = 1 << 20;
constexpr Lines values{.values = true};

// Files of several MiB, so that lines straddle the loader's blocks and ranges.
TEST(Threads, LargeAndOddInputsLoadAlikeOnEveryThreadCount) {
  TempDir d;
  auto sections = [](const std::string& train, const std::string& dev, const std::string& test) {
    return train + "DEV\n" + dev + "TEST\n" + test;
  };
  const Lines extras{.extras = true};
  const std::string mixed = d.write(
      "mixed",
      sections(lines(3 * MiB, 1, extras), lines(MiB / 2, 2, extras), lines(MiB, 3, extras)));
  const Lines classes{.values = true, .classes = 3, .extras = true};
  const std::string mixed_classes = d.write(
      "mixed_classes",
      sections(lines(2 * MiB, 4, classes), lines(MiB / 4, 5, classes), lines(MiB / 4, 6, classes)));
  const std::string long_names =
      d.write("long_names", lines(MiB / 4, 7) + long_line(9 * MiB / 2, false) + lines(MiB / 4, 8) +
                                "TEST\n" + lines(MiB / 4, 9));
  const std::string long_values = d.write(
      "long_values", lines(MiB / 4, 10, values) + long_line(9 * MiB / 2, true) +
                         lines(MiB / 4, 11, values) + "TEST\n" + lines(MiB / 4, 12, values));
  const std::string small_cut =
      d.write("small_cut", "1 a 1 b 2\n0 c 3\nDEV\n1 b 1\nTEST\n0 a 0.5 c 2");
  std::string cut = lines(5 * MiB / 4, 13, values) + "TEST\n" + lines(MiB / 4, 14, values);
  cut.pop_back();
  const std::string big_cut = d.write("big_cut", cut);
  const std::string crlf = d.write("crlf", lines(2 * MiB, 15, {.crlf = true}));
  const std::string mixed_ends =
      d.write("mixed_ends", lines(2 * MiB, 16, {.mixed_ends = true}) + "DEV\n" +
                                lines(MiB / 4, 17, {.mixed_ends = true}));
  const std::string nul = d.write(
      "nul", lines(2 * MiB, 18, {.nul = true}) + "TEST\n" + lines(MiB / 4, 19, {.nul = true}));
  const Lines wide{.values = true, .classes = 3, .utf8 = true};
  const std::string utf8 = d.write(
      "utf8",
      sections(lines(2 * MiB, 20, wide), lines(MiB / 2, 21, wide), lines(MiB / 2, 22, wide)));
  // The last line is a train line without its newline: what is written to
  // it after the counting pass is read by the reading pass.
  const std::string growing = d.write("growing", lines(2 * MiB, 23) + "1 f1 b");
  d.write("growing.orig", testsupport::read_file(growing));
  for (const std::string& f : {mixed_classes, big_cut})
    ASSERT_EQ(std::system(("gzip -1 -k '" + f + "'").c_str()), 0);

  expect_alike_on_every_thread_count({
      {"sections, blanks, comments", with(names, {"binary", mixed})},
      {"-no-id", with(names, {"-no-id", "binary", mixed})},
      {"-no-ood, multiclass, values", with(fvals, {"-no-ood", "multiclass", mixed_classes})},
      {"-no-ood, gzip", with(fvals, {"-no-ood", "multiclass", mixed_classes}), "", Via::Gzip},
      {"-no-ood, pipe", with(fvals, {"-no-ood", "multiclass", mixed_classes}), "", Via::Pipe},
      {"a line longer than a block", with(names, {"binary", long_names})},
      {"a line longer than a block, pipe", with(names, {"binary", long_names}), "", Via::Pipe},
      {"a line longer than a block, values", with(fvals, {"binary", long_values})},
      {"no last newline, small", with(fvals, {"binary", small_cut})},
      {"no last newline, large", with(fvals, {"binary", big_cut})},
      {"no last newline, gzip", with(fvals, {"binary", big_cut}), "", Via::Gzip},
      {"no last newline, stdin", with(fvals, {"binary", big_cut}), "", Via::Stdin},
      {"CR LF", with(names, {"binary", crlf})},
      {"CR LF and LF", with(names, {"binary", mixed_ends})},
      {"NUL in names", with(names, {"binary", nul})},
      {"multi-byte names", with(fvals, {"multiclass", utf8})},
      {"growing file", with(names, {"binary", growing}), "", Via::Growing},
  });
}

TEST(Threads, ABadLineDeepInALargeFileFailsAlikeOnEveryThreadCount) {
  TempDir d;
  // Bad lines past the first blocks of the reading pass (deep: of the
  // counting pass too); a later bad line must not be the one reported.
  const std::string deep = lines(9 * MiB / 2, 25, values), shallow = lines(5 * MiB / 4, 26, values);
  auto on = [](const std::string& head) {
    return "on line " + std::to_string(std::count(head.begin(), head.end(), '\n') + 1);
  };
  const std::string tail = lines(100000, 27, values) + "q later\n" + lines(1000, 28, values);
  auto bad = [&](const char* name, const std::string& head, const std::string& line) {
    return d.write(name, head + line + tail);
  };
  // The message quotes the token as the error printer escapes it.
  auto parse = [](const std::string& token) {
    return " when trying to parse \\\"" + token + "\\\"";
  };
  const std::string dev_head = lines(MiB / 4, 29, values) + "DEV\n" + shallow;
  std::string long_bad = long_line(9 * MiB / 2, true);
  long_bad.insert(long_bad.size() - 1, " f2 zz");
  const std::string long_head = lines(MiB / 4, 30, values);
  const std::string test_head = lines(MiB / 4, 31, values) + "TEST\n" + deep;
  // A decompressor that gives the reading pass one line more than the
  // counting pass, after line 20000.
  const std::string before = lines(2 * MiB, 24, values);
  size_t at = 0;
  for (int i = 0; i < 20000; ++i) at = before.find('\n', at) + 1;
  d.write("before", before);
  d.write("after", before.substr(0, at) + "1 f1 2\n" + before.substr(at));
  ASSERT_EQ(mkdir((d.path() + "/bin").c_str(), 0755), 0);
  const std::string gunzip =
      d.write("bin/gunzip",
              "#!/bin/sh\nn=$(cat opens)\necho $((n + 1)) >opens\n"
              "if [ \"$n\" = 0 ]; then exec cat before; else exec cat after; fi\n");
  ASSERT_EQ(chmod(gunzip.c_str(), 0755), 0);
  const std::string changing = d.path() + "/changing.gz";

  expect_alike_on_every_thread_count({
      {"bad value", with(fvals, {"binary", bad("bad_value", deep, "1 f1 x\n")}),
       on(deep) + parse("x")},
      {"bad value, pipe", with(fvals, {"binary", bad("bad_pipe", shallow, "1 f1 x\n")}),
       on(shallow) + parse("x"), Via::Pipe},
      {"bad label", with(fvals, {"binary", bad("bad_label", shallow, "q f1 1\n")}),
       on(shallow) + parse("q")},
      {"# as a name", with(fvals, {"binary", bad("hash", shallow, "1 f1 1 # 2\n")}),
       "feature name # " + on(shallow)},
      {"$$$WEIGHT alone", with(fvals, {"binary", bad("weight", shallow, "1 $$$WEIGHT\n")}),
       "$$$WEIGHT expects an argument " + on(shallow)},
      {"NUL in a value",
       with(fvals, {"binary", bad("nul_value", shallow,
                                  std::string("1 f1 1\0"
                                              "2\n",
                                              9))}),
       on(shallow) + parse("1\\0002")},
      {"NUL in a label",
       with(fvals, {"binary", bad("nul_label", shallow, std::string("1\0 f1 1\n", 8))}),
       on(shallow) + parse("1\\000")},
      {"CR after a value", with(fvals, {"binary", bad("cr_value", shallow, "1 f1 1\r\n")}),
       on(shallow) + parse("1\\r")},
      {"CR after DEV", with(fvals, {"binary", bad("cr_dev", shallow, "DEV\r\n")}),
       on(shallow) + parse("DEV\\r")},
      {"bad value in the dev part",
       with(fvals, {"binary", bad("in_dev", dev_head, "0 f3 1e999x\n")}),
       on(dev_head) + parse("1e999x")},
      {"bad value at the end of a long line",
       with(fvals, {"binary", bad("in_long", long_head, long_bad)}), on(long_head) + parse("zz")},
      {"two TEST lines", with(fvals, {"binary", bad("two_tests", test_head, "TEST\n")}),
       "two 'TEST' lines"},
      {"changed input", with(fvals, {"binary", changing}),
       "the input changed between the counting and the reading pass (line " +
           std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ")",
       Via::Changing},
  });
}

}  // namespace
