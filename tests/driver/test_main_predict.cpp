// Prediction with -predict as the user sees it: one line per example on
// standard output, the error-rate summary on standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support.hpp"
#include "util/util_numeric.hpp"

namespace {

using testsupport::run_vorel;
using testsupport::TempDir;

// The format must hold exactly one conversion for a double, since x is the sole argument. Text
// beyond 127 characters would be cut.
std::string fmt(const char* f, double x) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

// Results are compared as text with 20 decimals, so the formula has to round just as the program's
// does; an equivalent form could differ in the last digits.
double logistic(double s) { return 1.0 / (1.0 + std::exp(-s)); }

// "%d\t%10.20f\n" for a two-class probability.
std::string binary_line(double p) { return (p < 0.5 ? "0\t" : "1\t") + fmt("%10.20f", p) + "\n"; }

// A tab follows the class and single spaces separate the values, with none at the end. A vector of
// one value therefore has no separator at all.
std::string class_line(const std::string& cls, const std::vector<double>& v) {
  std::string s = cls + "\t";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + fmt("%10.20f", v[i]);
  return s + "\n";
}

// Scores to probabilities through the program's own log-space sum.
std::vector<double> softmax(std::vector<double> s) {
  // log_zero stands for the logarithm of an empty sum, and the scores are added in class order
  // because rounding depends on it. For {0, 1.5, -0.5} the exponentials sum to about 6.088, so
  // class 1 gets 4.482 / 6.088, about 0.736.
  double lz = Util::log_zero;
  for (double x : s) lz = Util::addLog(lz, x);
  for (double& x : s) x = std::exp(x - lz);
  return s;
}

// The numbers are passed as text because the program prints them in short form, such as 0.333333,
// and may also print "inf" or "nan".
std::string summary(const std::string& sum, const std::string& n, const std::string& q) {
  return "Error rate = " + sum + " / " + n + " = " + q + "\n";
}

// Writes both files into the caller's directory and puts the options ahead of -predict, with the
// type and data path last. The file names are fixed, so a second call with the same TempDir uses
// the same two paths.
testsupport::RunResult predict(const TempDir& d, const std::string& model, const std::string& data,
                               std::vector<std::string> opts, const std::string& type) {
  std::string m = d.write("model", model);
  std::string x = d.write("data", data);
  std::vector<std::string> args = std::move(opts);
  args.insert(args.end(), {"-predict", m, type, x});
  return run_vorel(args);
}

TEST(PredictBinary, LinesAndSummaryOverEverySection) {
  TempDir d;
  // Weights are float32 in the model, widened for the sum.
  const double b = 0.5f, wa = 1.25f, wb = -2.0f;
  // The scores are 0.5 + 1.25 = 1.75, 0.5 - 2 = -1.5, 0.5 + 2.5 = 3 and 0.5. A repeated name
  // counts twice, names without a weight add nothing, and the DEV and TEST lines print nothing.
  auto r = predict(d, "**BIAS** 0.5\na 1.25\nb -2\n", "1 a\n0 b\nDEV\n1 c a a\nTEST\n0 unseen\n",
                   {}, "binary");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, binary_line(logistic(b + wa)) + binary_line(logistic(b + wb)) +
                       binary_line(logistic(b + 2 * wa)) + binary_line(logistic(b)));
  // Only the last example (label 0, p > 0.5) is wrong.
  EXPECT_EQ(r.err, "done\n" + summary("1", "4", "0.25"));
}

TEST(PredictBinary, ProbabilityExactlyHalfIsClassOneAndAnErrorForEitherLabel) {
  TempDir d;
  // Neither line has a name with a weight and the model has no bias, so the score is 0 and p is
  // exactly 1 / (1 + 1). The class printed is 1, yet label 1 is counted as wrong too.
  auto r = predict(d, "a 1\n", "0 new\n1 other new\n", {}, "binary");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\t0.50000000000000000000\n1\t0.50000000000000000000\n");
  EXPECT_EQ(r.err, "done\n" + summary("2", "2", "1"));

  // Without the bias its weight plays no part.
  auto nb = predict(d, "**BIAS** 3\n", "1 x\n", {"-nobias"}, "binary");
  // Had the bias of 3 been added, p would be about 0.953.
  EXPECT_EQ(nb.out, "1\t0.50000000000000000000\n");
}

