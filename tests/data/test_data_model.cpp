// Model files: the weight writers, the two readers, named classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "data/data_model.hpp"
#include "support.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_print.hpp"
#include "util/util_vocab.hpp"

using testsupport::CaptureStdout;
using testsupport::failure_of;

namespace {

// Checks the text form of a model in both directions: writers print to captured standard output,
// and readers take text from memory and yield weights or an exact message. A model holds either
// one weight per feature in a vector, read by read2, or one row per feature with a column per
// class, read by readK. The kernel-map section is left to a reader passed in as a function.
// Feature and class names live in global tables that the fixture resets before each test, so ids
// follow the order in which names first appear.
const Data::KernelMapReader no_kmreader =
    [](Util::InChannel&, std::string_view) -> std::pair<LoadedKernelMapPtr, int> {
  // ADD_FAILURE records the failure without leaving the function, so a result is still returned.
  ADD_FAILURE() << "kernel-map reader called";
  return {nullptr, 0};
};

// A stand-in for the kernel-map section: d dimensions, `lines` lines after
// the marker. Records the marker lines it was given.
struct FakeSection {
  // Returned to the model reader as the number of dimensions, which decides which feature numbers
  // it accepts.
  int dims;
  int lines;
  std::vector<std::string> markers;
  // Holds one entry per section read, in order, so that a test can compare the model's pointer
  // with the map of a given section.
  std::vector<std::shared_ptr<int>> maps;
  Data::KernelMapReader reader() {
    // The lambda captures this, so the FakeSection must outlive the reader made from it.
    return [this](Util::InChannel& ch,
                  std::string_view line) -> std::pair<LoadedKernelMapPtr, int> {
      markers.emplace_back(line);
      std::string_view l;
      // The section reader must take exactly its own lines from the shared channel; whatever
      // follows is parsed as weights.
      for (int i = 0; i < lines; ++i) EXPECT_TRUE(ch.read_line(l));
      maps.push_back(std::make_shared<int>(0));
      // The pointer shares ownership of the int but has the type LoadedKernelMap. No such object
      // stands behind it, so it may only be compared, never dereferenced.
      return {
          LoadedKernelMapPtr(maps.back(), reinterpret_cast<LoadedKernelMap*>(maps.back().get())),
          dims};
    };
  }
};

// By default a text that reaches the kernel-map reader fails the test; pass a FakeSection reader
// for texts with such a section.
Model read2(const std::string& text, const Data::KernelMapReader& km = no_kmreader) {
  auto ch = Util::open_string(text);
  return Data::read_twoclass_model(km, *ch);
}
Model readK(const std::string& text, const Data::KernelMapReader& km = no_kmreader) {
  auto ch = Util::open_string(text);
  return Data::read_multiclass_model(km, *ch);
}

class ModelFiles : public ::testing::Test {
 protected:
  // After reset_vocab(0) only **BIAS** is known, with id 0, and the first new name gets id 1.
  void SetUp() override {
    Util::reset_vocab(0);
    Data::reset_named_classes();
  }
};

TEST_F(ModelFiles, ReadModelChoosesTheReaderByModelType) {
  // The same line reads as a vector weight or as a one-entry row.
  const std::string text = "**BIAS** 0.5\n";
  for (const char* type : {"binary", "binomial", "density", "perceptron"}) {
    auto ch = Util::open_string(text);
    Model m = Data::read_model(no_kmreader, *ch, type);
    EXPECT_FALSE(m.weights.is_mat) << type;
    EXPECT_EQ(m.weights.vec.size(), 1024u) << type;
    EXPECT_EQ(m.weights.vec[0], 0.5f) << type;
  }
  for (const char* type : {"multiclass", "multitron"}) {
    auto ch = Util::open_string(text);
    Model m = Data::read_model(no_kmreader, *ch, type);
    ASSERT_TRUE(m.weights.is_mat) << type;
    // Rows hold doubles while the vector holds floats, which is why the expected types differ. One
    // number on the line gives a row of width one.
    EXPECT_EQ(m.weights.mat[0], std::vector<double>{0.5}) << type;
  }
  auto ch = Util::open_string(text);
  EXPECT_EQ(failure_of([&] { Data::read_model(no_kmreader, *ch, "svm"); }),
            "'svm' is not a valid optimization type");
}

// ---- one weight per feature: writers ----

TEST_F(ModelFiles, VectorWriterSkipsNegligibleAndUnnamedWeights) {
  // The initialisers run from left to right, so a to e get the ids 1 to 5; the ASSERT below
  // confirms it before they are used as indexes.
  int a = Util::get_vocab("a"), b = Util::get_vocab("b"), c = Util::get_vocab("c");
  int d = Util::get_vocab("d"), e = Util::get_vocab("e");
  ASSERT_EQ(e, 5);
  FloatVec w(8, 0.0f);
  w[0] = 0.5f;
  // A weight is written only if its absolute value, taken as a double, is above 1e-10. So 9e-11 is
  // skipped with either sign.
  w[a] = 9e-11f;
  w[b] = -9e-11f;
  w[c] = 1e-10f;  // the float nearest 1e-10 lies above the double 1e-10
  w[d] = 0.0f;
  w[e] = -3.0f;
  w[6] = 2.0f;  // no name
  CaptureStdout cap;
  // The weight at id 6 is left out without a message, unlike in the matrix writer, which refuses
  // to write a row that has no name.
  Util::printVectorVocab_ba(w);
  Util::printVectorVocab_ba(FloatVec{});
  EXPECT_EQ(cap.text(),
            "**BIAS** 0.50000000000000000000\n"
            "c 0.00000000010000000134\n"
            "e -3.00000000000000000000\n");
}

TEST_F(ModelFiles, VectorWriterOmitsANegligibleBias) {
  Util::get_vocab("x");
  CaptureStdout cap;
  // The bias follows the same threshold as other weights. A reader that finds no **BIAS** line
  // leaves slot 0 at 0.
  Util::printVectorVocab_ba(FloatVec{-1e-11f, -3.25f});
  EXPECT_EQ(cap.text(), "x -3.25000000000000000000\n");
}

TEST_F(ModelFiles, DoubleVectorWriterWritesEveryNonZeroWeight) {
  Util::get_vocab("a");
  Util::get_vocab("b");
  Util::get_vocab("c");
  CaptureStdout cap;
  // The test here is "not equal to zero", with no threshold. -0.0 equals zero and is skipped;
  // 1e-300 is written although twenty decimals show only zeros; NaN differs from zero and is
  // written, padded to a width of ten.
  Util::printVectorVocab(std::vector<double>{-0.0, 1e-300, 0.0, std::nan("")});
  Util::printVectorVocab(std::vector<double>{2.0});
  EXPECT_EQ(cap.text(),
            "a 0.00000000000000000000\n"
            "c        nan\n"
            "**BIAS** 2.00000000000000000000\n");
}

// ---- one weight per feature: reader ----

TEST_F(ModelFiles, TwoClassReaderFillsAVectorOf1024) {
  // Tabs and blanks both separate, and blanks around a line are ignored. The names f, g and the
  // constant get the ids 1, 2 and 3.
  Model m = read2("**BIAS** 0.5\nf\t1\n  g  -2.5e-3  \n***NORMALIZING-CONSTANT-Z***\t-7.25\nf 3\n");
  ASSERT_FALSE(m.weights.is_mat);
  EXPECT_EQ(m.kernel_map, nullptr);
  const FloatVec& w = m.weights.vec;
  ASSERT_EQ(w.size(), 1024u);
  EXPECT_EQ(w[0], 0.5f);
  EXPECT_EQ(w[Util::get_vocab("f")], 3.0f);  // a later line overwrites
  // -2.5e-3 has no exact float, so the expected value is rounded to float too before the exact
  // comparison.
  EXPECT_EQ(w[Util::get_vocab("g")], static_cast<float>(-2.5e-3));
  EXPECT_EQ(Util::get_vocab("***NORMALIZING-CONSTANT-Z***"), 3);
  EXPECT_EQ(w[3], -7.25f);
  EXPECT_EQ(w[4], 0.0f);
}

TEST_F(ModelFiles, TwoClassReaderGrowsToTwiceTheId) {
  Util::reset_vocab(1499);  // the next new name gets id 1500
  Model m = read2("late 1.5\n");
  // Id 1500 lies past the 1024 starting slots, so the vector grows to 2 * 1500.
  ASSERT_EQ(m.weights.vec.size(), 3000u);
  EXPECT_EQ(m.weights.vec[1500], 1.5f);
}

TEST_F(ModelFiles, VectorRoundTripKeepsEveryWrittenWeight) {
  FloatVec w(6, 0.0f);
  // -1/3 and 0.1 have no exact decimal of twenty places. Even the smallest weight that is written,
  // near 1e-10, still shows eleven significant digits, and nine are enough to get the same float
  // back.
  w[0] = -1.0f / 3.0f;
  for (const char* n : {"alpha", "beta", "gamma", "delta", "eps"}) Util::get_vocab(n);
  w[1] = 1e-7f;
  w[2] = 123456.789f;
  w[4] = -std::numeric_limits<float>::min();  // below 1e-10: not written, reads back as 0
  w[5] = 0.1f;
  CaptureStdout cap;
  Util::printVectorVocab_ba(w);
  std::string text = cap.text();
  // The vocabulary is not reset in between, so each name leads back to the id it was written from.
  Model m = read2(text);
  const FloatVec& r = m.weights.vec;
  for (int i = 0; i < 6; ++i) {
    // Mirrors the writer's threshold, compared in double as there: the tiny w[4] is expected to
    // come back as 0.
    float expect = std::fabs(static_cast<double>(w[i])) > 1e-10 ? w[i] : 0.0f;
    EXPECT_EQ(r[i], expect) << "id " << i;
  }
}

// ---- after a kernel-map section ----

TEST_F(ModelFiles, KernelMapNamesAreDimensionNumbers) {
  FakeSection sec{6, 2, {}, {}};
  int before = Util::vocab_next();
  Model m =
      read2("***KERNELMAP*** 6 10 1 Linear\ncoords\nfeatures\n4 0.25\n**BIAS** 1\n-1 2\n0 0.5\n",
            sec.reader());
  EXPECT_EQ(Util::vocab_next(), before);  // the vocabulary is not touched
  ASSERT_EQ(sec.markers, std::vector<std::string>{"***KERNELMAP*** 6 10 1 Linear"});
  EXPECT_EQ(m.kernel_map.get(), reinterpret_cast<LoadedKernelMap*>(sec.maps[0].get()));
  // Dimension d is stored in slot d + 1, as slot 0 is the bias. So 4 goes to slot 5 and 0 to slot
  // 1.
  EXPECT_EQ(m.weights.vec[5], 0.25f);
  EXPECT_EQ(m.weights.vec[1], 0.5f);
  // **BIAS** names the same slot, and since "-1 2" comes later, its 2 replaces the 1.
  EXPECT_EQ(m.weights.vec[0], 2.0f);  // -1 names the slot below dimension 0

  Model k = readK("***KERNELMAP*** 6 10 1 Linear\nc\nf\n4 1 2\n", sec.reader());
  // Rows grow by the slot, not by the number in the text: dimension 4 is slot 5, which gives 2 *
  // (5 + 4) = 18 rows.
  ASSERT_EQ(k.weights.mat.size(), 18u);
  EXPECT_EQ(k.weights.mat[5], (std::vector<double>{1, 2}));
  EXPECT_EQ(Util::vocab_next(), before);
}

TEST_F(ModelFiles, ASecondKernelMapReplacesTheFirst) {
  FakeSection sec{3, 0, {}, {}};
  Model m = read2("***KERNELMAP*** a\n1 1\n***KERNELMAP*** b\n2 2\n", sec.reader());
  ASSERT_EQ(sec.maps.size(), 2u);
  EXPECT_EQ(m.kernel_map.get(), reinterpret_cast<LoadedKernelMap*>(sec.maps[1].get()));
  // This weight was read between the two sections. Only the map is replaced; weights already
  // stored stay.
  EXPECT_EQ(m.weights.vec[2], 1.0f);
  EXPECT_EQ(m.weights.vec[3], 2.0f);
}

TEST_F(ModelFiles, NormalizingConstantAfterAKernelMapTakesTheSlotAfterTheDimensions) {
  FakeSection sec{2, 0, {}, {}};
  const int32_t before = Util::vocab_next();
  Model m =
      read2("***KERNELMAP*** 2\n***NORMALIZING-CONSTANT-Z***\t-3.5\n0 1\n1 2\n", sec.reader());
  // With 2 dimensions, slot 0 is the bias and slots 1 and 2 are the dimensions, so the constant
  // goes to 2 + 1 = 3. It comes before the weights here, so its slot depends on the dimension
  // count and not on the lines read so far.
  EXPECT_EQ(m.z_slot, 3);
  EXPECT_EQ(m.weights.vec[3], -3.5f);
  EXPECT_EQ(m.weights.vec[1], 1.0f);
  EXPECT_EQ(m.weights.vec[2], 2.0f);
  EXPECT_EQ(Util::vocab_next(), before);
  // Without a map it is an ordinary name.
  EXPECT_EQ(read2("***NORMALIZING-CONSTANT-Z*** 1\n").z_slot, -1);
}

TEST_F(ModelFiles, KernelMapNameOutsideTheMapIsRejected) {
  FakeSection sec{2, 1, {}, {}};
  const std::string head = "***KERNELMAP*** 2\nsection line\n";
  struct Case {
    const char* lines;
    const char* msg;
  } cases[] = {
      // Lines read by the section reader are not counted.
      {"1 1\n2 0.5\n",
       "feature 2 on line 3 is not a dimension of the kernel map (it has 2 dimensions)"},
      {"-2 0.5\n",
       "feature -2 on line 2 is not a dimension of the kernel map (it has 2 dimensions)"},
      {"1099511627776 0.5\n",
       "feature 1099511627776 on line 2 is not a dimension of the kernel map (it has 2 "
       "dimensions)"},
      {"f 0.5\n", "int_of_string"},
      {"1 1\n\n", "malformed feature/value pair on line 3"},
  };
  // With 2 dimensions the valid numbers are -1, 0 and 1, and both readers must agree on that.
  // 1099511627776 is 2 to the 40th, whose low 32 bits are all zero: narrowed before the check, it
  // would pass as dimension 0.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { read2(head + c.lines, sec.reader()); }), c.msg) << c.lines;
    EXPECT_EQ(failure_of([&] { readK(head + c.lines, sec.reader()); }), c.msg) << c.lines;
  }
}

