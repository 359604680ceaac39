// The model-file section: written byte for byte, read back, every refusal.
#include <gtest/gtest.h>

#include "test_kernelmap_support.hpp"

namespace {

using kmtest::Ex;
using kmtest::KernelmapTest;
using kmtest::row;
using testsupport::CaptureStderr;
using testsupport::failure_of;
using testsupport::implicit_set;

// Covers the text form of a kernel map: printmap's exact output, what readkernelmap accepts and
// how it fills in gaps, a print-read-apply round trip, and the message for each malformed section.
// A section is a header line followed by two lines per pivot, its coordinates and then its
// name-value pairs. Features travel by name, so names() and the reader both go through the
// vocabulary, and ids match across writing and reading as long as it is not reset in between.
std::vector<int32_t> names(const std::vector<std::string>& ns) {
  std::vector<int32_t> r;
  for (const auto& n : ns) r.push_back(Util::get_vocab(n));
  return r;
}

// Takes the header line off the channel first, since readkernelmap expects it as an argument and
// reads just the pivot lines itself. What is left on the channel goes to rest, which shows where
// the reader stopped.
LoadedKernelMap read(const std::string& section, std::string* rest = nullptr) {
  auto ch = Util::open_string(section);
  std::string_view first;
  EXPECT_TRUE(ch->read_line(first));
  const std::string header(first);
  LoadedKernelMap km = Kernelmap::readkernelmap(*ch, header);
  if (rest) {
    std::string_view l;
    rest->clear();
    while (ch->read_line(l)) *rest += std::string(l) + "\n";
  }
  return km;
}

TEST_F(KernelmapTest, SectionIsWrittenByteForByte) {
  DataSet s = implicit_set({{names({"a", "b"}), {0.5f, 2.0f}},
                            {names({"c"}), {1e-05f}},
                            {{}, {}},
                            {names({"b", "a"}), {1.0f, 1234567.0f}}});
  s.num_features = 41;
  const int64_t n = 4;
  DataSet m;
  // The coordinates spell out the example number, so the output shows which row was written:
  // example 3 becomes 3.25 -3. z ends with the call, so the returned view has to come from
  // store_values.
  m.values = Arry<FloatView>::init(n, [](int64_t j) {
    const float z[2] = {static_cast<float>(j) + 0.25f, -static_cast<float>(j)};
    return Util::store_values(z);
  });
  // Pivots are renumbered in the order the pairs first mention them: 3, 1, 2 become 0, 1, 2. Pivot
  // 1 is in both pairs but is written once, and example 0, which no pair uses, is left out.
  KernelMap map{kmtest::rbf(0.5), {{3, 1, 1.5}, {1, 2, 0.8}}};
  EXPECT_EQ(Kernelmap::printmap(map, s, m),
            "***KERNELMAP*** 2 41 3 RBF 0.5 0 1 1.5 1 2 0.8\n"
            "3.25 -3\nb 1 a 1.23457e+06\n"
            "1.25 -1\nc 1e-05\n"
            "2.25 -2\n\n");
  // Without stored values every feature is written with 1.
  DataSet plain = implicit_set({{names({"x"}), {}}, {names({"y", "x"}), {}}});
  EXPECT_EQ(Kernelmap::printmap(KernelMap{kmtest::poly(2.0), {{1, 0, 3.0}, {0, 1, 2.0}}}, plain, m),
            "***KERNELMAP*** 2 6 2 Poly 2 0 1 3 1 0 2\n1.25 -1\ny 1 x 1\n0.25 -0\nx 1\n");
  // Names are written whole, past a NUL byte.
  DataSet nul = implicit_set({{names({std::string("n\0ul", 4)}), {}}});
  // Both ends of the pair are example 0, so one pivot is written. The row in m holds two values,
  // but one pair means one dimension, so 0.25 alone appears.
  EXPECT_EQ(Kernelmap::printmap(KernelMap{kmtest::linear(), {{0, 0, 1.0}}}, nul, m),
            std::string("***KERNELMAP*** 1 7 1 Linear 0 0 1\n0.25\nn") + '\0' + "ul 1\n");
  EXPECT_EQ(Kernelmap::printmap(KernelMap{kmtest::linear(), {}}, plain, m),
            "***KERNELMAP*** 0 6 0 Linear\n");
}

TEST_F(KernelmapTest, SectionIsReadBack) {
  std::string rest;
  // Tabs and repeated spaces separate fields like one space. Leftovers that do not complete a
  // group are dropped: the 7 after the second triple and the name stray. The blank line is the
  // second pivot's empty feature list and must be consumed as such.
  LoadedKernelMap km = read(
      "***KERNELMAP***\t2 41 2  RBF 0.5 0 1 1.5\t1 0 0.8 7\n"
      "0.5 -1 9\nb 2 a 0.25 stray\n"
      "\t1e-3\t2\n\n"
      "**BIAS** 1\n",
      &rest);
  EXPECT_EQ(rest, "**BIAS** 1\n");
  EXPECT_EQ(km.map.kernel.kind, Kernel::Rbf);
  EXPECT_EQ(km.map.kernel.param, 0.5);
  ASSERT_EQ(km.map.pairs.size(), 2u);
  EXPECT_EQ(km.map.pairs[1].p, 1);
  EXPECT_EQ(km.map.pairs[1].dist, 0.8);
  // The reader adds 1 to the header's 41, while the mapped set gets d + 1 = 3.
  EXPECT_EQ(km.pivots.num_features, 42);
  EXPECT_EQ(km.mapped_pivots.num_features, 3);
  // Names enter the vocabulary as they are read.
  EXPECT_EQ(Util::get_vocab_str(1), "b");
  EXPECT_EQ(std::vector<int32_t>(km.pivots.ids.get(0).begin(), km.pivots.ids.get(0).end()),
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(row(km.pivots, 0), (std::vector<float>{2.0f, 0.25f}));
  EXPECT_EQ(km.pivots.ids.get(1).size(), 0u);
  // The surplus coordinate 9 is kept in the values, though the ids stop at d = 2.
  EXPECT_EQ(row(km.mapped_pivots, 0), (std::vector<float>{0.5f, -1.0f, 9.0f}));
  EXPECT_EQ(row(km.mapped_pivots, 1), (std::vector<float>{0.001f, 2.0f}));
  EXPECT_EQ(
      std::vector<int32_t>(km.mapped_pivots.ids.get(1).begin(), km.mapped_pivots.ids.get(1).end()),
      (std::vector<int32_t>{1, 2}));

  // d = 0 consumes no further line.
  LoadedKernelMap empty = read("***KERNELMAP*** 0 12 0 Linear\nnext\n", &rest);
  EXPECT_TRUE(empty.map.pairs.empty());
  EXPECT_EQ(empty.pivots.ids.length(), 0);
  EXPECT_EQ(rest, "next\n");
}

TEST_F(KernelmapTest, MissingTriplesGiveNegativeZeroCoordinates) {
  LoadedKernelMap km = read("***KERNELMAP*** 3 5 2 Poly 2 0 1 0.5\n1 2 3\na 1\n4 5 6\nb 1\n");
  ASSERT_EQ(km.map.pairs.size(), 3u);
  // The header announces three dimensions but gives one triple; the pairs without a triple get
  // distance -1.
  EXPECT_EQ(km.map.pairs[2].dist, -1.0);
  std::vector<int32_t> ids{Util::get_vocab("a")};
  auto [dims, z] = Kernelmap::applymap1(km.map, km.pivots, km.mapped_pivots, ids, {});
  EXPECT_EQ(dims, (IndexVec{1, 2, 3}));
  EXPECT_EQ(z[1], 0.0f);
  // The kernel difference is 0, and 1/-1 times 0 is -0. Since -0 == 0 holds, the sign needs its
  // own test.
  EXPECT_TRUE(std::signbit(z[1]));
  EXPECT_TRUE(std::signbit(z[2]));
}

// Print, read, apply: the training coordinates again, to the six digits
// that the section keeps.
TEST_F(KernelmapTest, RoundTripReproducesTheCoordinates) {
  std::vector<Ex> xs = kmtest::random_examples(30, 20, 6, true, 11);
  std::vector<std::string> feature_names;
  // Ids 1 to 20 need names before printmap can write them; reading then maps the names back to the
  // same ids, so the examples of s can be applied unchanged.
  for (int i = 0; i < 20; ++i) Util::get_vocab("f" + std::to_string(i + 1));
  DataSet s = implicit_set(xs);
  CaptureStderr quiet;
  for (const Kernel& k : {kmtest::rbf(0.2), kmtest::poly(2.0), kmtest::linear()}) {
    auto [map, m] = Kernelmap::kernelmap(false, false, k, 4, s, Arry<int32_t>::make(30, 0));
    LoadedKernelMap km = read(Kernelmap::printmap(*map, s, m));
    Kernelmap::Applier ap(km.map, km.pivots, km.mapped_pivots);
    DataSet direct = Kernelmap::applymap(*map, s, m, s);
    for (int64_t j = 0; j < 30; ++j) {
      FloatView z = ap.apply(s.ids.get(j), s.values.get(j));
      for (int t = 0; t < 4; ++t) {
        const double want = row(direct, j)[t];
        // The tolerance is absolute near 0 and relative for large values: 2e-5 at 0, but 2e-3 at
        // about 99.
        EXPECT_NEAR(z[t], want, 2e-5 * (1.0 + std::fabs(want)))
            << "example " << j << " dimension " << t;
      }
    }
  }
}

TEST_F(KernelmapTest, MalformedSectionsAreRefused) {
  const std::string bad3 = "***KERNELMAP*** 2 4 2 Linear 0 1 1.5 1 0 0.5 0 1 2";
  // Header faults are found before pivot lines are read: the section naming pivot number 2 has no
  // further lines, yet the pivot number is reported. Kernel names are case-sensitive. With two
  // dimensions, no triples and no pivots, the missing pairs fall back to pivot 0, which is then
  // refused.
  struct Case {
    std::string section, message;
  } cases[] = {
      {"***KERNELMAP*** 1 2 1\n", "invalid kernelmap line: ***KERNELMAP*** 1 2 1"},
      {"***KERNELMAP*** 1 2 1 linear\n", "invalid kernelmap line: ***KERNELMAP*** 1 2 1 linear"},
      {"***KERNELMAP*** 1 2 1 rbf 1\n", "invalid kernelmap line: ***KERNELMAP*** 1 2 1 rbf 1"},
      {"***KERNELMAP*** 1 2 1 Poly\n", "invalid kernelmap line: ***KERNELMAP*** 1 2 1 Poly"},
      {"***KERNELMAP*** x 2 1 Linear\n", "int_of_string"},
      {"***KERNELMAP*** 1 2 1 RBF w\n", "float_of_string"},
      {"***KERNELMAP*** 1 2 1 Linear 0 y 1\n", "int_of_string"},
      {"***KERNELMAP*** 1 2 2 Linear 0 1 far\n", "float_of_string"},
      {"***KERNELMAP*** 1 2 2 Linear 0 1 1\nz\n", "float_of_string"},
      {"***KERNELMAP*** 1 2 2 Linear 0 1 1\n1\na b\n", "float_of_string"},
      {"***KERNELMAP*** 1 2 1 Linear\n", "not enough lines in kernelmap"},
      {"***KERNELMAP*** 1 2 2 Linear 0 1 1\n1\na 1\n2\n", "not enough lines in kernelmap"},
      {"***KERNELMAP*** 1 2 2 Linear 0 1 1\n1\n# 1\n", "feature name # is not allowed"},
      {"***KERNELMAP*** -1 2 0 Linear\n",
       "kernelmap line has a count out of range: ***KERNELMAP*** -1 2 0 Linear"},
      {"***KERNELMAP*** 1 2 -2 Linear\n",
       "kernelmap line has a count out of range: ***KERNELMAP*** 1 2 -2 Linear"},
      {bad3 + "\n", "kernelmap line has 3 pivot pairs for 2 dimensions: " + bad3},
      {"***KERNELMAP*** 1 2 2 Linear 0 2 1\n",
       "kernelmap pivot number 2 is not among the section's 2 pivots"},
      {"***KERNELMAP*** 2 2 0 Linear\n",
       "kernelmap pivot number 0 is not among the section's 0 pivots"},
      {"***KERNELMAP*** 2 2 1 Linear\n0.5\na 1\n",
       "kernelmap pivot 0 has 1 coordinates for 2 dimensions"},
      // A huge count is only believed as far as the lines go.
      {"***KERNELMAP*** 2000000000 2 1 Linear\n1 2\n",
       "kernelmap pivot 0 has 2 coordinates for 2000000000 dimensions"},
      {"***KERNELMAP*** 1 2 2000000000 Linear 0 1 1\n1\na 1\n", "not enough lines in kernelmap"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure_of([&] { read(c.section); }), c.message) << c.section;
}

}  // namespace
