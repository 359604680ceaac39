// Separator splitting, the label parsers and named classes, and the data-set
// accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "support.hpp"
#include "util/util_core.hpp"

using testsupport::failure_of;
using testsupport::failure_with_kind;

namespace {

using Pieces = std::vector<std::string>;

// Copies the views into owning strings so that EXPECT_EQ can compare and print them. The views
// point into the text that was split, so this has to run while that text is still alive.
Pieces pieces(const std::vector<std::string_view>& v) { return Pieces(v.begin(), v.end()); }

// Copies the costs into a plain vector for comparison with ==. Infinite costs compare equal this
// way but a NaN would not, which is why the NaN labels below are checked through multilabel2class
// instead.
std::vector<double> costs_of(const Label& l) {
  return std::vector<double>(l.costs.begin(), l.costs.end());
}

const double inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(DataSplit, BlankRuns) {
  struct Case {
    std::string text;
    Pieces expect;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a", {"a"}},
      {" a\tb  ", {"a", "b"}},
      {"a  \t b", {"a", "b"}},
      {"\t\t1 f:2 g", {"1", "f:2", "g"}},
      {"a\nb", {"a\nb"}},  // only blanks and tabs separate
  };
  // Starts with a leftover piece because the first case expects no pieces at all: split_blank has
  // to replace the vector's contents, not append to them.
  std::vector<std::string_view> out = {"stale"};
  for (const auto& c : cases) {
    Data::split_blank(c.text, out);
    EXPECT_EQ(pieces(out), c.expect) << "[" << c.text << "]";
  }
}

// Lines across the sixteen-byte blocks and their tails, pieces against a
// byte-by-byte split.
TEST(DataSplit, BlankRunsOfEveryLength) {
  // The fixed seed makes every run produce the same texts, so the index printed on a failure is
  // enough to find the text again.
  std::mt19937 g(3);
  const char alphabet[] = {'a', 'b', ' ', '\t', '\n', '\0', ' ', 'x'};
  std::vector<std::string_view> out;
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 69, that is up to four full blocks of sixteen bytes and a tail of
    // five.
    std::string text(g() % 70, ' ');
    // Only the first kinds entries of the alphabet are used. With 2 the text holds just a and b
    // and is one token; 3 adds the blank, 4 the tab, 5 the newline and 6 the NUL byte. The last
    // two have to stay inside a piece.
    const unsigned kinds = 2 + g() % 7;  // sometimes one long token
    for (char& c : text) c = alphabet[g() % kinds];
    Pieces want;
    std::string piece;
    // The added blank closes the last piece. Without it a text such as "ab" would end with "ab"
    // still in piece and want empty.
    for (char c : text + " ") {
      if (c != ' ' && c != '\t') {
        piece += c;
      } else if (!piece.empty()) {
        want.push_back(piece);
        piece.clear();
      }
    }
    Data::split_blank(text, out);
    ASSERT_EQ(pieces(out), want) << i;
  }
}

TEST(DataSplit, OneCharacterSeparators) {
  struct Case {
    std::string text;
    char sep;
    Pieces expect;
  };
  // Unlike split_blank, empty pieces between two matches are kept. For ",," the first comma is
  // skipped, the second closes an empty piece and the end adds nothing, so one empty piece
  // remains. The range and cost tests rely on the same edge cases.
  const Case cases[] = {
      {"", ',', {}},
      {",", ',', {}},
      {",a", ',', {"a"}},       // a match at the start is skipped
      {",,a", ',', {"", "a"}},  // only the first one
      {"a,", ',', {"a"}},       // a match at the end adds no piece
      {"a,,", ',', {"a", ""}},
      {",,", ',', {""}},
      {"a,,b", ',', {"a", "", "b"}},
      {"1-5,7", ',', {"1-5", "7"}},
      {"1-end", '-', {"1", "end"}},
      {"1::2", ':', {"1", "", "2"}},
      {"poly:2:100", ':', {"poly", "2", "100"}},
  };
  std::vector<std::string_view> out;
  for (const auto& c : cases) {
    Data::split_char(c.text, c.sep, out);
    EXPECT_EQ(pieces(out), c.expect) << "[" << c.text << "]";
  }
}