TEST(PredictBinary, FeatureValuesAndNormalisation) {
  TempDir d;
  const double wa = 0.5f, wb = 2.0f;
  auto r = predict(d, "a 0.5\nb 2\n", "1 a 3 b -1\n", {"-fvals"}, "binary");
  // The score is 3 * 0.5 - 1 * 2 = -0.5.
  EXPECT_EQ(r.out, binary_line(logistic(3 * wa - wb)));
  // L1: values divided by |3| + |-1|; names only: every value 1/n.
  auto n1 = predict(d, "a 0.5\nb 2\n", "1 a 3 b -1\n", {"-fvals", "-norm1"}, "binary");
  // The values become 0.75 and -0.25, which float32 holds exactly, so the score is 0.375 - 0.5 =
  // -0.125.
  EXPECT_EQ(n1.out, binary_line(logistic(double(0.75f) * wa + double(-0.25f) * wb)));
  auto n2 = predict(d, "a 0.5\nb 2\n", "1 a b\n", {"-norm2"}, "binary");
  // 1/sqrt(2) is not exact in float32. It is narrowed first and then widened for the sum,
  // otherwise the last digits would differ from the program's.
  const double v = float(1.0 / std::sqrt(2.0));
  EXPECT_EQ(n2.out, binary_line(logistic(v * wa + v * wb)));
}

TEST(PredictBinary, QuietKeepsLinesAndDropsSummary) {
  TempDir d;
  auto r = predict(d, "**BIAS** 1\n", "1 a\n", {"-quiet"}, "binary");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, binary_line(logistic(1.0)));
  EXPECT_EQ(r.err, "");
}

TEST(PredictBinary, EmptyInputGivesZeroOverZero) {
  TempDir d;
  auto r = predict(d, "**BIAS** 1\n", "", {}, "binary");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // With no examples the rate is 0 / 0. It is printed as nan and the run still ends with status 0.
  EXPECT_EQ(r.err, "done\n" + summary("0", "0", "nan"));
}

TEST(PredictBinary, PerceptronModelsPredictTheSameWay) {
  TempDir d;
  auto r = predict(d, "**BIAS** -1\n", "0 a\n", {}, "perceptron");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, binary_line(logistic(-1.0)));
}

TEST(PredictBinomial, SquaredErrorAndClassByHalf) {
  TempDir d;
  // The model text has more digits than a float32 keeps, so the expected bias is narrowed in the
  // same way.
  const double b = float(std::log(3.0));  // p = 0.75
  auto r = predict(d, "**BIAS** 1.0986122886681098\nlow -10\n", "0.25 x\n1 low\n", {}, "binomial");
  EXPECT_EQ(r.status, 0) << r.err;
  const double p1 = logistic(b), p2 = logistic(b - 10);
  EXPECT_EQ(r.out, binary_line(p1) + binary_line(p2));
  // The error is the squared distance between p and the label, not a count of wrong classes. Here
  // it is (0.75 - 0.25)^2 = 0.25 plus nearly 1 for the second line, where p is about 0.00014:
  // about 1.25 in all, or 0.625 per example.
  const double e = (p1 - 0.25) * (p1 - 0.25) + (p2 - 1) * (p2 - 1);
  EXPECT_EQ(r.err, "done\n" + summary(fmt("%g", e), "2", fmt("%g", e / 2)));
}

TEST(PredictDensity, AddsTheNormalisingConstant) {
  TempDir d;
  const double wa = 0.5f, z = -2.25f;
  auto r =
      predict(d, "***NORMALIZING-CONSTANT-Z***\t-2.25\na 0.5\n", "1 a\n0 a a\n", {}, "density");
  EXPECT_EQ(r.status, 0) << r.err;
  // The scores are 0.5 - 2.25 = -1.75 and 1 - 2.25 = -1.25. A density line holds the score alone,
  // without a class column.
  EXPECT_EQ(r.out, fmt("%10.20f\n", wa + z) + fmt("%10.20f\n", 2 * wa + z));
  // No error is counted for density models.
  EXPECT_EQ(r.err, "done\n" + summary("0", "2", "0"));
}

TEST(PredictDensity, MissingConstantWarnsOnceAndDoesNotNormalise) {
  TempDir d;
  const std::string warn = "WARNING: Normalizing constant not found -- not normalizing\n";
  auto r = predict(d, "a 0.5\n", "1 a\n1 b\n1 a a\n", {}, "density");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt("%10.20f\n", 0.5) + fmt("%10.20f\n", 0.0) + fmt("%10.20f\n", 1.0));
  EXPECT_EQ(r.err, warn + "done\n" + summary("0", "3", "0"));
  // The name reaching the vocabulary from the data, past the model's
  // weights, is no constant either.
  std::string wide = "1";
  // The 1100 extra names have no weight, so the wide line must score 0 and the line "1 a" keeps
  // its plain 0.5.
  for (int i = 0; i < 1100; ++i) wide += " f" + std::to_string(i);
  auto q =
      predict(d, "a 0.5\n", wide + " ***NORMALIZING-CONSTANT-Z***\n1 a\n", {"-quiet"}, "density");
  EXPECT_EQ(q.out, fmt("%10.20f\n", 0.0) + fmt("%10.20f\n", 0.5));
  // The warning is printed under -quiet as well, although "done" and the summary are dropped.
  EXPECT_EQ(q.err, warn);
}