// ---- one weight per class: reader ----

TEST_F(ModelFiles, ClassReaderGrowthRules) {
  // The first line, id 0, creates 2 * (0 + 4) rows of its width.
  Model m = readK("**BIAS**\t0.0 1.5 -2\n");
  ASSERT_TRUE(m.weights.is_mat);
  const auto& rows = m.weights.mat;
  // The first line also sets the width: it has three numbers, so the rows that no line names get
  // three zeros.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], (std::vector<double>{0.0, 1.5, -2.0}));
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(rows[i], std::vector<double>(3, 0.0));

  // A line with only a name creates rows and stores nothing; a longer line
  // later lengthens its row.
  Model n = readK("a\na 1 2\n**BIAS** 7\n");
  // The name-only line sets the width to 0. "a 1 2" then lengthens only its own row, so row 2
  // stays empty.
  ASSERT_EQ(n.weights.mat.size(), 10u);  // id 1: 2 * (1 + 4)
  EXPECT_EQ(n.weights.mat[1], (std::vector<double>{1, 2}));
  EXPECT_EQ(n.weights.mat[0], (std::vector<double>{7}));
  EXPECT_TRUE(n.weights.mat[2].empty());

  // A shorter line for an existing row overwrites its first entries only.
  Model s = readK("a 1 2 3\na 9\n");
  EXPECT_EQ(s.weights.mat[1], (std::vector<double>{9, 2, 3}));
}

