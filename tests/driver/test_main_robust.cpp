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
  // names, the normalising constant, the kernel-map section.
  TempDir d;
  const std::string ok = d.write("ok", "1 a b\n0 b\n");
  const std::string nan_value = d.write("n", "1 a nan b 1\n0 b 2\n");
  const std::string weight_inf = d.write("w", "1 $$$WEIGHT inf a b\n0 b\n");
  const std::string samples = d.write("samples", "0 a 1 b 1\n0 a 1\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"feature value 1e400", {"-fvals", "binary", d.write("v", "1 a 1e400 b 1\n0 b 2\n")}},
      {"feature value nan", {"-fvals", "binomial", nan_value}},
      {"example weight inf", {"binary", weight_inf}},
      {"perceptron", {"perceptron", weight_inf}},
      {"filespec weight nan",
       {"-filespec", "binomial", d.write("filespec", ok + " train all weight nan\n")}},
      {"-mean weight nan", {"-mean", d.write("mean", "**BIAS** 0\na nan\n"), "binary", ok}},
      {"class weights", {"-fvals", "multiclass", nan_value}},
      {"class-name line", {"-fvals", "-nc", "multiclass", d.write("nc", "c a nan b 1\ne b 2\n")}},
      {"normalising constant",
       {"-fvals", "-sfile", samples, "-sspec", "1,2,1", "density", nan_value}},
      {"kernel-map section", {"-kernel", "2:linear", "binary", weight_inf}},
      {"kernel-map distances", {"-fvals", "-kernel", "2:rbf:1", "multiclass", nan_value}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = refused(c.args);
    EXPECT_NE(err.find("Fatal error: exception Failure(\""), std::string::npos) << err;
    EXPECT_NE(err.find(" are NaN or infinite, so no model is written; the likely cause is a "
                       "non-finite value in the input"),
              std::string::npos)
        << err;
  }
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
