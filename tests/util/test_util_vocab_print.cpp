// The vocabulary as the program uses it, the progress lines and the weight
// writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support.hpp"
#include "util/util_core.hpp"
#include "util/util_print.hpp"
#include "util/util_vocab.hpp"

using testsupport::CaptureStderr;
using testsupport::CaptureStdout;
using testsupport::failure_with_kind;

TEST(UtilVocab, IdsInOrderOfFirstSightAndReset) {
  // The vocabulary is shared by the whole program, so each test empties it first and does not
  // depend on what ran before.
  Util::reset_vocab(0);
  EXPECT_EQ(Util::vocab_next(), 1);
  EXPECT_EQ(Util::get_vocab("apple"), 1);
  EXPECT_EQ(Util::get_vocab("pear"), 2);
  EXPECT_EQ(Util::get_vocab("apple"), 1);
  EXPECT_EQ(Util::vocab_next(), 3);
  EXPECT_EQ(failure_with_kind([] { Util::get_vocab("#"); }),
            "Failure:feature name # is not allowed");
  // The refused name has used up no id.
  EXPECT_EQ(Util::vocab_next(), 3);
  EXPECT_EQ(Util::get_vocab("##"), 3);  // only "#" itself is refused
  // Id 0 belongs to the bias and has a text to show, yet vocab_name finds no stored name for it,
  // as checked below.
  EXPECT_EQ(Util::get_vocab_str(0), "**BIAS**");
  EXPECT_EQ(Util::get_vocab_str(2), "pear");
  // The next id is 3, so 4 has not been given out. An id outside the known ones gives the
  // placeholder, not a failure.
  EXPECT_EQ(Util::get_vocab_str(4), "**UNKNOWN**");
  EXPECT_EQ(Util::get_vocab_str(-1), "**UNKNOWN**");
  EXPECT_EQ(Util::vocab_name(0), nullptr);

  // Names held by string_view must not be kept by reference.
  {
    std::string tmp = "temporary";
    EXPECT_EQ(Util::get_vocab(tmp), 4);
    // The buffer is overwritten while the table lives on, so a table that kept only the view would
    // now show the wrong name.
    tmp.assign("overwritten");
  }
  EXPECT_EQ(Util::get_vocab_str(4), "temporary");

  // A reset to 3 enters the names "0", "1" and "2" under ids 1 to 3, so new names start at 4.
  Util::reset_vocab(3);
  EXPECT_EQ(Util::get_vocab("0"), 1);
  EXPECT_EQ(Util::get_vocab("1"), 2);
  EXPECT_EQ(Util::get_vocab("2"), 3);
  EXPECT_EQ(Util::vocab_next(), 4);
  EXPECT_EQ(Util::get_vocab_str(0), "**BIAS**");
  EXPECT_EQ(Util::get_vocab_str(4), "**UNKNOWN**");  // "temporary" is gone
  // This name had id 1 before the reset and now counts as new.
  EXPECT_EQ(Util::get_vocab("apple"), 4);
  EXPECT_EQ(Util::get_vocab_str(3), "2");

  // Many names: ids stay dense and names stay attached through rehashing.
  Util::reset_vocab(0);
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(Util::get_vocab("f" + std::to_string(i)), i + 1);
  EXPECT_EQ(Util::get_vocab_str(1), "f0");
  EXPECT_EQ(Util::get_vocab_str(50000), "f49999");
  Util::reset_vocab(0);
}