TEST_F(ModelFiles, ReaderMessagesNameTheLine) {
  struct Case {
    // Selects the reader for the case. Default arguments do not apply through a function pointer,
    // so the loop passes no_kmreader itself.
    Model (*read)(const std::string&, const Data::KernelMapReader&);
    const char* text;
    const char* msg;
  } cases[] = {
      {read2, "**BIAS** 0.5\n\n", "malformed feature/value pair on line 2"},
      {read2, "a 1\n \t \n", "malformed feature/value pair on line 2"},
      {read2, "a 1\nb 2\nc 1 2\n", "malformed feature/value pair on line 3"},
      {read2, "a\n", "malformed feature/value pair on line 1"},
      {read2, "a 1\nb x1\n",
       "error: \"float_of_string\" occured on line 2 when trying to parse \"x1\" as a float"},
      {read2, "a 1\n# 1\n", "feature name # on line 2 is not allowed"},
      {readK, "a 1 2\n\n", "malformed feature/value pair on line 2"},
      {readK, "a 1 2\nb 1 nanx\n",
       "error: \"float_of_string\" occured on line 2 when trying to parse \"nanx\" as a float"},
      {readK, "# 1\n", "feature name # on line 1 is not allowed"},
      {read2, "a 1\nb nan\n", "weight nan on line 2 is not a finite number"},
      {read2, "a -3e38\nb -4e38\n", "weight -4e38 on line 2 is too large for single precision"},
      {readK, "a 1 2\nb 1 -inf 2\n", "weight -inf on line 2 is not a finite number"},
      {readK, "a 1e308 1e309\n", "weight 1e309 on line 1 is not a finite number"},
  };
  // The two readers differ in their limits. The vector stores floats, so -3e38 fits and -4e38 does
  // not; rows store doubles, so 1e308 fits and 1e309 does not. A name without a number is
  // malformed only in the two-class form, where a line must have exactly two tokens. An empty line
  // is malformed in both, whereas the data loader skips it.
  for (const auto& c : cases)
    EXPECT_EQ(failure_of([&] { c.read(c.text, no_kmreader); }), c.msg)
        << (c.read == read2 ? "two-class: " : "multiclass: ") << c.text;
}

