// The run as the user sees it: training writes a model that -predict applies;
// the -init, -mean and -predict files; the streams of each model type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using testsupport::run_vorel;
using testsupport::TempDir;

// The exact counts in the round-trip test below, 31 model lines and 569 predictions, are facts
// about this data set, so changing the example file means changing them too.
const std::string kBreastCancer =
    std::string(VOREL_FIXTURES) + "/../../examples/breast_cancer.vorel";

// A small separable binary set: "a" goes with 1, "b" with 0.
const char* const kSmallBinary =
    "1 a x\n1 a y\n1 a\n0 b x\n0 b y\n0 b\n1 a b a\n0 b a b\nTEST\n1 a\n0 b\n";

// Counts newline characters, so a last line without its newline is not counted: "a\nb" gives 1,
// where split_lines gives two entries. An expected count therefore also checks that the final line
// is terminated.
size_t count_lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The three numbers of "Error rate = %g / %g = %g\n".
bool parse_summary(const std::string& err, double& sum, double& n, double& q) {
  // The search runs from the end, so any progress text before the summary does not matter. The
  // test against npos must come before the pointer arithmetic, which would otherwise leave the
  // string.
  size_t at = err.rfind("Error rate = ");
  return at != std::string::npos &&
         std::sscanf(err.c_str() + at, "Error rate = %lf / %lf = %lf", &sum, &n, &q) == 3;
}

TEST(RunBinary, TrainThenPredictRoundTripOnBreastCancer) {
  TempDir d;
  auto train = run_vorel({"-fvals", "-quiet", "binary", kBreastCancer});
  ASSERT_EQ(train.status, 0) << train.err;
  // With -quiet a successful binary run leaves standard error empty, so a stray message fails
  // here.
  EXPECT_EQ(train.err, "");
  ASSERT_EQ(train.out.rfind("**BIAS** ", 0), 0u) << train.out.substr(0, 200);
  EXPECT_EQ(count_lines(train.out), 31u);  // the bias and 30 features

  std::string model = d.write("bc.model", train.out);
  auto pred = run_vorel({"-fvals", "-predict", model, "binary", kBreastCancer});
  ASSERT_EQ(pred.status, 0) << pred.err;
  EXPECT_EQ(count_lines(pred.out), 569u);  // every section is predicted
  double sum = 0, n = 0, q = 1;
  ASSERT_TRUE(parse_summary(pred.err, sum, n, q)) << pred.err;
  EXPECT_EQ(n, 569);
  // With 569 predictions, 28 errors (0.0492) pass and 29 (0.051) do not.
  EXPECT_LT(q, 0.05);

  // Every line is a class and its probability on the same side of 0.5.
  std::istringstream lines(pred.out);
  std::string line;
  while (std::getline(lines, line)) {
    int cls = -1;
    double p = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%lf", &cls, &p), 2) << line;
    // A probability of exactly 0.5 belongs to class 1 here. This is the reverse of how binomial
    // training labels are split for feature selection, see HalfIsClassZeroForFeatureSelection.
    EXPECT_EQ(cls, p < 0.5 ? 0 : 1) << line;
  }
}

TEST(RunBinary, ProgressGoesToStandardErrorAndWeightsToStandardOutput) {
  TempDir d;
  std::string x = d.write("data", kSmallBinary);
  // Runs without -quiet, because the progress text is what is being checked; three iterations are
  // enough to see "it 3".
  auto r = run_vorel({"-maxi", "3", "binary", x});
  ASSERT_EQ(r.status, 0) << r.err;
  // The counts come from kSmallBinary: eight lines before TEST and two after it. Searching
  // backwards from position 0 matches only at the start, so nothing may be printed ahead of the
  // scan.
  EXPECT_EQ(r.err.rfind("Scanning file...8 train, 0 dev, 2 test, reading...done\n", 0), 0u)
      << r.err;
  EXPECT_TRUE(contains(r.err, "it 3"));
  // The newline and the space around the name make this match a whole feature name at the start of
  // a row, not an "a" inside other text.
  EXPECT_TRUE(contains(r.out, "\na ")) << r.out;
  EXPECT_FALSE(contains(r.out, "it "));
  EXPECT_FALSE(contains(r.err, "Error rate"));
}

