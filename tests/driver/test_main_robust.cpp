// Hostile and degenerate input: names with NUL bytes, empty training sets,
// non-finite values, stray labels and closed output pipes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"

using testsupport::run_vorel;
using testsupport::TempDir;

namespace {

using namespace std::string_literals;

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> r;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    r.push_back(s.substr(at, nl - at));
  return r;
}

// Runs vorel -quiet with args, expecting a refused run: exit status 2 and
// nothing on standard output. Returns standard error.
std::string refused(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-quiet"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = run_vorel(all);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  return r.err;
}

}  // namespace

TEST(Robust, NamesWithNulBytesSurviveTheRoundTrip) {
  // Each name has a twin that is its cut at the NUL, with the opposite
  // label: a writer that cut names would merge the two, and -predict would
  // get one of them wrong.
  TempDir d;
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string data;
    std::string in_model;  // what the model must hold, whole
  } cases[] = {
      {"two-class weights", {"binary"}, "1 x\0y\n0 x\n"s, "\nx\0y "s},
      {"kernel-map section", {"-kernel", "2:linear", "binary"}, "1 x\0y\n0 x\n"s, "\nx\0y 1\n"s},
      {"class weights", {"multiclass"}, "1 x\0y\n0 x\n2 z\n"s, "x\0y\t"s},
      {"class-name line",
       {"-nc", "multiclass"},
       "c\0d x\0y\nc x\ne z\n"s,
       "***NAMEDLABELSIDS***\tc\0d\tc\te\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = d.write("data", c.data);
    std::vector<std::string> train = {"-quiet"};
    train.insert(train.end(), c.flags.begin(), c.flags.end());
    train.push_back(data);
    auto t = run_vorel(train);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find(c.in_model), std::string::npos) << t.out;

    std::vector<std::string> predict = {"-quiet", "-predict", d.write("model", t.out)};
    predict.insert(predict.end(), c.flags.begin(), c.flags.end());
    predict.push_back(data);
    auto p = run_vorel(predict);
    ASSERT_EQ(p.status, 0) << p.err;
    const auto want = lines_of(c.data), got = lines_of(p.out);
    ASSERT_EQ(got.size(), want.size()) << p.out;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i].substr(0, got[i].find('\t')), want[i].substr(0, want[i].find(' ')))
          << "line " << i + 1;
  }
}

TEST(Robust, NoTrainingExamplesGiveThePriorsModel) {
  // Without examples only the prior is left: its optimum is the zero model
  // (or the -mean model), written like any other.
  TempDir d;
  const std::string samples = d.write("samples", "0 a b\n0 a\n");
  const std::string mean = d.write("mean", "**BIAS** 0.5\na -1.5\n");
  const std::string inputs[] = {d.write("empty", ""),
                                d.write("markers", "# only a comment\n\nDEV\n1 a\nTEST\n0 a\n")};
  struct Case {
    std::vector<std::string> args;
    std::string model;
  } cases[] = {
      {{"binary"}, ""},
      {{"binomial"}, ""},
      {{"multiclass"}, ""},
      {{"-explicit", "multiclass"}, ""},
      {{"-multilabel", "multiclass"}, ""},
      {{"-abffs", "5", "multiclass"}, ""},
      {{"perceptron"}, ""},
      {{"multitron"}, ""},
      {{"-mean", mean, "binary"}, "**BIAS** 0.50000000000000000000\na -1.50000000000000000000\n"},
  };
  for (const auto& in : inputs) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {"-quiet"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(in);
      SCOPED_TRACE(args[args.size() - 2] + " on " + in);
      auto r = run_vorel(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.model);
    }
    // A density model keeps its normalising constant.
    auto r = run_vorel({"-quiet", "-sfile", samples, "-sspec", "1,2,1", "density", in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("***NORMALIZING-CONSTANT-Z***\t", 0), 0u) << r.out;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
  }
}