TEST_F(ModelFiles, NamedLabelsLineBindsClassIds) {
  Model m = readK("***NAMEDLABELSIDS***\tpos\tneg  mid\n**BIAS** 0 1 2\n");
  EXPECT_EQ(Data::max_class_id(), 2);
  // Ids follow the position in the list, and tabs and blanks separate names alike: pos is 0, neg 1
  // and mid 2.
  EXPECT_EQ(Data::class_of_name().at("pos"), 0);
  EXPECT_EQ(Data::class_of_name().at("mid"), 2);
  EXPECT_EQ(Data::name_of_class().at(1), "neg");
  EXPECT_EQ(m.weights.mat[0], (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(Util::vocab_next(), 1);  // class names are not features

  // A new class name in the data continues after the names read.
  EXPECT_EQ(Data::read_multiclass(true, 1, "other").cls, 3);

  readK("***NAMEDLABELSIDS***\n");
  // An empty list gives the highest id -1, which stands for no classes. The four names still in
  // the table are pos, neg, mid and other.
  EXPECT_EQ(Data::max_class_id(), -1);
  EXPECT_EQ(Data::class_of_name().size(), 4u);  // the tables are not emptied
}

// ---- one weight per class: writer ----

DataSet shape(int F, int K) { return testsupport::implicit_set({}, {.features = F, .classes = K}); }

TEST_F(ModelFiles, MatrixWriterWritesDifferencesToClassZero) {
  Util::get_vocab("same");
  Util::get_vocab("diff");
  Util::get_vocab("tiny");
  // F = 4, K = 3, class-major: w[c * 4 + f].
  FloatVec w = {0.5f, 0.7f, 1.0f, 0.0f,      // class 0
                1.5f, 0.7f, 0.0f, 5e-11f,    // class 1
                0.5f, 0.7f, 3.0f, -5e-11f};  // class 2
  CaptureStdout cap;
  // Each row has class 0 subtracted, so its first column is 0. For diff, the weights 1, 0 and 3
  // become 0, -1 and 2. same has equal weights and tiny differs by only 5e-11, so neither gets a
  // row.
  Data::printMatrixVocab(shape(4, 3), w, false);
  std::string diffs = cap.unflushed();  // every feature is flushed
  EXPECT_EQ(diffs,
            "**BIAS**\t0.00000000000000000000 1.00000000000000000000 0.00000000000000000000\n"
            "diff\t0.00000000000000000000 -1.00000000000000000000 2.00000000000000000000\n");
  // With true the weights themselves are written, but rows are still chosen by their differences:
  // same is left out although its weights are 0.7.
  Data::printMatrixVocab(shape(4, 3), w, true);
  EXPECT_EQ(cap.text(),
            diffs +
                "**BIAS**\t0.50000000000000000000 1.50000000000000000000 0.50000000000000000000\n"
                "diff\t1.00000000000000000000 0.00000000000000000000 3.00000000000000000000\n");
}

TEST_F(ModelFiles, MatrixWriterWithOneClassWritesNothing) {
  Util::get_vocab("a");
  CaptureStdout cap;
  // The only class is compared with itself, so the differences are 0 and even weights of 1 and 2
  // give no row.
  Data::printMatrixVocab(shape(2, 1), FloatVec{1, 2}, false);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(ModelFiles, MatrixWriterRefusesBadCallsBeforeWriting) {
  Util::get_vocab("a");
  CaptureStdout cap;
  // Three features and two classes need 3 * 2 = 6 weights; the size is checked before anything is
  // indexed by it.
  EXPECT_EQ(failure_of([&] {
              Data::printMatrixVocab(shape(3, 2), FloatVec{0, 0, 0, 1, 1}, false);
            }),
            "printMatrixVocab: 5 weights for 3 features and 2 classes");
  // Feature 2 has no name and a row to write.
  EXPECT_EQ(failure_of([&] {
              Data::printMatrixVocab(shape(3, 2), FloatVec{0, 0, 0, 1, 1, 1}, false);
            }),
            "printMatrixVocab: feature id 2 has no name");
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(failure_of([&] {
              // rfind with position 0 matches only at the start, so the wording after this prefix
              // is left open.
              Data::printMatrixVocab(shape(2, 2), FloatVec{0, inf, 1, -inf}, false);
            }).rfind("2 of 4 weights are NaN or infinite", 0),
            0u);
  // In the second call the bias and a had rows to write before the nameless feature 2. The empty
  // output shows that names are checked before the first row goes out.
  EXPECT_EQ(cap.text(), "");
}

TEST_F(ModelFiles, MatrixRoundTripGivesTheDifferences) {
  Util::get_vocab("u");
  Util::get_vocab("v");
  // Class 1 minus class 0 gives 0.5 for the bias, 2 for u and 0 for v.
  FloatVec w = {0.25f, -1.0f, 4.0f, 0.75f, 1.0f, 4.0f};  // F = 3, K = 2
  CaptureStdout cap;
  Data::printNames();
  Data::printMatrixVocab(shape(3, 2), w, false);
  std::string text = cap.text();
  // After the reset the names can only come from the text, so the rows are matched by name and not
  // by leftover ids.
  Util::reset_vocab(0);
  Model m = readK(text);
  const auto& rows = m.weights.mat;
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<double>{0.0, 0.5}));
  // v is new to the vocabulary here and gets id 2, after u. Its row exists because the bias line
  // already created eight rows of width two.
  EXPECT_EQ(rows[Util::get_vocab("v")], (std::vector<double>{0.0, 0.0}));  // v was not written
  EXPECT_EQ(rows[Util::get_vocab("u")], (std::vector<double>{0.0, 2.0}));
  EXPECT_EQ(Data::max_class_id(), 0);  // the names line of the default tables
}

// ---- named classes ----

TEST_F(ModelFiles, NamesLineMarksGapsAsUnknown) {
  Data::class_of_name()["first"] = 0;
  Data::class_of_name()["third"] = 2;
  Data::name_of_class()[0] = "first";
  Data::name_of_class()[2] = "third";
  // The names line covers the ids 0 to max_class_id, so the limit must be raised along with the
  // tables. Id 1 has no name, and the placeholder keeps its position: without it, third would read
  // back as class 1.
  Data::max_class_id() = 2;
  CaptureStdout cap;
  Data::printNames();
  EXPECT_EQ(cap.text(), "***NAMEDLABELSIDS***\tfirst\t***UNKNOWNCLASS***\tthird\n");
}

TEST_F(ModelFiles, NamesLineRoundTripAndShorterSecondList) {
  readK("***NAMEDLABELSIDS***\ta\tb\tc\n");
  {
    CaptureStdout cap;
    Data::printNames();
    // Names are written in id order, separated by tabs, so reading the line again binds the same
    // ids.
    EXPECT_EQ(cap.text(), "***NAMEDLABELSIDS***\ta\tb\tc\n");
  }
  // A second, shorter list leaves the third name bound past the last class,
  // and rebinds id 0: only the ids 0 .. max_class_id are written.
  readK("***NAMEDLABELSIDS***\tz\n");
  CaptureStdout cap;
  Data::printNames();
  EXPECT_EQ(cap.text(), "***NAMEDLABELSIDS***\tz\n");
}

}  // namespace