TEST(RunInit, MissingFileWarnsAndTrainsNormally) {
  TempDir d;
  std::string x = d.write("data", kSmallBinary);
  // One name followed by two numbers does not fit a binary model. As an -init file it must be
  // treated just like a missing one: a warning, then training from the usual start.
  std::string bad = d.write("bad.model", "a 1 2\n");
  auto plain = run_vorel({"-quiet", "binary", x});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::string& init : {d.path() + "/missing", bad}) {
    // The reference run leaves -maxi at its default, so this also checks that an explicit limit of
    // 100 gives the same model.
    auto r = run_vorel({"-init", init, "-maxi", "100", "binary", x});
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning comes before the scan message, which fixes the order: the initial model is tried
    // before the data is read.
    EXPECT_EQ(r.err.rfind("Warning: cannot load init file\nScanning file...", 0), 0u) << r.err;
    EXPECT_EQ(r.out, plain.out);
    // -quiet silences the warning as well, but the fallback and the resulting model stay the same.
    auto q = run_vorel({"-quiet", "-init", init, "binary", x});
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(q.out, plain.out);
  }
}

TEST(RunInit, InitialWeightsAreUsed) {
  TempDir d;
  std::string x = d.write("data", kSmallBinary);
  std::string init = d.write("init.model", "**BIAS** 3\nb 5\n");
  // Both runs stop after one iteration. If trained to convergence, they could end at nearly the
  // same weights from either start, and the effect of the initial model would be hidden.
  auto from_zero = run_vorel({"-quiet", "-maxi", "1", "binary", x});
  auto from_init = run_vorel({"-quiet", "-maxi", "1", "-init", init, "binary", x});
  ASSERT_EQ(from_init.status, 0) << from_init.err;
  EXPECT_NE(from_init.out, from_zero.out);
}

// Unlike -init, these options have no fallback: a file that cannot be loaded ends the run with
// status 2 and no output.
TEST(RunModelFiles, UnreadableMeanOrPredictFileEndsTheRun) {
  TempDir d;
  std::string x = d.write("data", kSmallBinary);
  for (const char* opt : {"-mean", "-predict"}) {
    auto r = run_vorel({opt, d.path() + "/missing", "binary", x});
    EXPECT_EQ(r.status, 2) << opt;
    EXPECT_EQ(r.out, "") << opt;
    // The match stops after the path, leaving out the system's own error text that follows.
    EXPECT_TRUE(contains(r.err, "Fatal error: exception Sys_error(\"" + d.path() + "/missing"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Scanning")) << opt;  // model files come before any data
  }
  // A malformed -mean file is no warning either.
  std::string bad = d.write("bad.model", "\n");
  auto r = run_vorel({"-mean", bad, "binary", x});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "malformed feature/value pair on line 1")) << r.err;
}

TEST(RunModelFiles, MeanModelPullsTheWeights) {
  TempDir d;
  std::string x = d.write("data", kSmallBinary);
  // "x" occurs once with each label in the training part, so the data says little about it, and a
  // prior mean of 40 shows clearly in the result.
  std::string mean = d.write("mean.model", "x 40\n");
  auto plain = run_vorel({"-quiet", "binary", x});
  auto r = run_vorel({"-quiet", "-mean", mean, "binary", x});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out, plain.out);
}

TEST(RunBinomial, TrainThenPredict) {
  TempDir d;
  std::string x = d.write("data", "0.9 a\n0.8 a x\n0.1 b\n0.2 b x\nTEST\n0.75 a\n");
  auto train = run_vorel({"-quiet", "binomial", x});
  ASSERT_EQ(train.status, 0) << train.err;
  std::string model = d.write("model", train.out);
  auto pred = run_vorel({"-predict", model, "binomial", x});
  ASSERT_EQ(pred.status, 0) << pred.err;
  // Four training lines and one TEST line: prediction covers both sections.
  ASSERT_EQ(count_lines(pred.out), 5u);
  EXPECT_EQ(pred.out.substr(0, 2), "1\t");  // a leans to 1
  double sum = 0, n = 0, q = 0;
  ASSERT_TRUE(parse_summary(pred.err, sum, n, q)) << pred.err;
  EXPECT_EQ(n, 5);
  // Over five examples, a single full error would already give 0.2, so this bound allows none.
  EXPECT_LT(q, 0.05);
}