TEST(DataSplit, ClassGroupsAndTrailingHashes) {
  struct Case {
    std::string text;
    Pieces expect;
  };
  // A separator is a single hash with blanks or tabs on both sides, and it uses those blanks up.
  // In " # # a" the first separator takes the blank before the second hash, which therefore stays
  // as text: "# a". In "a # # # b" the middle hash is left as a piece for the same reason, and the
  // third separates again.
  const Case groups[] = {
      {"", {}},
      {"a", {"a"}},
      {"a # b", {"a", "b"}},
      {"a\t#\t\tb # c", {"a", "b", "c"}},
      {"a  #  b", {"a", "b"}},
      {" # a", {"a"}},
      {" # # a", {"# a"}},
      {"a # ", {"a"}},
      {"a #b", {"a #b"}},
      {"a# b", {"a# b"}},
      {"a ## b", {"a ## b"}},
      {"a # # b", {"a", "# b"}},
      {"a # # # b", {"a", "#", "b"}},
      {"#", {"#"}},
  };
  std::vector<std::string_view> out;
  for (const auto& c : groups) {
    Data::split_class_sep(c.text, out);
    EXPECT_EQ(pieces(out), c.expect) << "[" << c.text << "]";
  }

  struct Strip {
    std::string text, expect;
  };
  // Trailing blanks go first, then one run of hashes, then the blanks before it. In "a b # #" the
  // last hash and its blank are removed and the earlier hash stays, because the blank between them
  // ends the run.
  const Strip strips[] = {
      {"", ""},
      {"a", "a"},
      {"a#", "a"},
      {"a ##  ", "a"},
      {"###", ""},
      {" \t# ", ""},
      {"a\t#\t", "a"},
      {"a b # #", "a b #"},
      {"a # b", "a # b"},
      {"a #b", "a #b"},
      {"f:1 # g:2 #", "f:1 # g:2"},
      {"x  ", "x"},
  };
  for (const auto& c : strips)
    EXPECT_EQ(Data::strip_trailing_hashes(c.text), c.expect) << "[" << c.text << "]";

  // The marker is found anywhere in the line, even inside a longer word, but only complete: two
  // dollar signs or a missing last letter do not match.
  EXPECT_TRUE(Data::is_ood("1 a $$$OUTOFDOMAIN b"));
  EXPECT_TRUE(Data::is_ood("$$$OUTOFDOMAIN"));
  EXPECT_TRUE(Data::is_ood("x$$$OUTOFDOMAINy"));
  EXPECT_FALSE(Data::is_ood("1 $$OUTOFDOMAIN"));
  EXPECT_FALSE(Data::is_ood("1 $$$OUTOFDOMAI"));
  EXPECT_FALSE(Data::is_ood(""));
}

TEST(DataLabels, BinaryAndBinomial) {
  struct Case {
    const char* tok;
    int binary;
    double binomial;
  };
  // The binary class is 1 from 0.5 upwards, with 0.5 itself included. The binomial value is
  // clamped to the range 0 to 1, so 7 gives 1.0 and -3 gives 0.0. Number syntax allows underscores
  // and hexadecimal: "1_0" reads as 10.
  const Case cases[] = {
      {"0.49", 0, 0.49}, {"-3", 0, 0.0},    {"0.5", 1, 0.5},  {"7", 1, 1.0},
      {"1_0", 1, 1.0},   {"-0.2", 0, 0.0},  {"1.5", 1, 1.0},  {"0.25", 0, 0.25},
      {"0x0", 0, 0.0},   {"1e300", 1, 1.0}, {"1e-1", 0, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tok);
    EXPECT_EQ(Data::read_binary_class(1, c.tok), c.binary);
    EXPECT_EQ(Data::read_binomial_class(1, c.tok), c.binomial);
  }
  // Labels that are not finite numbers are refused.
  for (const char* tok : {"nan", "inf", "-inf", "1e400", "-NaN"}) {
    SCOPED_TRACE(tok);
    // The message repeats the token as written, so "-NaN" keeps its capitals and "1e400", which
    // overflows a double, is not shown as inf. The line numbers 3 and 4 differ to show that the
    // argument is passed on.
    EXPECT_EQ(failure_of([&] { Data::read_binary_class(3, tok); }),
              std::string("binary class number ") + tok + " on line 3 is not a finite number");
    EXPECT_EQ(failure_of([&] { Data::read_binomial_class(4, tok); }),
              std::string("binomial class value ") + tok + " on line 4 is not a finite number");
  }

  // A token that is no number at all fails with another message than a number that is not finite.
  // failure_with_kind puts the kind of exception in front, where failure_of gives the message
  // alone.
  EXPECT_EQ(failure_with_kind([] { Data::read_binary_class(5, "a"); }),
            "Failure:error: \"float_of_string\" occured on line 5 when trying to parse \"a\" as a "
            "float for binary "
            "class number");
  EXPECT_EQ(failure_with_kind([] { Data::read_binomial_class(12, "0.5x"); }),
            "Failure:error: \"float_of_string\" occured on line 12 when trying to parse \"0.5x\" "
            "as a float for "
            "binomial class value");
  EXPECT_EQ(failure_with_kind([] { Data::read_binomial_class(1, ""); }),
            "Failure:error: \"float_of_string\" occured on line 1 when trying to parse \"\" as a "
            "float for "
            "binomial class value");
}

