// The perceptron and multitron runs through the vorel program: trainer
// choice, what -init, -mean, -online and -curve do to them, and their output.
// Training sets of one example keep every epoch order fixed, so the weights
// below are worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using testsupport::run_vorel;
using testsupport::TempDir;

// Model lines as name -> numbers.
std::map<std::string, std::vector<double>> model_of(const std::string& out) {
  std::map<std::string, std::vector<double>> m;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    double v;
    while (words >> v) m[name].push_back(v);
  }
  return m;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

const std::string kTwoClassWarning =
    "Warning: there only appear to be two classes, but we're\n"
    "         optimizing with multitron...using binary optimization\n"
    "         with perceptron would be much faster\n";

struct Files {
  TempDir d;
  // One example of label 1 on "a": a mistake, then a clean epoch; the
  // average is 1 - 1/3 for the bias and "a". Under -pa (C = 1) the bias moves
  // by tau = 1 / (1 + 1/2) instead, leaving 2/3 - 2/9.
  std::string pos = d.write("pos", "1 a\n");
  std::string three_pos = d.write("three_pos", "1 a\n1 a\n1 a\n");
  // Class 0 without features; dev class 2 makes three classes. The
  // perceptron needs three epochs (bias averages 1.25, -0.5, -0.75); -pa
  // with C = 3 moves the biases by tau = 6 once (averages 4, 0, -4). The
  // model lines are relative to class 0.
  std::string mc = d.write("mc", "0\nDEV\n2 b\n");
  std::string bits = d.write("bits", "1:0:0 a\n0:1:0 b\n");
  std::string bit1 = d.write("bit1", "1:0:0 a\nDEV\n0:0:1 b\n");
  std::string two = d.write("two", "0 a\n1 b\n");
  std::string named = d.write("named", "x a\ny b\nz c\n");
  std::string expl = d.write("expl", "0 # a # b\n");
  std::string init = d.write("init.model", "**BIAS** -5\na -5\n");
  std::string mean = d.write("mean.model", "**BIAS** 5\n");
  std::string mc_model = d.write("mc.model", "**BIAS**\t0 1 -2\n");
};

TEST(RunOnline, TrainersAndTheirOptions) {
  Files f;
  struct Row {
    std::vector<std::string> args;
    std::map<std::string, std::vector<double>> want;
  };
  const double t = 2.0 / 3;
  const std::vector<Row> rows = {
      {{"perceptron", f.pos}, {{"**BIAS**", {t}}, {"a", {t}}}},
      {{"-pa", "perceptron", f.pos}, {{"**BIAS**", {t - 2.0 / 9}}, {"a", {t}}}},
      // C = 0: tau is 0 and the bias never moves; epoch 2 meets the margin
      // of exactly 1 and updates again, epoch 3 is clean: 2 - 3/4.
      {{"-pa", "-lambda", "0", "perceptron", f.pos}, {{"a", {1.25}}}},
      {{"-nobias", "perceptron", f.pos}, {{"a", {t}}}},
      // Read, but not used: the result is that of zero initial weights.
      {{"-init", f.init, "perceptron", f.pos}, {{"**BIAS**", {t}}, {"a", {t}}}},
      {{"-explicit", "perceptron", f.pos}, {{"**BIAS**", {t}}, {"a", {t}}}},
      // The mean scores 5, no mistake: the result is the mean model.
      {{"-mean", f.mean, "perceptron", f.pos}, {{"**BIAS**", {5}}}},
      // Every curve step trains from zero: the last one, on two examples,
      // averages 1 - 1/5.
      {{"-curve", "1,2", "perceptron", f.three_pos}, {{"**BIAS**", {0.8}}, {"a", {0.8}}}},
      {{"multitron", f.mc}, {{"**BIAS**", {0, -1.75, -2}}}},
      {{"-pa", "-lambda", "3", "multitron", f.mc}, {{"**BIAS**", {0, -4, -8}}}},
      {{"-init", f.init, "multitron", f.mc}, {{"**BIAS**", {0, -1.75, -2}}}},
      // Raw class weights: class 0's bit is learnt alone.
      {{"-bitvec", "multitron", f.bit1}, {{"**BIAS**", {t, 0, 0}}, {"a", {t, 0, 0}}}},
      // One shared block; the loader's per-class bias features carry the biases.
      {{"-explicit", "multitron", f.expl},
       {{"**BIAS**0**", {t}}, {"a", {t}}, {"**BIAS**1**", {-t}}, {"b", {-t}}}},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const auto& a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = run_vorel(row.args);
    ASSERT_EQ(0, r.status) << r.err;
    auto got = model_of(r.out);
    ASSERT_EQ(row.want.size(), got.size()) << r.out;
    for (const auto& [name, vals] : row.want) {
      ASSERT_EQ(vals.size(), got[name].size()) << name << "\n" << r.out;
      for (size_t k = 0; k < vals.size(); ++k) EXPECT_NEAR(vals[k], got[name][k], 1e-6) << name;
    }
  }
}