// Bi-normal separation sees the labels as classes: 0.51 is class 1 and 0.5
// class 0, so only "a" separates the classes (were 0.5 class 1, "c" would,
// and with no class 1 at all the tie would keep "c").
TEST(RunBinomial, HalfIsClassZeroForFeatureSelection) {
  TempDir d;
  // "a" is in both class 1 lines and in none of the four class 0 lines. "b" and "c" are each in
  // two of those four and in no class 1 line, so they separate the classes less well.
  std::string x = d.write("data", "0.51 a\n0.51 a\n0.5 b\n0.5 b\n0.1 c\n0.1 c\n");
  auto r = run_vorel({"-quiet", "-bnsfs", "1", "binomial", x});
  ASSERT_EQ(r.status, 0) << r.err;
  auto at = r.out.find('\n');
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("**BIAS** ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(at + 1, 2), "a ") << r.out;
  // The bias and the one selected feature; the bias does not use up the -bnsfs limit of 1.
  EXPECT_EQ(count_lines(r.out), 2u) << r.out;
}

TEST(RunCurve, TrainsOnGrowingPrefixes) {
  TempDir d;
  std::string x = d.write("data", kSmallBinary);
  auto r = run_vorel({"-quiet", "-curve", "2,2", "binary", x});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole stream is compared, so there must be exactly two runs, with N=2 and N=4, and their
  // headings appear even under -quiet.
  EXPECT_EQ(r.err, "\nRUNNING LEARNING CURVE WITH N=2\n\nRUNNING LEARNING CURVE WITH N=4\n");
}

TEST(RunKernel, IgnoredWhenPredicting) {
  TempDir d;
  std::string x = d.write("data", "1 a\n");
  // A plain weight file without a kernel-map section: -kernel must neither demand one nor stop the
  // run.
  std::string model = d.write("model", "a 1\n");
  auto r = run_vorel({"-quiet", "-kernel", "2:linear", "-predict", model, "binary", x});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_lines(r.out), 1u);
}

// Compared with the whole of standard error, so the line breaks and the indentation are part of
// the expectation.
const char* const kTwoClassWarning =
    "Warning: there only appear to be two classes, but we're\n"
    "         optimizing with BFGS...using binary optimization\n"
    "         with CG would be much faster\n";

// Returns lines without their newlines. A final newline adds no empty entry, while an unterminated
// last line is kept.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Used on model rows to count columns: n spaces between the values after the tab mean n + 1
// classes.
size_t count_char(const std::string& s, char c) {
  size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

TEST(RunMulticlass, TrainThenPredictRoundTrip) {
  TempDir d;
  std::string x = d.write("data", "0 a\n0 a x\n1 b\n1 b x\n2 c\n2 c y\nTEST\n2 c\n0 a\n");
  auto train = run_vorel({"-quiet", "multiclass", x});
  ASSERT_EQ(train.status, 0) << train.err;
  EXPECT_EQ(train.err, "");
  // One row per feature: name, tab, class 0 as zero, then the differences.
  for (const std::string& line : split_lines(train.out)) {
    EXPECT_EQ(count_char(line, '\t'), 1u) << line;
    EXPECT_EQ(count_char(line, ' '), 2u) << line;
    // Class 0 is the reference, so its column must be an exact zero, written with all 20 decimals.
    EXPECT_NE(line.find("\t0.00000000000000000000 "), std::string::npos) << line;
  }
  std::string model = d.write("model", train.out);
  auto pred = run_vorel({"-predict", model, "multiclass", x});
  ASSERT_EQ(pred.status, 0) << pred.err;
  auto lines = split_lines(pred.out);
  ASSERT_EQ(lines.size(), 8u);
  // The expected classes in file order: the six training lines give 001122 and the TEST lines add
  // 2 and 0. Comparing one character per line works because these class ids are single digits.
  const char* classes = "00112220";
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], classes[i]) << lines[i];
  EXPECT_EQ(pred.err, "done\nError rate = 0 / 8 = 0\n");
}