// Each line gives a name and then its weights for classes 0, 1 and 2. The score of a class is the
// sum of its column over the names in the example.
const char* const kThreeClasses = "**BIAS**\t0 1 0.5\na\t0 0.5 -1\nb\t0 -3 2\n";

TEST(PredictMulticlass, ProbabilitiesBestClassAndErrors) {
  TempDir d;
  // "a" gives {0, 1 + 0.5, 0.5 - 1}, and "a b" gives {0, 1.5 - 3, -0.5 + 2}. "zz" has no weights
  // and leaves the bias row, where class 1 wins against label 0: the one error of the three.
  auto r = predict(d, kThreeClasses, "1 a\n2 a b\n0 zz\n", {}, "multiclass");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, class_line("1", softmax({0, 1.5, -0.5})) +
                       class_line("2", softmax({0, -1.5, 1.5})) +
                       class_line("1", softmax({0, 1, 0.5})));
  EXPECT_EQ(r.err, "done\n" + summary("1", "3", "0.333333"));
}

TEST(PredictMulticlass, EqualHighestScoresGoToTheLowerClass) {
  TempDir d;
  auto r = predict(d, "**BIAS**\t0 2 2\n", "2 a\n", {"-quiet"}, "multiclass");
  // Classes 1 and 2 both score 2. The tab is part of the comparison so that a longer class number
  // starting with 1 would not pass.
  EXPECT_EQ(r.out.substr(0, 2), "1\t");
}

TEST(PredictMulticlass, CostLabelsRestrictTheCandidates) {
  TempDir d;
  // Class 0 scores highest and is forbidden; class 1 is next with cost 0.
  auto r =
      predict(d, "**BIAS**\t5 3 0\n", "x:0:1 a\nx:x:x a\n0:1:1 a\n", {"-multilabel"}, "multiclass");
  EXPECT_EQ(r.status, 0) << r.err;
  // The restriction affects the choice of class but not the probabilities, which are taken over
  // all three scores; all three lines therefore share the same vector.
  auto p = softmax({5, 3, 0});
  EXPECT_EQ(r.out, class_line("1", p) + class_line("0", p) + class_line("0", p));
  // Every class forbidden: class 0 with its infinite cost.
  EXPECT_EQ(r.err, "done\n" + summary("inf", "3", "inf"));
}

TEST(PredictMulticlass, ModelWithoutWeightLinesPredictsClassZero) {
  TempDir d;
  // An empty model and a name without numbers both leave no class weights. A single class then
  // gets probability 1, and the example with label 1 is counted as an error.
  for (const char* model : {"", "a\n"}) {
    auto r = predict(d, model, "0 a\n1 b\n", {}, "multiclass");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, class_line("0", {1.0}) + class_line("0", {1.0}));
    EXPECT_EQ(r.err, "done\n" + summary("1", "2", "0.5"));
  }
}

TEST(PredictMulticlass, CostsBeyondTheLabelAreNotCandidates) {
  TempDir d;
  // Class 2 scores highest but the label has no cost for it.
  auto r = predict(d, "**BIAS**\t0 1 9\n", "1:0 a\n", {"-multilabel"}, "multiclass");
  EXPECT_EQ(r.status, 0) << r.err;
  // The label "1:0" gives costs for classes 0 and 1, so class 1 wins with score 1 against 0, at
  // cost 0. Class 2 still takes its share of the probabilities.
  EXPECT_EQ(r.out, class_line("1", softmax({0, 1, 9})));
  EXPECT_EQ(r.err, "done\n" + summary("0", "1", "0"));
}

TEST(PredictMulticlass, NamedClassesAndUnknownNames) {
  TempDir d;
  auto r =
      predict(d, "***NAMEDLABELSIDS***\tcat\tdog\n**BIAS**\t0 0 0 0\nbark\t0 5 0 0\nodd\t0 0 0 9\n",
              "dog bark\ncat odd\n", {"-nc"}, "multiclass");
  EXPECT_EQ(r.status, 0) << r.err;
  // Two names are declared but the weights cover four classes. Class 3 has no name and is printed
  // as UNK: with its number; it is also the one error, since the label was cat.
  EXPECT_EQ(r.out,
            class_line("dog", softmax({0, 5, 0, 0})) + class_line("UNK:3", softmax({0, 0, 0, 9})));
  EXPECT_EQ(r.err, "done\n" + summary("1", "2", "0.5"));
}