TEST(DataLabels, MulticlassNumbers) {
  // The class tables and max_class_id are shared by the whole program, so the test clears them
  // before it starts and again at the end, to keep its highest class of 17 out of later tests.
  Data::reset_named_classes();
  // A negative number is read as class 0, so it leaves the highest class at 0 too.
  EXPECT_EQ(Data::read_multiclass(false, 1, "-4").cls, 0);
  EXPECT_EQ(Data::max_class_id(), 0);
  EXPECT_EQ(Data::read_multiclass(false, 2, "12").cls, 12);
  EXPECT_EQ(Data::max_class_id(), 12);
  // max_class_id is a high-water mark: reading 3 after 12 leaves it at 12.
  EXPECT_EQ(Data::read_multiclass(false, 3, "3").cls, 3);
  EXPECT_EQ(Data::max_class_id(), 12);
  EXPECT_EQ(Data::read_multiclass(false, 4, "0x10").cls, 16);
  EXPECT_EQ(Data::read_multiclass(false, 4, "1_7").cls, 17);
  EXPECT_FALSE(Data::read_multiclass(false, 4, "2").is_costs);
  EXPECT_EQ(Data::max_class_id(), 17);
  EXPECT_TRUE(Data::class_of_name().empty());
  // Integer syntax is narrower than that of the binary labels: a decimal point, an exponent or a
  // leading plus sign is refused, even where the value would be whole.
  for (std::string tok : {"a", "1.0", "+1", "", "1e2"}) {
    EXPECT_EQ(failure_with_kind([&] { Data::read_multiclass(false, 8, tok); }),
              "Failure:error: \"int_of_string\" occured on line 8 when trying to parse \"" + tok +
                  "\" as an int for multiclass class");
  }
  // A class number that no weight vector could hold is refused, not wrapped.
  EXPECT_NE(failure_with_kind([] { Data::read_multiclass(false, 9, "99999999999"); }),
            "no failure");
  // The refused number must not have raised the highest class on its way to the failure.
  EXPECT_EQ(Data::max_class_id(), 17);
  Data::reset_named_classes();
}

TEST(DataLabels, NamedClasses) {
  Data::reset_named_classes();
  // Names get classes from 0 in order of first appearance, and a repeated name gets its earlier
  // class back.
  EXPECT_EQ(Data::read_multiclass(true, 1, "pos").cls, 0);
  EXPECT_EQ(Data::read_multiclass(true, 2, "neg").cls, 1);
  EXPECT_EQ(Data::read_multiclass(true, 3, "pos").cls, 0);
  EXPECT_EQ(Data::max_class_id(), 1);
  EXPECT_EQ(Data::read_multiclass(true, 4, "3").cls, 2);  // a number is a name like any other
  EXPECT_EQ(Data::read_multiclass(true, 5, "#").cls, 3);
  EXPECT_EQ(Data::max_class_id(), 3);
  EXPECT_EQ(Data::class_of_name().at("neg"), 1);
  EXPECT_EQ(Data::name_of_class().at(2), "3");

  // As a model file leaves the tables: two names, then a new one gets 2.
  Data::reset_named_classes();
  // The accessors return references to the shared tables, so they can be filled directly. Both
  // directions and the highest class have to be set together to agree.
  Data::class_of_name() = {{"x", 0}, {"y", 1}};
  Data::name_of_class() = {{0, "x"}, {1, "y"}};
  Data::max_class_id() = 1;
  EXPECT_EQ(Data::read_multiclass(true, 1, "y").cls, 1);
  EXPECT_EQ(Data::read_multiclass(true, 1, "z").cls, 2);
  EXPECT_EQ(Data::max_class_id(), 2);
  EXPECT_EQ(Data::name_of_class().at(2), "z");
  // max_class_id above the names (numbered labels read earlier) is kept.
  Data::max_class_id() = 9;
  // The new class comes from the number of names, not from max_class_id: x, y and z are known, so
  // w becomes 3, where counting on from 9 would give 10.
  EXPECT_EQ(Data::read_multiclass(true, 1, "w").cls, 3);
  EXPECT_EQ(Data::max_class_id(), 9);
  Data::reset_named_classes();
}