TEST(RunMulticlass, TwoClassWarningAndClassGaps) {
  TempDir d;
  std::string two = d.write("two", "0 a\n1 b\n0 a x\n1 b y\n");
  auto r = run_vorel({"-quiet", "-maxi", "3", "multiclass", two});
  ASSERT_EQ(r.status, 0) << r.err;
  // -quiet does not suppress this warning, unlike the one for an unloadable -init file.
  EXPECT_EQ(r.err, kTwoClassWarning);
  for (const std::string& line : split_lines(r.out)) EXPECT_EQ(count_char(line, ' '), 1u) << line;

  // Classes 0 and 2: class 1 has no examples but its column is there.
  std::string gap = d.write("gap", "0 a\n2 b\n0 a x\n2 b y\n");
  auto g = run_vorel({"-quiet", "-maxi", "3", "multiclass", gap});
  ASSERT_EQ(g.status, 0) << g.err;
  // The highest label, 2, makes this a three-class problem, so the two-class warning must stay
  // away although only two classes have examples.
  EXPECT_EQ(g.err, "");
  auto lines = split_lines(g.out);
  // Without this check an empty model would pass, as the loop below would have nothing to look at.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(count_char(line, ' '), 2u) << line;
}

TEST(RunMulticlass, NamedClassesComeFirstAndExplicitModelsAreVectors) {
  TempDir d;
  std::string named = d.write("named", "red a\nblue b\nred a x\ngreen c\n");
  auto r = run_vorel({"-quiet", "-maxi", "3", "-nc", "multiclass", named});
  ASSERT_EQ(r.status, 0) << r.err;
  // Names are listed in order of first appearance, not sorted: "red" opens the data, so it comes
  // before "blue". The bias row must follow directly.
  EXPECT_EQ(r.out.rfind("***NAMEDLABELSIDS***\tred\tblue\tgreen\n**BIAS**\t", 0), 0u) << r.out;

  std::string model = d.write("model", r.out);
  auto pred = run_vorel({"-quiet", "-nc", "-predict", model, "multiclass", named});
  ASSERT_EQ(pred.status, 0) << pred.err;
  auto lines = split_lines(pred.out);
  ASSERT_EQ(lines.size(), 4u);
  // The second data line is the blue one, and the prediction prints the class name, not its
  // number.
  EXPECT_EQ(lines[1].rfind("blue\t", 0), 0u) << lines[1];

  // Each "#" starts the feature vector of the next class, so "0 # a # b" gives class 0 the feature
  // "a" and class 1 the feature "b". In all three lines the correct class is the one that holds
  // "a".
  std::string ex = d.write("ex", "0 # a # b\n1 # b # a\n1 # b # a c\n");
  auto e = run_vorel({"-quiet", "-maxi", "3", "-explicit", "multiclass", ex});
  ASSERT_EQ(e.status, 0) << e.err;
  // A tab would mean a row of per-class values; an explicit model has one weight per feature,
  // separated from the name by a space.
  EXPECT_EQ(e.out.find('\t'), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("\na "), std::string::npos) << e.out;
}

TEST(RunDensity, ConstantLineThenWeightsAndForcedFeatures) {
  TempDir d;
  // "c" is only in the samples, which are forced features as well.
  std::string x = d.write("data", "1 a b\n1 a\n1 b a\n");
  std::string samples = d.write("samples", "-1.0 a\n-1.5 b\n-2.0 c\n-1.2 a b\n-1.7 b c\n");
  auto r = run_vorel({"-quiet", "-maxi", "3", "-sspec", "5,20,2", "-sfile", samples, "density", x});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("***NORMALIZING-CONSTANT-Z***\t", 0), 0u) << r.out;
  // The data never mentions "c", so its row can only come from the samples.
  EXPECT_NE(r.out.find("\nc "), std::string::npos) << r.out;

  // The model predicts normalised scores; -explicit changes nothing.
  std::string model = d.write("model", r.out);
  auto pred = run_vorel({"-quiet", "-explicit", "-predict", model, "density", x});
  ASSERT_EQ(pred.status, 0) << pred.err;
  // One score line for each of the three data lines; the normalising constant in the model file
  // adds none.
  EXPECT_EQ(split_lines(pred.out).size(), 3u);
  EXPECT_EQ(pred.err, "");

  // Tuning leaves no constant to write.
  auto t = run_vorel(
      {"-quiet", "-tune", "-maxi", "2", "-sspec", "5,20,2", "-sfile", samples, "density", x});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out.find("***NORMALIZING-CONSTANT-Z***"), std::string::npos) << t.out;
}

}  // namespace
