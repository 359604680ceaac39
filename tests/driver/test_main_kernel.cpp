// Kernel maps through the program: the section opens the model, -predict
// maps every example with it, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using testsupport::run_vorel;
using testsupport::TempDir;

// VOREL_FIXTURES is a string literal supplied by the build. Wrapping it in std::string first lets
// the sum make the full path.
const std::string kBreastCancer = std::string(VOREL_FIXTURES) + "/breast_cancer.vorel";

// The newline is dropped and a trailing one adds no empty entry, so "a\nb\n" gives two lines and
// size() is the number of lines printed.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> r;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Builds the expected line from a raw score, not from a probability. The text is compared to 20
// decimals, so the arithmetic has to round as the program's does. A score of 0.5 gives p of about
// 0.6225 and class 1; p of exactly 0.5 also prints class 1.
std::string binary_line(double s) {
  const double p = 1.0 / (1.0 + std::exp(-s));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d\t%10.20f\n", p < 0.5 ? 0 : 1, p);
  return buf;
}

// Each data line with its features in reverse order.
std::string reversed_features(const std::string& data, bool values) {
  std::string out;
  for (const std::string& l : lines_of(data)) {
    std::istringstream in(l);
    std::vector<std::string> tok;
    for (std::string t; in >> t;) tok.push_back(t);
    // Section markers such as DEV, blank lines and a label without features have nothing to turn
    // round and are copied as they are.
    if (tok.size() < 2) {
      out += l + "\n";
      continue;
    }
    std::string r = tok[0];
    // With values, a name and its number form one unit and must stay together. "1 a 3 b 4" has
    // five tokens, so two features of step 2, and becomes "1 b 4 a 3".
    const size_t step = values ? 2 : 1, features = (tok.size() - 1) / step;
    // The index is unsigned, so it is tested before it is decremented: the body sees features - 1
    // down to 0, and with no features it does not run.
    for (size_t k = features; k-- > 0;)
      for (size_t j = 0; j < step; ++j) r += " " + tok[1 + k * step + j];
    out += r + "\n";
  }
  return out;
}

TEST(RunKernelMap, SectionFirstThenDimensionWeightsThenPredictions) {
  TempDir d;
  // Run without -quiet because the progress text on standard error is checked below.
  auto train = run_vorel({"-fvals", "-kernel", "20:rbf:0.05", "binary", kBreastCancer});
  ASSERT_EQ(train.status, 0) << train.err;
  const auto lines = lines_of(train.out);
  // rfind with position 0 is a starts-with test. The leading 20 is the dimension asked for in
  // "20:rbf:0.05".
  ASSERT_EQ(lines[0].rfind("***KERNELMAP*** 20 31 ", 0), 0u) << lines[0];
  // Twenty dots while building, then ":" and twenty for the test section.
  EXPECT_NE(train.err.find("computing kernel map...." + std::string(19, '.') + ":" +
                           std::string(20, '.') + ":" + std::string(20, '.') + "\n"),
            std::string::npos)
      << train.err;
  // The third number of the header is the pivot count; %*d skips the two before it, so sscanf
  // reports one conversion. The section is the header and two lines per pivot: with 2 pivots the
  // weights would start at index 5.
  int pivots = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "***KERNELMAP*** %*d %*d %d", &pivots), 1);
  // After the section only the bias and the dimensions "0" .. "19".
  for (size_t i = 1 + 2 * pivots; i < lines.size(); ++i) {
    // A name that is neither the bias nor a number makes std::stoi throw, which fails the test as
    // well.
    const std::string name = lines[i].substr(0, lines[i].find(' '));
    EXPECT_TRUE(name == "**BIAS**" || (std::stoi(name) >= 0 && std::stoi(name) < 20)) << lines[i];
  }

  // Training's standard output is the model file. Prediction gets no -kernel option, so the
  // mapping has to come from the section in the model.
  const std::string model = d.write("bc.model", train.out);
  auto pred = run_vorel({"-fvals", "-predict", model, "binary", kBreastCancer});
  ASSERT_EQ(pred.status, 0) << pred.err;
  EXPECT_EQ(lines_of(pred.out).size(), 569u);
  double sum = 0, n = 0, q = 1;
  ASSERT_EQ(std::sscanf(pred.err.c_str() + pred.err.rfind("Error rate"),
                        "Error rate = %lf / %lf = %lf", &sum, &n, &q),
            3);
  // The quotient is the error rate. Staying below 0.1 allows at most 56 wrong answers among the
  // 569 examples.
  EXPECT_LT(q, 0.1);

  // An example is its vector whatever the order of its features.
  const std::string turned =
      d.write("turned", reversed_features(testsupport::read_file(kBreastCancer), true));
  auto pred2 = run_vorel({"-fvals", "-quiet", "-predict", model, "binary", turned});
  ASSERT_EQ(pred2.status, 0) << pred2.err;
  // The outputs must match byte for byte at 20 decimals, so a sum that depended on the order of
  // the features would show up here.
  EXPECT_EQ(pred2.out, pred.out);
}