TEST(UtilProgress, PrintIterAndPrintDW) {
  struct Case {
    int64_t it, maxit;
    const char* expect;
  };
  // The number is padded on the right to the width of maxit, sign included: 100 gives three
  // places, so 7 is followed by two blanks, and -10 gives three as well. A number wider than maxit
  // is printed in full, as 10 is with 9.
  const Case cases[] = {
      {7, 100, "it 7  "},   {42, 100, "it 42 "}, {100, 100, "it 100"}, {10, 9, "it 10"},
      {3, 1000, "it 3   "}, {0, 0, "it 0"},      {-1, 10, "it -1"},    {5, -10, "it 5  "},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the output of earlier ones out of the comparison.
    CaptureStderr err;
    Util::printIter(c.it, c.maxit);
    EXPECT_EQ(err.text(), c.expect) << c.it << " " << c.maxit;
  }
  struct DW {
    double dw;
    const char* expect;
  };
  // Three digits follow the point. -12345 lies exactly halfway between two such values and goes to
  // the even digit, hence 1.234 and not 1.235.
  const DW dws[] = {{0.001234567, " dw 1.235e-03"},
                    {0.0, " dw 0.000e+00"},
                    {-12345.0, " dw -1.234e+04"},
                    {std::numeric_limits<double>::infinity(), " dw inf"},
                    {std::numeric_limits<double>::quiet_NaN(), " dw nan"}};
  for (const auto& c : dws) {
    CaptureStderr err;
    Util::printDW(c.dw);
    EXPECT_EQ(err.text(), c.expect);
  }
}

