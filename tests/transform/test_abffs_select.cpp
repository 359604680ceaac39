// The selection driver: its lines, the greedy additions, whittling, initial
// weights, and the weights it returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "test_abffs_fixture.hpp"
#include "util/fastdot.hpp"
#include "util/util_vocab.hpp"

using namespace abffs_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(AbffsSelect, PerfectlyClassifiedSetProposesNothing) {
  const std::vector<Ex> ex = {{0, {1}}, {0, {2}}, {0, {1, 2}}};
  DataSet d = set_of(ex, 3, 2);
  Selected r = select(d, labels_of(ex), 5);
  ASSERT_EQ(r.w.size(), 6u);
  // Only the class biases were trained; the rest is zero.
  for (size_t i : {1, 2, 4, 5}) EXPECT_EQ(r.w[i], 0.0f);
  EXPECT_GT(r.w[0], r.w[3]);
  char beta0[64];
  std::snprintf(beta0, sizeof beta0, "%g", -(1.0 / 2) * Fastdot::c_mult_dense_dense(r.w, r.w));
  EXPECT_EQ(r.err, std::string("szProposed=0\nbeta0 = ") + beta0 +
                       "\n--> bestBeta = None\n0 added (total=1)\n");
}

// Three classes, 0 the largest; every class-1 example carries "sep", which
// no other example has.
std::vector<Ex> separable() {
  const int32_t sep = Util::get_vocab("sep"), a = Util::get_vocab("noiseA"),
                b = Util::get_vocab("noiseB");
  return {{0, {a}}, {1, {sep, a}}, {0, {b}},    {2, {a}}, {0, {a}},   {1, {b, sep}},
          {0, {b}}, {1, {sep, a}}, {0, {a, b}}, {2, {b}}, {1, {sep}}, {0, {b}}};
}

TEST(AbffsSelect, SeparatingFeatureComesFirstAndIsTrainedNext) {
  const std::vector<Ex> ex = separable();
  const int32_t sep = Util::get_vocab("sep");
  const int F = Util::vocab_next() + 1;
  DataSet d = set_of(ex, F, 3);
  Selected r = select(d, labels_of(ex), 5);
  auto l = lines_of(r.err);
  ASSERT_GE(l.size(), 8u) << r.err;
  // sep, noiseA, noiseB for classes 1 and 0; noiseA, noiseB for class 2.
  EXPECT_EQ(l[0], "szProposed=8.");
  EXPECT_TRUE(starts(l[1], "beta0 = "));
  EXPECT_TRUE(starts(l[2], "Adding (y=1,g=sep), betaG=")) << l[2];
  EXPECT_TRUE(l[2].ends_with(", removing 4 errors")) << l[2];
  // Rejections compare against the last added candidate's score.
  const std::string last =
      l[3].substr(l[3].find("betaG=") + 6, l[3].find(", removing") - l[3].find("betaG=") - 6);
  EXPECT_TRUE(l[4].ends_with(" < beta0=" + last)) << l[4];
  EXPECT_EQ(l[5], "2 added (total=3)");
  EXPECT_EQ(l.back(), "0 added (total=3)");
  // Without dev data every iteration ties on dev: the last one's weights
  // come back, and they hold the weight trained for sep.
  EXPECT_GT(r.w[F + sep], 0.0f);
  EXPECT_LT(r.w[sep], 0.0f);
}

TEST(AbffsSelect, NoKeptIterationReturnsTheLastWeights) {
  // Dev examples that weigh nothing make every dev error 0/0.
  const std::vector<Ex> ex = separable();
  DataSet d = set_of(ex, Util::vocab_next() + 1, 3);
  DataSet dev = set_of({ex[0], ex[1]}, d.num_features, 3);
  dev.weight = {0.0f, 0.0f};
  const Bfgs::Labels devY = labels_of({ex[0], ex[1]});
  Selected nan_dev = select(d, labels_of(ex), 5, std::nullopt, &dev, &devY);
  Selected no_dev = select(d, labels_of(ex), 5);
  EXPECT_EQ(nan_dev.err, no_dev.err);
  EXPECT_EQ(nan_dev.w, no_dev.w);
  EXPECT_NE(nan_dev.w, FloatVec(nan_dev.w.size(), 0.0f));
}

TEST(AbffsSelect, BatchOfZeroStopsAfterOneAdditionWithBothEndLines) {
  // Class 2 has no example; every error is a class-1 example with sep.
  const int32_t sep = Util::get_vocab("sep"), a = Util::get_vocab("noiseA");
  const std::vector<Ex> ex = {{0, {a}}, {1, {sep}}, {0, {a}}, {1, {sep, a}}, {0, {}}};
  DataSet d = set_of(ex, Util::vocab_next() + 1, 3);
  Selected r = select(d, labels_of(ex), 0);
  auto l = lines_of(r.err);
  ASSERT_GE(l.size(), 6u) << r.err;
  EXPECT_TRUE(starts(l[2], "Adding (y=1,g=sep)")) << r.err;
  EXPECT_TRUE(l[2].ends_with("removing 2 errors")) << r.err;
  EXPECT_EQ(l[3], "--> |erroneous| = 0");
  EXPECT_EQ(l[4], "--> numAdded >= _S");
  EXPECT_EQ(l[5], "1 added (total=2)");
}