// Far more dimensions than distinct training examples: the model and every
// prediction stay finite.
TEST(RunKernelMap, MoreDimensionsThanExamplesGiveAFiniteModel) {
  TempDir d;
  std::string text;
  // Examples 0 to 15 are for training, 16 to 19 follow DEV and 20 to 23 follow TEST, with labels
  // alternating. The features come from a fixed rule, so every run sees the same data: example 0
  // becomes "0 f0 f3 f5". Six consecutive numbers modulo 9 differ, so no name repeats on a line.
  for (int i = 0; i < 24; ++i) {
    if (i == 16) text += "DEV\n";
    if (i == 20) text += "TEST\n";
    text += std::to_string(i % 2);
    for (int f = 0; f < 6; ++f)
      if ((i * 7 + f * 5) % 11 < 5) text += " f" + std::to_string((i + f) % 9);
    text += "\n";
  }
  const std::string data = d.write("names", text);
  for (const std::string kernel : {"600:rbf:0.5", "600:linear", "600:poly:2", "600:rbf:0.5:dist"}) {
    SCOPED_TRACE(kernel);
    auto train = run_vorel({"-quiet", "-kernel", kernel, "binary", data});
    ASSERT_EQ(train.status, 0) << train.err.substr(0, 400);
    // The data names f0 to f8 contain neither "nan" nor "inf", so a plain text search does not
    // trip over them.
    EXPECT_EQ(train.out.find("nan"), std::string::npos);
    EXPECT_EQ(train.out.find("inf"), std::string::npos);
    auto pred = run_vorel({"-quiet", "-predict", d.write("model", train.out), "binary", data});
    ASSERT_EQ(pred.status, 0) << pred.err;
    // Prediction covers all three sections, and the DEV and TEST markers yield no line of their
    // own.
    EXPECT_EQ(lines_of(pred.out).size(), 24u);
    EXPECT_EQ(pred.out.find("nan"), std::string::npos) << pred.out;
  }
}

TEST(RunKernelMap, PredictionMapsEachExampleOntoThePivots) {
  TempDir d;
  // K(x, a) - K(x, b) over the distance 2: "a" -> 0.5, "b" -> -0.5, "a b" -> 0.
  const std::string model = d.write("model",
                                    "***KERNELMAP*** 1 3 2 Linear 0 1 2\n1\na 1\n-1\nb 1\n"
                                    "**BIAS** 0.5\n0 2\n");
  // The score is 0.5 plus twice the mapped value: "a" gives 0.5 + 1 = 1.5, "b" gives 0.5 - 1 =
  // -0.5, and "b a" gives 0.5. "c" occurs in neither pivot, so it maps to 0 and keeps the bias
  // alone.
  const std::string data = d.write("data", "1 a\n0 b\n1 b a\n1 c\n");
  // The -kernel option names another kernel and dimension on purpose: the expected scores come
  // from the linear section in the model, which must win.
  auto r = run_vorel({"-quiet", "-kernel", "5:rbf:1", "-predict", model, "binary", data});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, binary_line(1.5) + binary_line(-0.5) + binary_line(0.5) + binary_line(0.5));
  EXPECT_EQ(r.err, "");
}