TEST(DataLabels, CostVectors) {
  Data::reset_named_classes();
  struct Case {
    const char* tok;
    std::vector<double> costs;
    int cls;  // multilabel2class
  };
  // An x is an infinite cost. The class is the index of the lowest cost and the first one wins a
  // tie, so "2:2" gives 0 and "5:4:3:4" gives 2. An empty vector gives 0. Colons at either end
  // follow the split_char rules: ":1:0" has two costs.
  const Case cases[] = {
      {"1:0:x", {1.0, 0.0, inf}, 1},
      {"2:2", {2.0, 2.0}, 0},
      {"x:x", {inf, inf}, 0},
      {"3", {3.0}, 0},
      {"1_0:2", {10.0, 2.0}, 1},
      {":1:0", {1.0, 0.0}, 1},
      {"1:", {1.0}, 0},
      {"", {}, 0},
      {"5:4:3:4", {5, 4, 3, 4}, 2},
      {"-1:inf:x", {-1.0, inf, inf}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tok);
    Label l = Data::read_multilabel(1, c.tok);
    EXPECT_TRUE(l.is_costs);
    EXPECT_EQ(costs_of(l), c.costs);
    EXPECT_EQ(Data::multilabel2class(l), c.cls);
  }
  // A cost vector raises the highest class to its last index, here four costs and so 3.
  EXPECT_EQ(Data::max_class_id(), 3);  // from 5:4:3:4

  // NaN costs never win.
  Label n1 = Data::read_multilabel(1, "nan:1");
  // Position matters for a NaN: in first place it leaves the answer at 0 although a cost of 1
  // follows, while in "1:nan:0" it is passed over and index 2 wins.
  EXPECT_EQ(Data::multilabel2class(n1), 0);
  Label n2 = Data::read_multilabel(1, "1:nan:0");
  EXPECT_EQ(Data::multilabel2class(n2), 2);

  // Labels stay valid after later parses reuse the parser's scratch space.
  Label first = Data::read_multilabel(1, "7:8");
  // Longer than the first label, so that its two costs would be overwritten if it still pointed
  // into shared storage.
  Data::read_multilabel(1, "1:2:3:4:5:6");
  EXPECT_EQ(costs_of(first), (std::vector<double>{7.0, 8.0}));
  EXPECT_EQ(Data::max_class_id(), 5);

  // "1::2" and "::" fail on an empty piece, and a capital X is not the infinite cost. The message
  // quotes the whole token, not the piece that failed.
  for (std::string tok : {"1::2", "X:1", "1:2a", "::"}) {
    EXPECT_EQ(failure_with_kind([&] { Data::read_multilabel(9, tok); }),
              "Failure:error: \"float_of_string\" occured on line 9 when trying to parse \"" + tok +
                  "\" as multilabel array");
  }

  // Data::lab accepts class labels only, whereas multilabel2class takes both kinds and hands a
  // class label's number back unchanged.
  EXPECT_EQ(Data::lab(Label::Class(4)), 4);
  EXPECT_EQ(Data::multilabel2class(Label::Class(4)), 4);
  EXPECT_EQ(failure_with_kind([&] { Data::lab(first); }), "Failure:lab ML");
  Data::reset_named_classes();
}