TEST(AbffsSelect, RejectedBestCandidateEndsTheSelection) {
  // Two classes that share every feature: no candidate beats beta0.
  const std::vector<Ex> ex = {{0, {1}}, {1, {1}}, {0, {1}}, {1, {1}}, {0, {1}}};
  DataSet d = set_of(ex, 2, 2);
  auto l = lines_of(select(d, labels_of(ex), 5).err);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "szProposed=2.");
  EXPECT_TRUE(starts(l[2], "--> betaG=")) << l[2];
  EXPECT_NE(l[2].find(" < beta0=" + l[1].substr(8)), std::string::npos) << l[2];
  EXPECT_EQ(l[3], "0 added (total=1)");
}

TEST(AbffsSelect, WhittlingStartsAboveTenThousandProposals) {
  // Features 1..5000 occur once in the class-1 errors; 1..10 also in five
  // class-0 examples. Each feature gives (1,f) and (0,f): 10000 proposals, and
  // one more for (2,1).
  std::vector<Ex> ex;
  for (int e = 0; e < 50; ++e) {
    Ex x{1, {}};
    for (int k = 0; k < 100; ++k) x.ids.push_back(1 + e * 100 + k);
    ex.push_back(x);
  }
  for (int e = 0; e < 5; ++e) ex.push_back({0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  DataSet d = set_of(ex, 5001, 3);
  Abffs::FeatureExamples fe(d.ids);
  Abffs::Table2<int32_t> t;
  int32_t k = 0;
  for (int f = 1; f <= 5000; ++f) {
    t.add(1, f, k++);
    t.add(0, f, k++);
  }
  {
    testsupport::CaptureStderr cap;
    EXPECT_EQ(Abffs::find_max_prop_count(t, fe), 10000);
    EXPECT_EQ(cap.text(), "");
  }
  t.add(2, 1, k++);
  testsupport::CaptureStderr cap;
  EXPECT_EQ(Abffs::find_max_prop_count(t, fe), 21);
  EXPECT_EQ(cap.text(), "Whittled down to 21 features...\n");
  // Renumbered 0.. in table order: (1,1) (0,1) .. (1,10) (0,10), then (2,1).
  std::vector<int32_t> seen;
  t.each([&](int32_t c, int32_t f, int32_t i) {
    EXPECT_LE(f, 10);
    EXPECT_EQ(i, static_cast<int32_t>(seen.size()));
    seen.push_back(c * 100 + f);
  });
  EXPECT_EQ(seen.size(), 21u);
  EXPECT_EQ(seen[0], 101);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen.back(), 201);
}

TEST(AbffsSelect, InitRowsWithWeightBecomeActiveOthersStayOut) {
  const int32_t sep = Util::get_vocab("sep"), a = Util::get_vocab("noiseA"),
                b = Util::get_vocab("noiseB");
  const std::vector<Ex> ex = {{0, {a}}, {1, {sep, a}}, {0, {b}}, {1, {sep}}, {0, {a, b}}};
  const int F = Util::vocab_next() + 1;
  DataSet d = set_of(ex, F, 2);
  Weights init{true, {}, std::vector<std::vector<double>>(static_cast<size_t>(F) + 3)};
  init.mat[0] = {0.5, -0.5};
  init.mat[a] = {0.0, 5e-11};  // within 1e-10 of 0: stays inactive
  init.mat[sep] = {-2.0, 2.0};
  init.mat[F + 2] = {3.0, 3.0};  // names no feature of this run
  Selected r = select(d, labels_of(ex), 5, init);
  auto l = lines_of(r.err);
  ASSERT_GE(l.size(), 4u) << r.err;
  // Bias and sep active from the start: the model is right everywhere.
  EXPECT_EQ(l[0], "szProposed=0");
  EXPECT_EQ(l[3], "0 added (total=2)");
  ASSERT_EQ(r.w.size(), static_cast<size_t>(2 * F));
  EXPECT_GT(r.w[F + sep], 0.0f);
  EXPECT_EQ(r.w[a], 0.0f);
}

TEST(AbffsSelect, CostLabelsAreRefused) {
  const double c[] = {0.0, 1.0};
  Bfgs::Labels y = Arry<Label>::init(2, [&](int64_t) { return Label::Costs(c); });
  DataSet d = set_of({{0, {1}}, {0, {1}}}, 2, 2);
  EXPECT_EQ(testsupport::failure_of([&] { select(d, y, 5); }), "lab ML");
}

}  // namespace