TEST(RunOnline, OnlineTraceAndNoModel) {
  Files f;
  auto trace = run_vorel({"-quiet", "-bitvec", "-online", "multitron", f.bits});
  ASSERT_EQ(0, trace.status) << trace.err;
  EXPECT_EQ(
      "?\t0\t0\t0\n?\t0.5\t0\t0\n"
      "?\t1\t0.333333\t0\n?\t-0.25\t0.75\t0\n"
      "?\t1\t-0.2\t0\n?\t-0.5\t0.833333\t0\n",
      trace.out);
  EXPECT_EQ("", trace.err);

  auto none = run_vorel({"-online", "multitron", f.mc});
  ASSERT_EQ(0, none.status) << none.err;
  EXPECT_EQ("", none.out);
  EXPECT_TRUE(contains(none.err, "final dev error=")) << none.err;
}

TEST(RunOnline, MessagesAroundTraining) {
  Files f;
  auto both = run_vorel({"-bitvec", "-pa", "multitron", f.bits});
  EXPECT_EQ(2, both.status);
  EXPECT_EQ("", both.out);
  // Refused once the data is loaded.
  EXPECT_EQ(
      "Scanning file...2 train, 0 dev, 0 test, reading...done\n"
      "Fatal error: exception Failure(\"cannot -pa and -bitvec yet\")\n",
      both.err);

  auto predicted = run_vorel({"-bitvec", "-pa", "-predict", f.mc_model, "multitron", f.bits});
  EXPECT_EQ(0, predicted.status) << predicted.err;
  EXPECT_EQ(2, std::count(predicted.out.begin(), predicted.out.end(), '\n')) << predicted.out;

  auto bit_expl = run_vorel({"-quiet", "-bitvec", "-explicit", "multitron", f.expl});
  EXPECT_EQ(2, bit_expl.status);
  EXPECT_EQ("", bit_expl.out);
  EXPECT_EQ("Fatal error: exception Failure(\"cannot -bitvec with -explicit yet\")\n",
            bit_expl.err);

  // Also under -quiet; the model follows.
  auto two = run_vorel({"-quiet", "multitron", f.two});
  EXPECT_EQ(0, two.status);
  EXPECT_EQ(kTwoClassWarning, two.err);
  EXPECT_NE("", two.out);

  auto missing = run_vorel({"-init", f.d.path() + "/missing", "perceptron", f.pos});
  EXPECT_EQ(0, missing.status);
  EXPECT_EQ(0u, missing.err.rfind("Warning: cannot load init file\nScanning file...", 0))
      << missing.err;

  auto names = run_vorel({"-quiet", "-nc", "multitron", f.named});
  EXPECT_EQ(0, names.status) << names.err;
  EXPECT_EQ(0u, names.out.rfind("***NAMEDLABELSIDS***\tx\ty\tz\n", 0)) << names.out;
}

// What training writes, -predict reads back and gets right.
TEST(RunOnline, TrainedModelsPredict) {
  Files f;
  struct Row {
    std::vector<std::string> opts;
    std::string type, data;
  };
  const std::vector<Row> rows = {
      {{}, "perceptron", f.pos},
      {{"-pa"}, "perceptron", f.pos},
      {{}, "multitron", f.named},
      {{"-explicit"}, "multitron", f.expl},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type + " " + (row.opts.empty() ? "" : row.opts[0]));
    std::vector<std::string> args = row.opts;
    args.insert(args.begin(), "-quiet");
    if (row.data == f.named) args.push_back("-nc");
    args.push_back(row.type);
    args.push_back(row.data);
    auto train = run_vorel(args);
    ASSERT_EQ(0, train.status) << train.err;
    std::string model = f.d.write("model", train.out);
    args.erase(args.begin());
    args.insert(args.end() - 2, {"-predict", model});
    auto pred = run_vorel(args);
    ASSERT_EQ(0, pred.status) << pred.err;
    EXPECT_TRUE(contains(pred.err, "Error rate = 0 / ")) << pred.err;
  }
}

}  // namespace