TEST(UtilProgress, PrintInfoCallsAndFormat) {
  using W = FloatVec;
  using S = FloatVec;
  using L = Arry<int>;
  // The first weight tells the callbacks which data set they were handed: 1 is train, 2 is dev and
  // 3 is test.
  const W trw{1.0f}, dvw{2.0f}, tsw{3.0f};
  const S scores;
  const L labels;
  std::vector<std::string> calls;
  auto which = [&](const W& w) {
    return w.empty() ? "?" : w[0] == 1.0f ? "train" : w[0] == 2.0f ? "dev" : "test";
  };
  Util::EvalFn<W, S, L> pp = [&](const W& w, const S&, const L&) {
    calls.push_back(std::string("pp ") + which(w));
    return w[0] == 1.0f ? -0.25 : w[0] == 2.0f ? -1.5 : -123456.0;
  };
  Util::EvalFn<W, S, L> er = [&](const W& w, const S&, const L&) {
    calls.push_back(std::string("err ") + which(w));
    return w[0] == 1.0f ? 0.123456 : w[0] == 2.0f ? 0.5 : 1.0 / 3.0;
  };
  struct Case {
    bool quiet, dev, test;
    const char* out;
    std::vector<std::string> calls;
  };
  // The first three calls happen even when quiet, because their values are returned. The train
  // error is computed only for printing, and the dev and test pp only if their flag is set. The
  // dev and test errors are not computed again for the line, so each appears once. Every pp is
  // printed with its sign turned, -0.25 as 2.50000e-01.
  const Case cases[] = {
      {true, true, true, "", {"pp train", "err dev", "err test"}},
      {true, false, false, "", {"pp train", "err dev", "err test"}},
      {false,
       false,
       false,
       " pp 2.50000e-01 er 0.12346",
       {"pp train", "err dev", "err test", "err train"}},
      {false,
       true,
       false,
       " pp 2.50000e-01 er 0.12346 dpp 1.50000e+00 der 0.50000",
       {"pp train", "err dev", "err test", "err train", "pp dev"}},
      {false,
       false,
       true,
       " pp 2.50000e-01 er 0.12346 tpp 1.23456e+05 ter 0.33333",
       {"pp train", "err dev", "err test", "err train", "pp test"}},
      {false,
       true,
       true,
       " pp 2.50000e-01 er 0.12346 dpp 1.50000e+00 der 0.50000 tpp 1.23456e+05 ter 0.33333",
       {"pp train", "err dev", "err test", "err train", "pp dev", "pp test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.quiet << c.dev << c.test);
    // The callbacks append to one list, so it must be emptied before each case.
    calls.clear();
    CaptureStderr err;
    Util::InfoResult r =
        Util::print_info(c.quiet, pp, er, {trw, scores, labels}, {dvw, scores, labels, c.dev},
                         {tsw, scores, labels, c.test});
    EXPECT_EQ(err.text(), c.out);
    EXPECT_EQ(calls, c.calls);
    // The train value comes back as returned, not negated.
    EXPECT_EQ(r.pp, -0.25);
    // Both errors come back in every case, also when quiet or when their flag is off.
    EXPECT_EQ(r.dev_err, 0.5);
    EXPECT_EQ(r.test_err, 1.0 / 3.0);
  }
}

TEST(UtilWeights, PrintVectorVocabBa) {
  Util::reset_vocab(0);
  // The names get ids 1 to 5, and a weight belongs to the id equal to its index, with the bias at
  // 0.
  for (const char* n : {"a", "b", "c", "d", "e"}) Util::get_vocab(n);
  const float qnan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> w;
    std::string out;
  };
  // In the last case "a" at 9e-11 and "e" at -9e-11 are too small to be written, and "c" and "d"
  // are zero. That leaves the bias and "b".
  const Case cases[] = {
      {"empty", {}, ""},
      {"bias only", {0.5f}, "**BIAS** 0.50000000000000000000\n"},
      {"tiny bias dropped", {-9e-11f}, ""},
      {"thresholds",
       {-2.0f, 9e-11f, 1e-10f, 0.0f, 0.0f, -9e-11f, 7.0f},
       "**BIAS** -2.00000000000000000000\n"
       "b 0.00000000010000000134\n"},  // the float32 nearest 1e-10 is above it; id 6 has no name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout out;
    Util::printVectorVocab_ba(c.w);
    EXPECT_EQ(out.text(), c.out);
  }
  // A non-finite weight anywhere, named or not, writes nothing at all.
  for (const auto& w : {std::vector<float>{0.5f, qnan, inf, 1.0f},
                        std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, -inf}}) {
    CaptureStdout out;
    const std::string f = testsupport::failure_of([&] { Util::printVectorVocab_ba(w); });
    EXPECT_EQ(out.text(), "");
    // The expected count is taken from the weights themselves: 2 of 4 in the first vector, and 1
    // of 7 in the second, where the infinity sits at index 6, which has no name.
    const std::string count = std::to_string(
        std::count_if(w.begin(), w.end(), [](float x) { return !std::isfinite(x); }));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(
        f.rfind(count + " of " + std::to_string(w.size()) + " weights are NaN or infinite", 0), 0u)
        << f;
    EXPECT_NE(f.find(" weights are NaN or infinite, so no model is written; "), std::string::npos)
        << f;
  }
  // The double variant writes every non-zero value, NaN included.
  {
    CaptureStdout out;
    // 1e-300 is not zero and gets its line, though twenty decimals show only zeros. The zeros at 0
    // and 2 are left out, the negative one too. NaN is padded to ten places like a number.
    const std::vector<double> w = {-0.0, 1e-300, 0.0, std::nan("")};
    Util::printVectorVocab(w);
    EXPECT_EQ(out.text(), "a 0.00000000000000000000\nc        nan\n");
  }
  // Many lines (past any output block) with values whose twenty-first digit
  // is a tie or that need all their digits: the same text as printf.
  {
    // Starting from an empty table gives "n1" id 1, so that names and weight indexes line up.
    Util::reset_vocab(0);
    std::vector<float> w(1, 1.0f);
    std::string want = "**BIAS** 1.00000000000000000000\n";
    char buf[128];
    for (int i = 1; i < 6000; ++i) {
      Util::get_vocab("n" + std::to_string(i));
      // An odd multiple of 21, such as 21 itself, is divided by 2^21 and so has exactly 21
      // decimals, the last a 5: a tie at twenty. The other two branches give negative fractions
      // that do not end early and large values up to about 1.8e11.
      const float v = i % 3 == 0 ? std::ldexp(static_cast<float>(i), -21 - i % 7)
                                 : (i % 3 == 1 ? -1.0f / static_cast<float>(i)
                                               : 3.0e7f * static_cast<float>(i));
      w.push_back(v);
      // A float widens to double without loss, so printf works from the exact weight.
      std::snprintf(buf, sizeof buf, "n%d %10.20f\n", i, static_cast<double>(v));
      want += buf;
    }
    CaptureStdout out;
    Util::printVectorVocab_ba(w);
    EXPECT_EQ(out.text(), want);
  }
  Util::reset_vocab(0);
}
