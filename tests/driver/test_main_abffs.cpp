// Multiclass training with -abffs through the program: the selection's lines,
// the model it writes, and the options around it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

using testsupport::run_vorel;
using testsupport::TempDir;

namespace {

// Three classes; only class 1 has a feature of its own.
constexpr const char* kThree =
    "0 a\n1 sep a\n0 b\n2 a\n0 a\n1 b sep\n0 b\n1 sep a\n0 a b\n2 b\n1 sep\n0 b\nTEST\n1 sep\n0 "
    "a\n2 b\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The line with the numbers after "beta0 = ", "betaG=" and "beta0=" as "#".
std::string masked(std::string l) {
  for (const std::string key : {"beta0 = ", "betaG=", "beta0="}) {
    for (size_t p = l.find(key); p != std::string::npos; p = l.find(key, p + 1)) {
      const size_t from = p + key.size();
      size_t to = l.find_first_of(", ", from);
      if (to == std::string::npos) to = l.size();
      l.replace(from, to - from, "#");
    }
  }
  return l;
}

std::string number_after(const std::string& l, const std::string& key) {
  const size_t from = l.find(key) + key.size();
  return l.substr(from, l.find_first_of(", ", from) - from);
}

TEST(RunAbffs, SelectsTrainsAndWritesTheActiveFeatures) {
  TempDir d;
  auto r = run_vorel({"-quiet", "-abffs", "5", "multiclass", d.write("three", kThree)});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto err = lines_of(r.err);
  const std::vector<std::string> want = {
      "szProposed=8.",
      "beta0 = #",
      "Adding (y=1,g=sep), betaG=#, removing 4 errors",
      "Adding (y=1,g=a), betaG=#, removing 0 errors",
      "--> betaG=# < beta0=#",
      "2 added (total=3)",
      "szProposed=2.",
      "beta0 = #",
      "--> betaG=# < beta0=#",
      "0 added (total=3)",
  };
  ASSERT_EQ(err.size(), want.size()) << r.err;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(masked(err[i]), want[i]) << "line " << i;
  // Each rejection names the score to beat: beta0, or the last addition's.
  EXPECT_EQ(number_after(err[4], "< beta0="), number_after(err[3], "betaG="));
  EXPECT_EQ(number_after(err[8], "< beta0="), number_after(err[7], "beta0 = "));

  // One line per active feature, in id order, class 0 as the reference.
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  const std::vector<std::string> names = {"**BIAS**", "a", "sep"};
  for (size_t i = 0; i < 3; ++i) {
    std::istringstream row(out[i]);
    std::string name, w0;
    double w1 = 0, w2 = 0;
    row >> name >> w0 >> w1 >> w2;
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(w0, "0.00000000000000000000");
    if (name == "sep") {
      EXPECT_GT(w1, w2);
    }
  }
}

// A batch size of 0 or less still adds the first feature of an iteration and
// then stops it, as a batch of 1 does; 2 adds two features here.
TEST(RunAbffs, BatchesOfZeroOrLessAddOneFeaturePerIteration) {
  TempDir d;
  const std::string three = d.write("three", kThree);
  auto two = run_vorel({"-quiet", "-abffs", "2", "multiclass", three});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_NE(two.err.find(", removing 0 errors\n--> numAdded >= _S\n2 added (total=3)\n"),
            std::string::npos)
      << two.err;
  auto one = run_vorel({"-quiet", "-abffs", "1", "multiclass", three});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find(", removing 4 errors\n--> numAdded >= _S\n1 added (total=2)\n"),
            std::string::npos)
      << one.err;
  for (const std::string n : {"0", "-3", "-0x1"}) {
    SCOPED_TRACE(n);
    auto r = run_vorel({"-quiet", "-abffs", n, "multiclass", three});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, one.err);
    EXPECT_EQ(r.out, one.out);
  }
}

// A feature name holding a NUL byte is written whole.
TEST(RunAbffs, AddingLineWritesTheWholeName) {
  TempDir d;
  std::string text = kThree;
  for (size_t p = text.find("sep"); p != std::string::npos; p = text.find("sep", p + 4))
    text.replace(p, 3, std::string("s\0ep", 4));
  auto r = run_vorel({"-quiet", "-abffs", "1", "multiclass", d.write("nul", text)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("Adding (y=1,g=s\0ep), betaG=", 27)), std::string::npos)
      << r.err;
}

TEST(RunAbffs, OptionsAroundTheSelection) {
  TempDir d;
  const std::string three = d.write("three", kThree);
  const std::string two = d.write("two", "0 a\n1 b\n0 a\n1 b c\n0 c\n");
  const std::string costs = d.write("costs", "0:1 a\n1:0 b\n");

  // Two classes: no warning about binary optimisation.
  auto r = run_vorel({"-quiet", "-abffs", "5", "multiclass", two});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("added (total="), std::string::npos) << r.err;

  // A later -minfc replaces the selection: plain multiclass training.
  r = run_vorel({"-quiet", "-abffs", "5", "-minfc", "2", "multiclass", three});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("**BIAS**"), std::string::npos);

  // Named classes head the model.
  r = run_vorel({"-quiet", "-nc", "-abffs", "5", "multiclass",
                 d.write("named", "x a\ny sep\nx a b\ny sep b\nz b\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).at(0), "***NAMEDLABELSIDS***\tx\ty\tz");

  // Each learning-curve step selects again, from the step before.
  r = run_vorel({"-quiet", "-abffs", "5", "-curve", "4,2", "multiclass", three});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("RUNNING LEARNING CURVE WITH N=4\n"), std::string::npos);
  EXPECT_NE(r.err.find("RUNNING LEARNING CURVE WITH N=8\nszProposed="), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("**BIAS**"), std::string::npos);

  // Cost labels cannot be selected for.
  r = run_vorel({"-quiet", "-multilabel", "-abffs", "5", "multiclass", costs});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Fatal error: exception Failure(\"lab ML\")\n");
}

}  // namespace
