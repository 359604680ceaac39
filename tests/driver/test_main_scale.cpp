// Runs at the sizes where chunked storage changes chunk, and a line longer
// than any buffer a loader might keep per line.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

using testsupport::run_vorel;
using testsupport::TempDir;

namespace {

constexpr int chunk = 1 << 20;

// chunk copies of "0 a", then "1 b": the one positive example is the first
// element of the second chunk. Its weight matches the rest, so that a few
// iterations already give b its sign.
std::string across_boundary() {
  std::string text;
  text.reserve(4 * chunk + 8);
  for (int i = 0; i < chunk; ++i) text += "0 a\n";
  text += "1 $$$WEIGHT 1000000 b\n";
  return text;
}

bool has_weight(const std::string& model, const std::string& name, bool positive) {
  size_t at = model.find("\n" + name + " ");
  if (at == std::string::npos) return false;
  return (model[at + name.size() + 2] != '-') == positive;
}

}  // namespace

TEST(Scale, TrainingAndFilespecRangesReachTheExampleAfterTheChunkBoundary) {
  TempDir d;
  std::string data = d.write("big.txt", across_boundary());
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> flags;
  } cases[] = {
      // A few iterations on the whole file; the few selected examples are trained in full.
      {"whole file", data, {"-maxi", "3"}},
      {"range over the boundary",
       d.write("filespec", data + " train " + std::to_string(chunk) + "-end\n"),
       {"-filespec"}},
      {"position past the boundary",
       d.write("spec2", data + " train 1-2," + std::to_string(chunk + 1) + "\n"),
       {"-filespec"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-quiet"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("binary");
    args.push_back(c.input);
    auto r = run_vorel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_weight(r.out, "a", false)) << r.out;
    EXPECT_TRUE(has_weight(r.out, "b", true)) << r.out;
  }
}

TEST(Scale, LineOfAMillionFeatures) {
  TempDir d;
  const int n = 1000000;
  std::string line = "1";
  for (int i = 0; i < n; ++i) line += " f" + std::to_string(i);
  std::string data = d.write("wide.txt", line + "\n0 g\n");
  auto r = run_vorel({"-quiet", "-maxi", "2", "binary", data});
  ASSERT_EQ(r.status, 0) << r.err;
  int lines = 0;
  for (char ch : r.out) lines += ch == '\n';
  EXPECT_EQ(lines, n + 2);  // the bias, every f, and g
  EXPECT_TRUE(has_weight(r.out, "f0", true));
  EXPECT_TRUE(has_weight(r.out, "f" + std::to_string(n - 1), true));
  EXPECT_TRUE(has_weight(r.out, "g", false));
}