TEST(Robust, NonFiniteInputFailsBeforeAnyModelLine) {
  // Every writer, each behind the lines that would come first: the class
  // names, the normalising constant, the kernel-map section. A filespec
  // weight is the input's one number that may be non-finite.
  TempDir d;
  const std::string ok = d.write("ok", "1 a b\n0 b\n");
  const std::string okv = d.write("okv", "1 a 1 b 1\n0 b 2\n");
  const std::string nc = d.write("nc", "c a 1 b 1\ne b 2\n");
  auto nan_weight = [&](const std::string& name, const std::string& data) {
    return d.write(name, data + " train all weight nan\n");
  };
  const std::string samples = d.write("samples", "0 a 1 b 1\n0 a 1\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"binary", {"-filespec", "binary", nan_weight("fb", ok)}},
      {"binomial", {"-filespec", "binomial", nan_weight("fn", ok)}},
      {"perceptron", {"-filespec", "perceptron", nan_weight("fp", ok)}},
      {"class weights", {"-fvals", "-filespec", "multiclass", nan_weight("fm", okv)}},
      {"class-name line", {"-fvals", "-nc", "-filespec", "multiclass", nan_weight("fc", nc)}},
      {"normalising constant",
       {"-fvals", "-sfile", samples, "-sspec", "1,2,1", "-filespec", "density",
        nan_weight("fd", okv)}},
      {"kernel-map section", {"-kernel", "2:linear", "-filespec", "binary", nan_weight("fk", ok)}},
      {"kernel-map distances", {"-kernel", "2:rbf:nan", "binary", ok}},
      {"-lambda inf", {"-lambda", "inf", "binary", ok}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = refused(c.args);
    EXPECT_NE(err.find("Fatal error: exception Failure(\""), std::string::npos) << err;
    EXPECT_NE(err.find(" are NaN or infinite, so no model is written; the cause is a non-finite "
                       "number in the input (a filespec weight, a sample value, or the -lambda or "
                       "-kernel argument)\")"),
              std::string::npos)
        << err;
  }
  // Finite input whose training overflows: the message says so.
  const std::string err =
      refused({"-fvals", "-lambda", "0", "binary", d.write("huge", "1 a 3e38 b 3e38\n0 b 3e38\n")});
  EXPECT_EQ(err,
            "Fatal error: exception Failure(\"3 of 3 weights are NaN or infinite, so no model is "
            "written; the input is finite, so the training diverged: a larger -lambda or smaller "
            "feature values may help\")\n");
}

// A number that must be finite is refused on the line that holds it, when
// training and when predicting; cost vectors keep "x" and non-numbers.
TEST(Robust, NonFiniteNumbersAreRefusedWhereTheyAreRead) {
  TempDir d;
  const std::string ok = d.write("ok", "1 a b\n0 b\n");
  const std::string model2 = d.write("m2", "**BIAS** 0.5\na 1\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"binary", d.write("l1", "1 a\nnan b\n")},
       "binary class number nan on line 2 is not a finite number"},
      {{"binomial", d.write("l2", "1 a\n0 b\n-inf c\n")},
       "binomial class value -inf on line 3 is not a finite number"},
      {{"perceptron", d.write("l3", "1e400 a\n")},
       "binary class number 1e400 on line 1 is not a finite number"},
      {{"-fvals", "binary", d.write("v1", "1 a 1\n0 a inf\n")},
       "feature value inf on line 2 is not a finite number"},
      {{"-fvals", "multiclass", d.write("v2", "1 a 1e39\n")},
       "feature value 1e39 on line 1 is too large for single precision"},
      {{"-fvals", "-explicit", "multiclass", d.write("v3", "0 # a 1 # b NaN\n")},
       "feature value NaN on line 1 is not a finite number"},
      {{"binary", d.write("w1", "1 $$$WEIGHT 1e400 a\n")},
       "$$$WEIGHT 1e400 on line 1 is not a finite number"},
      {{"-explicit", "multiclass", d.write("w2", "0 a\n1 $$$WEIGHT -nan # a\n")},
       "$$$WEIGHT -nan on line 2 is not a finite number"},
      {{"-predict", model2, "binary", d.write("p1", "\n0 $$$WEIGHT inf b\n1 a\n")},
       "$$$WEIGHT inf on line 2 is not a finite number"},
      {{"-fvals", "-predict", model2, "binomial", d.write("p2", "nan a 1\n")},
       "binomial class value nan on line 1 is not a finite number"},
      // Model files read by -predict and -mean.
      {{"-predict", d.write("m3", "**BIAS** 0.5\na nan\n"), "binary", ok},
       "weight nan on line 2 is not a finite number"},
      {{"-predict", d.write("m4", "a 1e39\n"), "perceptron", ok},
       "weight 1e39 on line 1 is too large for single precision"},
      {{"-mean", d.write("m5", "**BIAS** 0\na -inf\n"), "binary", ok},
       "weight -inf on line 2 is not a finite number"},
      {{"-predict", d.write("m6", "**BIAS** 0 1\na 1 inf\n"), "multiclass", ok},
       "weight inf on line 2 is not a finite number"},
      {{"-predict", d.write("m7", "***NORMALIZING-CONSTANT-Z*** nan\n**BIAS** 0\n"), "density", ok},
       "weight nan on line 1 is not a finite number"},
      // The kernel-map section counts its lines from its header.
      {{"-predict", d.write("k1", "***KERNELMAP*** 1 2 2 RBF inf 0 1 1\n1\na 1\n-1\nb 1\n"),
        "binary", ok},
       "kernelmap parameter inf on line 1 is not a finite number"},
      {{"-predict", d.write("k2", "***KERNELMAP*** 1 2 2 Linear 0 1 nan\n1\na 1\n-1\nb 1\n"),
        "binary", ok},
       "kernelmap distance nan on line 1 is not a finite number"},
      {{"-predict", d.write("k3", "***KERNELMAP*** 1 2 2 Linear 0 1 2\n1\na 1\n1e39\nb 1\n"),
        "binary", ok},
       "kernelmap coordinate 1e39 on line 4 is too large for single precision"},
      {{"-predict", d.write("k4", "***KERNELMAP*** 1 2 2 Linear 0 1 2\n1\na 1\n-1\nb inf\n"),
        "binary", ok},
       "kernelmap feature value inf on line 5 is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refused(c.args), "Fatal error: exception Failure(\"" + c.message + "\")\n");
  }
  // Cost vectors: "x" and a cost that is not a number forbid their class.
  auto r = run_vorel(
      {"-quiet", "-multilabel", "multiclass", d.write("c", "1:0:x a\n0:nan:1 b\n1:inf:0 a\n")});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Robust, ClassTablesBeyondMemoryFailAtOnceNamingTheLabel) {
  TempDir d;
  // Tables of at least a terabyte: 100 features with 2^31 classes, or
  // 250,000 features with 200,000 classes.
  std::string feats, wide;
  for (int i = 0; i < 100; ++i) feats += " f" + std::to_string(i);
  for (int i = 0; i < 250000; ++i) wide += " f" + std::to_string(i);
  // The names line of an initial model.
  std::string names = "***NAMEDLABELSIDS***";
  for (int i = 0; i < 200000; ++i) names += "\tc" + std::to_string(i);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string start;
  } cases[] = {
      {"stray label",
       {"multiclass", d.write("a", "0" + feats + "\n2147483646 f1\n1 f2\n")},
       "2147483647 classes (from the label 2147483646 on line 2) need "},
      {"explicit stray label",
       {"-explicit", "multiclass", d.write("c", "0 # a # b\n\n2000000000 # c\n")},
       "2000000001 classes (from the label 2000000000 on line 3) need "},
      {"named classes of a model",
       {"-init", d.write("m", names + "\n"), "multiclass", d.write("e", "0" + wide + "\n1 f1\n")},
       "200000 classes (from the label c199999 on line 1) need "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = refused(c.args);
    const std::string head = "Fatal error: exception Failure(\"" + c.start;
    EXPECT_NE(err.find(head), std::string::npos) << err;
    EXPECT_NE(err.find(" MB of per-class tables, more than the "), std::string::npos) << err;
  }
}

TEST(Robust, PredictionStopsAtTheFirstWriteIntoAClosedPipe) {
  // The data ends in a bad label: a run that kept scoring after the reader
  // went away would fail on it instead of on the pipe.
  TempDir d;
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "1 a\n";
  const std::string data = d.write("data", lines + "not-a-label a\n");
  struct Case {
    const char* type;
    std::string model;
  } cases[] = {
      {"binary", "**BIAS** 0.5\na 1\n"},
      {"binomial", "**BIAS** 0.5\na 1\n"},  // its lines are not flushed one by one
      {"multiclass", "**BIAS**\t0 0.5\na\t0 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string model = d.write("model", c.model), err = d.path() + "/err";
    const std::string cmd =
        "bash -c '\"$0\" -predict \"$1\" \"$2\" \"$3\" 2>\"$4\" | head -n 1 >/dev/null; "
        "exit ${PIPESTATUS[0]}' '" VOREL_BIN "' '" +
        model + "' " + c.type + " '" + data + "' '" + err + "'";
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st;
    EXPECT_EQ(testsupport::read_file(err),
              "Fatal error: exception Sys_error(\"standard output: Broken pipe\")\n");
  }
}