TEST(RunKernelMap, MulticlassRoundTripAndExplicitRefusals) {
  TempDir d;
  const std::string data = d.write("data",
                                   "0 a b\n0 a\n0 a c\n1 d e\n1 e\n1 d f\n2 g\n2 g h\n2 h i\n"
                                   "TEST\n0 a\n1 e\n2 g\n");
  auto train =
      run_vorel({"-quiet", "-kernel", "6:poly:2:class", "-maxi", "30", "multiclass", data});
  ASSERT_EQ(train.status, 0) << train.err;
  // Six dimensions give six dots in each of three groups. -quiet drops the heading and the final
  // newline but keeps the dots.
  EXPECT_EQ(train.err, "......:......:......");
  const std::string model = d.write("model", train.out);
  auto pred = run_vorel({"-quiet", "-predict", model, "multiclass", data});
  ASSERT_EQ(pred.status, 0) << pred.err;
  const auto lines = lines_of(pred.out);
  ASSERT_EQ(lines.size(), 12u);
  const char want[] = {'0', '0', '0', '1', '1', '1', '2', '2', '2', '0', '1', '2'};
  // Comparing the first character is enough because every class here is a single digit. The nine
  // training lines come first, then the three after TEST.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], want[i]) << lines[i];

  const std::string ex = d.write("ex", "0 # a # b\n");
  auto e1 = run_vorel({"-quiet", "-explicit", "-predict", model, "multiclass", ex});
  EXPECT_EQ(e1.status, 2);
  EXPECT_NE(e1.err.find("Failure(\"cannot predict explicit with kernels\")"), std::string::npos)
      << e1.err;
  // The first refusal comes from a model that holds a section, this one from asking for a kernel
  // while training on explicit data. Nothing may reach standard output before it.
  auto e2 = run_vorel({"-quiet", "-explicit", "-kernel", "2:linear", "multiclass", ex});
  EXPECT_EQ(e2.status, 2);
  EXPECT_EQ(e2.out, "");
  EXPECT_NE(e2.err.find("Failure(\"cannot run kernelmap on explicit data\")"), std::string::npos)
      << e2.err;
}

TEST(RunKernelMap, DensityModelKeepsItsConstantAfterTheSection) {
  TempDir d;
  const std::string data = d.write("data", "1 a b\n1 a\n1 b\n1 c\n");
  // Samples are named by the mapped dimensions.
  const std::string samples =
      d.write("samples", "-1.0 0 0.5\n-1.5 1 0.2\n-2.0 0 1 1 -0.5\n-1.2 1 0.3\n");
  auto train = run_vorel({"-quiet", "-kernel", "2:linear", "-maxi", "3", "-sspec", "5,20,2",
                          "-sfile", samples, "density", data});
  ASSERT_EQ(train.status, 0) << train.err;
  // The leading newline in the searched text means the constant cannot be the first line of the
  // model, which belongs to the section.
  ASSERT_NE(train.out.find("\n***NORMALIZING-CONSTANT-Z***\t"), std::string::npos) << train.out;
  const std::string model = d.write("model", train.out);
  auto pred = run_vorel({"-predict", model, "density", data});
  ASSERT_EQ(pred.status, 0) << pred.err;
  // Density prediction warns when it finds no constant, so silence shows that the constant was
  // read from behind the section.
  EXPECT_EQ(pred.err.find("WARNING"), std::string::npos) << pred.err;
  // The constant is added: every score is far below 0 here.
  for (const std::string& l : lines_of(pred.out)) EXPECT_LT(std::stod(l), -5.0) << l;
}

TEST(RunKernelMap, MalformedSectionEndsTheRun) {
  TempDir d;
  const std::string data = d.write("data", "1 a\n");
  // The rows break the section in different places: a header that cannot be parsed, two pivots
  // announced with lines for one, and a header that refers to pivot 5 out of 2.
  const struct {
    const char* model;
    const char* message;
  } rows[] = {
      {"***KERNELMAP*** 1 3 2 rbf 1 0 1 2\n",
       "invalid kernelmap line: ***KERNELMAP*** 1 3 2 rbf 1 0 1 2"},
      {"***KERNELMAP*** 1 3 2 Linear 0 1 2\n1\na 1\n", "not enough lines in kernelmap"},
      {"***KERNELMAP*** 1 3 2 Linear 0 5 2\n",
       "kernelmap pivot number 5 is not among the section's 2 pivots"},
  };
  for (const auto& row : rows) {
    auto r = run_vorel({"-predict", d.write("model", row.model), "binary", data});
    EXPECT_EQ(r.status, 2) << row.model;
    // The model is refused before the good example in the data gets a prediction line.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("Failure(\"") + row.message + "\")"), std::string::npos)
        << r.err;
  }
}

}  // namespace