TEST(PredictMulticlass, BitvecPrintsRawScores) {
  TempDir d;
  auto r = predict(d, "**BIAS**\t0 1 -2\n", "0:1:1 a\n", {"-quiet", "-bitvec"}, "multitron");
  EXPECT_EQ(r.status, 0) << r.err;
  // The scores 0, 1 and -2 appear unchanged; as a probability the middle one would be about 0.705.
  EXPECT_EQ(r.out, class_line("1", {0, 1, -2}));
}

TEST(PredictExplicit, SharedWeightsPerClassVectors) {
  TempDir d;
  // One weight per feature, as an explicit model is written.
  const std::string model = "**BIAS** 0.5\nf 1\ng -1\n";
  // Each "#" starts the features of the next class, so examples may differ in their number of
  // classes. The bias is added to every class: "g" gives 0.5 - 1 = -0.5, "f f" gives 2.5, "f"
  // gives 1.5 and "f g" gives 0.5.
  auto r = predict(d, model, "1 # g # f f\n0 # f # g # f g\n", {"-explicit"}, "multiclass");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            class_line("1", softmax({-0.5, 2.5})) + class_line("0", softmax({1.5, -0.5, 0.5})));
  EXPECT_EQ(r.err, "done\n" + summary("0", "2", "0"));

  // Probabilities even with -bitvec; class numbers even with -nc.
  auto nc = predict(d, "***NAMEDLABELSIDS***\ta\tb\n" + model, "b # g # f\n", {"-explicit", "-nc"},
                    "multiclass");
  // Class 1 is named "b" in the model, so printing that name here would fail the comparison.
  EXPECT_EQ(nc.out, class_line("1", softmax({-0.5, 1.5})));
  auto bv = predict(d, model, "0:1 # g # f\n", {"-explicit", "-bitvec"}, "multitron");
  EXPECT_EQ(bv.out, class_line("1", softmax({-0.5, 1.5})));

  // No normalisation of explicit examples, and no failure for asking.
  auto nm = predict(d, model, "1 # g # f f\n", {"-explicit", "-norm2"}, "multiclass");
  EXPECT_EQ(nm.status, 0) << nm.err;
  EXPECT_EQ(nm.err, "done\n" + summary("0", "1", "0"));
}

// One failing run. The name labels a failed check, and err_part is looked up as a part of standard
// error, so progress text around it does no harm.
struct FailRow {
  std::string name;
  std::string model;
  std::string data;
  std::string type;
  std::string err_part;  // must appear in standard error
};

TEST(PredictFailures, EndWithExitTwoAndNoSummary) {
  // The second row gives a multiclass model to the binary type: its first line has three numbers
  // after the name where one is expected. In the third, the tab of the model line comes back
  // escaped as a backslash and a "t".
  const std::vector<FailRow> rows = {
      {"label", "a 1\n", "1 a\nyes a\n", "binary", "as a float for binary class number"},
      {"wrong kind", kThreeClasses, "1 a\n", "binary", "malformed feature/value pair on line 1"},
      {"kernel map", "***KERNELMAP***\t3\n", "1 a\n", "binary",
       "invalid kernelmap line: ***KERNELMAP***\\t3"},
  };
  for (const auto& row : rows) {
    TempDir d;
    auto r = predict(d, row.model, row.data, {}, row.type);
    EXPECT_EQ(r.status, 2) << row.name;
    EXPECT_NE(r.err.find(row.err_part), std::string::npos) << row.name << ": " << r.err;
    EXPECT_EQ(r.err.find("Error rate"), std::string::npos) << row.name;
  }
  // Lines written before the failure stay written.
  TempDir d;
  auto r = predict(d, "a 1\n", "1 a\nyes a\n", {}, "binary");
  // "1 a" is predicted before the label "yes" is read, so its line with score 1 must survive the
  // failure.
  EXPECT_EQ(r.out, binary_line(logistic(1.0)));
}

TEST(PredictFailures, UnreadableModelFile) {
  TempDir d;
  std::string x = d.write("data", "1 a\n");
  auto r = run_vorel({"-predict", d.path() + "/missing", "binary", x});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Fatal error: exception ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;

  auto fs = run_vorel({"-filespec", "-predict", d.path() + "/missing", "binary", x});
  EXPECT_EQ(fs.status, 2);
  // The model path is missing here too, yet the message is about the filespec: that refusal has to
  // come before the model is opened.
  EXPECT_EQ(fs.err, "Fatal error: exception Failure(\"cannot predict on filespecs\")\n");
}

}  // namespace