TEST(DataSet, AccessorsAndConcat) {
  // The views in the sets refer to these arrays, so comparing data() pointers later shows which
  // example is which and that concat_datav did not copy the features.
  static int32_t i0[] = {1, 2}, i1[] = {3}, i2[] = {4, 5, 6}, j0[] = {7}, j1[] = {8, 9};
  static float v0[] = {0.5f, 1.5f};
  auto implicit_set = [](std::vector<IndexView> ids, int nf, int nc, FloatVec w, bool with_values) {
    DataSet d;
    d.bernoulli = !with_values;
    d.num_features = nf;
    d.num_classes = nc;
    d.ids =
        Arry<IndexView>::init(static_cast<int64_t>(ids.size()), [&](int64_t i) { return ids[i]; });
    // Each task value encodes its set and position: set a gets 70, 71, 72 and set b gets 100, 101,
    // so the order after joining can be read off.
    d.task = Arry<int32_t>::init(static_cast<int64_t>(ids.size()),
                                 [&](int64_t i) { return static_cast<int32_t>(nf * 10 + i); });
    d.weight = std::move(w);
    if (with_values)
      d.values = Arry<FloatView>::init(static_cast<int64_t>(ids.size()),
                                       [&](int64_t) { return FloatView(v0); });
    return d;
  };
  DataSet a = implicit_set({i0, i1, i2}, 7, 1, {1.0f, 2.0f, 3.0f}, true);
  DataSet b = implicit_set({j0, j1}, 10, 3, {4.0f, 5.0f}, false);

  EXPECT_EQ(Data::dat_N(a), 3);
  // The feature count of an implicit set is multiplied by its class count, taken as at least two;
  // b has three classes and gives 3 * 10 = 30.
  EXPECT_EQ(Data::dat_F(a), 14);  // max(2, 1) * 7
  EXPECT_EQ(Data::dat_F(b), 30);
  EXPECT_EQ(Data::dat_wt(a, 2), 3.0);
  // An empty weight vector means that every example weighs 1.
  DataSet unweighted = implicit_set({i0}, 1, 1, {}, false);
  EXPECT_EQ(Data::dat_wt(unweighted, 0), 1.0);

  DataSet one = Data::concat_datav({a});
  EXPECT_EQ(one.ids.get(1).data(), i1);
  EXPECT_EQ(one.num_features, 7);

  DataSet c = Data::concat_datav({a, b});
  EXPECT_EQ(Data::dat_N(c), 5);
  EXPECT_TRUE(c.implicit);
  EXPECT_FALSE(c.bernoulli);  // the first set's flags
  // Feature and class counts are the larger of the two sets', not those of the first set as with
  // the flags.
  EXPECT_EQ(c.num_features, 10);
  EXPECT_EQ(c.num_classes, 3);
  const int32_t* order[] = {i0, i1, i2, j0, j1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(c.ids.get(k).data(), order[k]) << k;
  EXPECT_EQ(c.weight, (FloatVec{1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
  ASSERT_EQ(c.task.length(), 5);
  EXPECT_EQ(c.task.get(0), 70);
  EXPECT_EQ(c.task.get(4), 101);
  EXPECT_EQ(c.values.length(), 3);  // only the first set stores values
  EXPECT_EQ(c.class_ids.length(), 0);
  EXPECT_EQ(c.class_values.length(), 0);

  // Explicit sets: one vector per class; N counts class_ids.
  IndexView r0[] = {IndexView(i0), IndexView(i1)};
  IndexView r1[] = {IndexView(j0), IndexView(j1)};
  // Every example of such a set is the same row, a span over r0 or r1, so those arrays must
  // outlive the set.
  auto explicit_set = [](std::span<IndexView> row, int n) {
    DataSet d;
    d.implicit = false;
    d.num_features = 11;
    d.num_classes = 2;
    d.class_ids = Arry<std::span<IndexView>>::make(n, row);
    d.task = Arry<int32_t>::make(n, 0);
    d.weight = FloatVec(n, 1.0f);
    return d;
  };
  // Two, one and no examples make three. Index 2 is therefore the only example built on r1, and
  // the empty set at the end adds nothing.
  DataSet e = Data::concat_datav({explicit_set(r0, 2), explicit_set(r1, 1), explicit_set(r0, 0)});
  EXPECT_EQ(Data::dat_N(e), 3);
  EXPECT_EQ(Data::dat_F(e), 11);
  EXPECT_EQ(e.ids.length(), 0);
  EXPECT_EQ(e.class_ids.get(2)[1].data(), j1);
  EXPECT_EQ(e.weight.size(), 3u);
  // Joining no sets at all is an error; there would be no first set to take the flags from.
  EXPECT_THROW(Data::concat_datav({}), vorel::Failure);
}
