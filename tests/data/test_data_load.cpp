// Data files: sections, directives, the two layouts, domain filters,
// prediction mode, progress messages, standard input and compressed input.
#include <cmath>
#include <cstdlib>

#include "support.hpp"
#include "test_data_load_support.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_vocab.hpp"

namespace {

using namespace loadtest;
using Data::TrainDevTest;

// Feeds small texts to the data loader and checks the train, dev and test sections that come back,
// or the exact failure message. Most texts go through load_binary for the implicit layout or
// load_exp for the explicit one; tests that need callbacks, progress output or special channels
// call the load functions directly. Expected ids come from ids_of, which looks names up in the
// global vocabulary the loader fills and adds those it lacks, so the lookups come after the load
// they check. The fixture resets that vocabulary and the class table before each test, which keeps
// literal ids and feature counts predictable.
class Loader : public LoadTest {};

TEST_F(Loader, SectionsShareNumFeatures) {
  auto r = load_binary("1 a\nDEV\n0 b\nTEST\n1 c\n");
  ASSERT_EQ(Data::dat_N(r.train.set), 1);
  ASSERT_EQ(Data::dat_N(r.dev.set), 1);
  ASSERT_EQ(Data::dat_N(r.test.set), 1);
  EXPECT_EQ(ids(r.train.set.ids.get(0)), ids_of({"a"}));
  EXPECT_EQ(ids(r.dev.set.ids.get(0)), ids_of({"b"}));
  EXPECT_EQ(ids(r.test.set.ids.get(0)), ids_of({"c"}));
  EXPECT_EQ(r.train.labels.get(0), 1);
  EXPECT_EQ(r.dev.labels.get(0), 0);
  // New names are numbered from 1 in order of appearance, so a, b and c get 1, 2 and 3, and f is
  // 4. Train holds only id 1 yet must report 4 too, so that an id from one section is in range for
  // the others.
  const int f = Util::get_vocab("c") + 1;
  for (const DataSet* s : {&r.train.set, &r.dev.set, &r.test.set}) {
    EXPECT_EQ(s->num_features, f);
    EXPECT_EQ(s->num_classes, 1);
    EXPECT_TRUE(s->implicit);
    EXPECT_TRUE(s->bernoulli);
    // A bernoulli set stores no values and an implicit one no class groups. Both arrays then have
    // length 0 rather than one empty row per example.
    EXPECT_EQ(s->values.length(), 0);
    EXPECT_EQ(s->class_ids.length(), 0);
  }
}

TEST_F(Loader, SectionMarkersAndTheirFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1 a\nTEST\n1 b\nTEST\n", "two 'TEST' lines"},
      {"1 a\nDEV\nDEV\n", "two 'DEV' lines"},
      {"TEST\nDEV\n1 a\n", "two 'DEV' lines"},
      // A marker must be the whole line; otherwise it is a label.
      {"1 a\nDEV \n",
       "error: \"float_of_string\" occured on line 2 when trying to parse \"DEV\" as a float "
       "for binary class number"},
      {"1 a\n\n# note\nTEST\tx\n",
       "error: \"float_of_string\" occured on line 4 when trying to parse "
       "\"TEST\" as a float for binary class number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of([&] { load_binary(c.text); }), c.message);
  }
  // DEV then TEST is fine and a train section may be empty.
  auto r = load_binary("DEV\n1 a\nTEST\n0 b\n0 c\n");
  // In training mode a section without lines has zero examples; prediction mode differs and leaves
  // one default example there.
  EXPECT_EQ(Data::dat_N(r.train.set), 0);
  EXPECT_EQ(Data::dat_N(r.dev.set), 1);
  EXPECT_EQ(Data::dat_N(r.test.set), 2);
}

// Positions count from 0 at the label, and the first ordinary feature ends the directives. In the
// third line of the text the two weights take positions 1 to 4 and the task 5 and 6, so
// $$$OUTOFDOMAIN falls on position 7 and is kept as a feature.
TEST_F(Loader, Directives) {
  auto r = load_binary(
      "1 $$$WEIGHT 2.5 $$$TASK 3 a b a\n"
      "1 a $$$WEIGHT 2\n"
      "0 $$$WEIGHT 1 $$$WEIGHT 4 $$$TASK 0x10 $$$OUTOFDOMAIN\n"
      // A directive may start at position 6 and take position 7.
      "1 $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$WEIGHT 3 q\n"
      // At position 7 a keyword is a feature.
      "1 $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN $$$OUTOFDOMAIN "
      "$$$WEIGHT 3\n");
  const DataSet& s = r.train.set;
  ASSERT_EQ(Data::dat_N(s), 5);
  // Repeated features are kept in line order; a is neither merged nor moved.
  EXPECT_EQ(ids(s.ids.get(0)), ids_of({"a", "b", "a"}));
  EXPECT_FLOAT_EQ(s.weight[0], 2.5f);
  EXPECT_EQ(s.task.get(0), 3);
  // The feature a ended the directives, so $$$WEIGHT and its 2 became two more features and the
  // weight stays at its default of 1.
  EXPECT_EQ(ids(s.ids.get(1)), ids_of({"a", "$$$WEIGHT", "2"}));
  EXPECT_FLOAT_EQ(s.weight[1], 1.0f);
  EXPECT_FLOAT_EQ(s.weight[2], 4.0f);  // the last one wins
  // The integer reader accepts a 0x prefix, so 0x10 is 16.
  EXPECT_EQ(s.task.get(2), 16);
  EXPECT_EQ(ids(s.ids.get(2)), ids_of({"$$$OUTOFDOMAIN"}));  // at position 7
  EXPECT_EQ(ids(s.ids.get(3)), ids_of({"q"}));
  EXPECT_FLOAT_EQ(s.weight[3], 3.0f);
  EXPECT_EQ(ids(s.ids.get(4)), ids_of({"$$$WEIGHT", "3"}));
  EXPECT_FLOAT_EQ(s.weight[4], 1.0f);
  // This line has no $$$TASK; the task of 1 comes from $$$OUTOFDOMAIN. Without either directive
  // the task is 0, as the domain filter test shows.
  EXPECT_EQ(s.task.get(4), 1);
}

TEST_F(Loader, LineFailuresNameTheLine) {
  struct Case {
    const char* text;
    // True when the text holds feature and value pairs. load_binary takes the opposite flag,
    // bernoulli, hence the negation in the loop below.
    bool values;
    const char* message;
  };
  // An empty line is skipped, but a line of blanks is not: it fails with "missing label". In "inf
  // a 1e400" both label and value are out of bounds, and the value is named because the label is
  // parsed last. The weight 1e39 is finite as a double but above the largest float, about 3.4e38,
  // so it gets a message of its own.
  const Case cases[] = {
      {"0 $$$WEIGHT\n", false, "$$$WEIGHT expects an argument on line 1"},
      {"# c\n\n0 a\n0 $$$TASK\n", false, "$$$TASK expects an argument on line 4"},
      {"0 $$$WEIGHT w a\n", false,
       "error: \"float_of_string\" occured on line 1 when trying to parse \"w\" as a float"},
      {"0 a\nTEST\n0 $$$TASK 1.5\n", false,
       "error: \"int_of_string\" occured on line 3 when trying to parse \"1.5\" as an int"},
      {"0 a 1\n0 a 1 b x\n", true,
       "error: \"float_of_string\" occured on line 2 when trying to parse \"x\" as a float"},
      // The first fault met: directive before value before label.
      {"z $$$WEIGHT\n", true, "$$$WEIGHT expects an argument on line 1"},
      {"z a x\n", true,
       "error: \"float_of_string\" occured on line 1 when trying to parse \"x\" as a float"},
      {"z a 1\n", true,
       "error: \"float_of_string\" occured on line 1 when trying to parse \"z\" as a float for "
       "binary class "
       "number"},
      {"1 a\n \t \n", false, "missing label on line 2"},
      {"1 a\n1 a # b\n", false, "feature name # on line 2 is not allowed"},
      // Numbers that must be finite.
      {"0 $$$WEIGHT nan a\n", false, "$$$WEIGHT nan on line 1 is not a finite number"},
      {"0 $$$WEIGHT 1e39 a\n", false, "$$$WEIGHT 1e39 on line 1 is too large for single precision"},
      {"0 a 1\n0 a 1 b -inf\n", true, "feature value -inf on line 2 is not a finite number"},
      {"inf a 1e400\n", true, "feature value 1e400 on line 1 is not a finite number"},
      {"0 a\nTEST\nnan a\n", false, "binary class number nan on line 3 is not a finite number"},
      {"1 a 1 # 2\n", true, "feature name # on line 1 is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of([&] { load_binary(c.text, !c.values); }), c.message);
  }
}

TEST_F(Loader, ValuesArePairsAndAnOddLastTokenIsIgnored) {
  // Pairing starts after the directives, so $$$WEIGHT takes its 2 before c is matched with -1e1.
  // An underscore between digits is accepted, which makes 1_0 read as 10.
  auto r = load_binary("1 a 0.5 b\n0 $$$WEIGHT 2 c -1e1 a 1_0\n", false);
  const DataSet& s = r.train.set;
  EXPECT_FALSE(s.bernoulli);
  EXPECT_EQ(ids(s.ids.get(0)), ids_of({"a"}));
  EXPECT_EQ(vals(s.values.get(0)), (std::vector<float>{0.5f}));
  EXPECT_EQ(ids(s.ids.get(1)), ids_of({"c", "a"}));
  EXPECT_EQ(vals(s.values.get(1)), (std::vector<float>{-10.0f, 10.0f}));
  // "b" never reached the vocabulary.
  EXPECT_EQ(Util::vocab_next(), 3);
  // a is 1 and c is 2, so the count is 3. Had the unpaired b been looked up, it would have taken
  // id 2 and pushed the count to 4.
  EXPECT_EQ(s.num_features, 3);
}

// The filters search the raw line for the text $$$OUTOFDOMAIN, so it counts even after a feature
// or inside y$$$OUTOFDOMAINy. The task, in contrast, depends on the keyword being read as a
// directive. One text is loaded with each combination of filters to keep the two rules apart.
TEST_F(Loader, DomainFilters) {
  const std::string text =
      "1 a\n"
      "1 $$$OUTOFDOMAIN x\n"
      "1 x $$$OUTOFDOMAIN\n"
      "0 y$$$OUTOFDOMAINy\n"
      "DEV\n"
      "0 d\n"
      "0 $$$OUTOFDOMAIN e\n"
      "TEST\n"
      "1 t\n";
  // The arguments after the text are bernoulli, no_id and no_ood. Here no_id drops only "1 a", the
  // one train line without the keyword, and three remain.
  auto no_id = load_binary(text, true, true, false);
  const DataSet& s = no_id.train.set;
  ASSERT_EQ(Data::dat_N(s), 3);
  EXPECT_EQ(ids(s.ids.get(0)), ids_of({"x"}));
  EXPECT_EQ(s.task.get(0), 1);
  EXPECT_EQ(ids(s.ids.get(1)), ids_of({"x", "$$$OUTOFDOMAIN"}));
  // The keyword stands after the feature x, so the line passed the filter but no directive was
  // read, and the task stays 0.
  EXPECT_EQ(s.task.get(1), 0);
  EXPECT_EQ(Data::dat_N(no_id.dev.set), 2);  // dev and test are never filtered
  EXPECT_EQ(Data::dat_N(no_id.test.set), 1);

  auto no_ood = load_binary(text, true, false, true);
  // The three lines that no_id kept are just those no_ood drops, which leaves "1 a".
  ASSERT_EQ(Data::dat_N(no_ood.train.set), 1);
  EXPECT_EQ(ids(no_ood.train.set.ids.get(0)), ids_of({"a"}));
  EXPECT_EQ(Data::dat_N(no_ood.dev.set), 2);

  auto both = load_binary(text, true, true, true);
  // Each train line either has the keyword or lacks it, so the two filters together empty the
  // section. That is a valid result, not a failure.
  EXPECT_EQ(Data::dat_N(both.train.set), 0);
  EXPECT_EQ(Data::dat_N(both.dev.set), 2);
  EXPECT_EQ(Data::dat_N(both.test.set), 1);
  // A filtered line is not parsed: its faults go unnoticed.
  EXPECT_EQ(Data::dat_N(load_binary("bad $$$WEIGHT\n1 $$$OUTOFDOMAIN\n", true, true).train.set), 1);
}

TEST_F(Loader, LabelsOfTheOtherTypes) {
  auto bin = Data::load_implicit<double>(Data::LoadOptions{.quiet = true},
                                         open_text("1.5 a\n0.25 b\n-3 c\n"), close_any,
                                         Data::read_binomial_class, 1.0, nullptr);
  // Binomial labels are pulled into the range 0 to 1: 1.5 becomes 1, 0.25 stays, and -3 becomes 0.
  EXPECT_EQ(bin.train.labels.get(0), 1.0);
  EXPECT_EQ(bin.train.labels.get(1), 0.25);
  EXPECT_EQ(bin.train.labels.get(2), 0.0);

  // With true as first argument, labels are class names and get ids in order of appearance: pos is
  // 0 and neg is 1.
  Data::LabelParser<Label> named = [](int64_t line, std::string_view t) {
    return Data::read_multiclass(true, line, t);
  };
  auto mc = Data::load_implicit<Label>(Data::LoadOptions{.quiet = true},
                                       open_text("pos a\nneg b\nTEST\npos c\n"), close_any, named,
                                       Label::Class(0), nullptr);
  EXPECT_EQ(mc.train.labels.get(1).cls, 1);
  // pos in the test section finds the id it got in train, so the highest class id stays 1.
  EXPECT_EQ(mc.test.labels.get(0).cls, 0);
  EXPECT_EQ(Data::max_class_id(), 1);

  Data::LabelParser<Label> plain = [](int64_t line, std::string_view t) {
    return Data::read_multiclass(false, line, t);
  };
  EXPECT_EQ(failure_of([&] {
              Data::load_implicit<Label>(Data::LoadOptions{.quiet = true},
                                         open_text("1 a\n\nq b\n"), close_any, plain,
                                         Label::Class(0), nullptr);
            }),
            "error: \"int_of_string\" occured on line 3 when trying to parse \"q\" as an int for "
            "multiclass class");
}

// ---- explicit layout ----

Data::TrainDevTest<Label> load_exp(const std::string& text, bool bias = true, bool bernoulli = true,
                                   bool costs = false) {
  // Training opens the text twice, once to count and once to read. open_text starts over at each
  // call, which this depends on.
  return Data::load_explicit(
      Data::LoadOptions{.quiet = true, .bernoulli = bernoulli, .bias = bias, .costs = costs},
      open_text(text), close_any, nullptr);
}

TEST_F(Loader, ExplicitClassGroupsAndBias) {
  // Each "#" opens the group of the next class: a goes to class 0, b and c to class 1, d to class
  // 2. The closing "##" is dropped and adds no fourth group.
  auto r = load_exp("2 # a # b c # d ##\n");
  const DataSet& s = r.train.set;
  EXPECT_FALSE(s.implicit);
  EXPECT_EQ(s.num_classes, 3);
  EXPECT_EQ(r.train.labels.get(0).cls, 2);
  auto c = s.class_ids.get(0);
  ASSERT_EQ(c.size(), 3u);
  // With bias on, each class has a bias feature of its own, placed before the features of its
  // group.
  EXPECT_EQ(ids(c[0]), ids_of({"**BIAS**0**", "a"}));
  EXPECT_EQ(ids(c[1]), ids_of({"**BIAS**1**", "b", "c"}));
  EXPECT_EQ(ids(c[2]), ids_of({"**BIAS**2**", "d"}));
  // The line brings seven names, three biases and a to d. d comes last with id 7, so num_features
  // is 8.
  EXPECT_EQ(s.num_features, Util::get_vocab("d") + 1);
  // The explicit layout fills class_ids and leaves ids empty; being bernoulli, the set has no
  // class_values either.
  EXPECT_EQ(s.ids.length(), 0);
  EXPECT_EQ(s.class_values.length(), 0);

  // A token between the directives and the first "#" belongs to no class and is dropped, while the
  // weight before it still applies.
  auto nb = load_exp("0 $$$WEIGHT 2 ignored # a # b\n", false);
  EXPECT_EQ(ids(nb.train.set.class_ids.get(0)[0]), ids_of({"a"}));
  EXPECT_FLOAT_EQ(nb.train.set.weight[0], 2.0f);
}

TEST_F(Loader, ExplicitValuesAndCosts) {
  // With costs on, the label lists one cost per class: 1:0 means cost 1 for class 0 and cost 0 for
  // class 1. In the second group c has no value and is left out, as in the implicit layout.
  auto r = load_exp("1:0 # a 0.5 # b 2 c\n", true, false, true);
  const DataSet& s = r.train.set;
  const Label& l = r.train.labels.get(0);
  ASSERT_TRUE(l.is_costs);
  EXPECT_EQ(std::vector<double>(l.costs.begin(), l.costs.end()), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(s.num_classes, 2);
  EXPECT_EQ(ids(s.class_ids.get(0)[1]), ids_of({"**BIAS**1**", "b"}));
  // The bias feature gets the value 1, which keeps each value at the same index as its id.
  EXPECT_EQ(vals(s.class_values.get(0)[0]), (std::vector<float>{1.0f, 0.5f}));
  EXPECT_EQ(vals(s.class_values.get(0)[1]), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(failure_of([] { load_exp("1 # a\n1:: # b\n", true, true, true); }),
            "error: \"float_of_string\" occured on line 2 when trying to parse \"1::\" as "
            "multilabel array");
}

TEST_F(Loader, ExplicitMarkersAndSkippedLines) {
  // Trailing blanks and "#" marks go before the line is classified, in both passes.
  auto r = load_exp("0 # a\n  ## \nDEV #\n1 # b # c ## \nTEST # \n\t#\n0 # d\n");
  // "  ## " and the tab with "#" are empty once stripped and are skipped, while "DEV #" and "TEST
  // # " become plain markers. Both passes must strip alike, or their counts would differ and the
  // load would be refused as changed input. The implicit layout does not strip: there "DEV " is a
  // label.
  EXPECT_EQ(Data::dat_N(r.train.set), 1);
  EXPECT_EQ(Data::dat_N(r.dev.set), 1);
  EXPECT_EQ(Data::dat_N(r.test.set), 1);
  EXPECT_EQ(ids(r.dev.set.class_ids.get(0)[1]), ids_of({"**BIAS**1**", "c"}));
  EXPECT_EQ(failure_of([] { load_exp("0 # a\nTEST ##\nTEST\n"); }), "two 'TEST' lines");
  EXPECT_EQ(failure_of([] { load_exp("0 # a\n\nx # b\n"); }),
            "error: \"int_of_string\" occured on line 3 when trying to parse \"x\" as an int for "
            "multiclass class");
}

TEST_F(Loader, ExplicitLineFailuresNameTheLine) {
  struct Case {
    const char* text;
    bool values, costs;
    const char* message;
  };
  // In "0 $$$WEIGHT # a" the separator ends the label part, so the directive finds no argument
  // instead of taking "#" for one. In "0 # a x" the x stands where the value of a belongs, so it
  // is parsed as a number and fails.
  const Case cases[] = {
      // A separator takes the blanks around its "#": the second "#" of
      // " # # " is a feature of the first class group.
      {"0 # a # b\n1 # # a\n", false, false, "feature name # on line 2 is not allowed"},
      {"0 # a # b\n1 #\t# a\n", false, false, "feature name # on line 2 is not allowed"},
      {"0 # a 1 #\t# 2\n", true, false, "feature name # on line 1 is not allowed"},
      // A separator at the very start is skipped: "a" is the label.
      {"0 # a\n # a\n", false, false,
       "error: \"int_of_string\" occured on line 2 when trying to parse \"a\" as an int for "
       "multiclass "
       "class"},
      {"0 $$$WEIGHT # a\n", false, false, "$$$WEIGHT expects an argument on line 1"},
      {"0 # a x\n", true, false,
       "error: \"float_of_string\" occured on line 1 when trying to parse \"x\" as a float"},
      {"0:q # a\n", false, true,
       "error: \"float_of_string\" occured on line 1 when trying to parse \"0:q\" as multilabel "
       "array"},
      {"0 # a\nDEV\nTEST\nDEV\n", false, false, "two 'DEV' lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The helper takes bernoulli, the opposite of values. Bias stays on, which has no effect on
    // these messages.
    EXPECT_EQ(failure_of([&] { load_exp(c.text, true, !c.values, c.costs); }), c.message);
  }
}

TEST_F(Loader, ExplicitClassCountCoversEveryLabelAndEveryExample) {
  // The count grows after the first line; class 3 needs four classes even
  // though its line lists only one group.
  auto r = load_exp("0 # a 1\nDEV\n3 # b 1\n", false, false);
  // Label 3 needs the classes 0 to 3. The train line needs only one class and was read first, yet
  // train must report 4 as well.
  EXPECT_EQ(r.train.set.num_classes, 4);
  EXPECT_EQ(r.dev.set.num_classes, 4);
  for (const DataSet* s : {&r.train.set, &r.dev.set}) {
    // Each example is widened to the full count, with empty groups for the classes its line did
    // not list. c[g] and v[g] can therefore be indexed for each class g below num_classes.
    auto c = s->class_ids.get(0);
    auto v = s->class_values.get(0);
    ASSERT_EQ(c.size(), 4u);
    ASSERT_EQ(v.size(), 4u);
    for (size_t g = 1; g < 4; ++g) {
      EXPECT_TRUE(c[g].empty());
      EXPECT_TRUE(v[g].empty());
    }
  }
  EXPECT_EQ(ids(r.train.set.class_ids.get(0)[0]), ids_of({"a"}));
}

// ---- prediction mode ----

TEST_F(Loader, PredictionCallsBackPerLineAndKeepsTheLast) {
  // The callback gets views, and the loader keeps only the last example of a section, so ids()
  // copies each line's ids out here.
  std::vector<std::vector<int32_t>> seen;
  std::vector<int32_t> labels;
  Data::InstanceCallback<int32_t> cb = [&](const int32_t& l, IndexView i, FloatView v) {
    labels.push_back(l);
    seen.push_back(ids(i));
    EXPECT_EQ(v.size(), i.size());
  };
  CaptureStderr err;
  auto r = Data::load_implicit<int32_t>(Data::LoadOptions{.predicting = true, .bernoulli = false},
                                        open_text("0 a 1\n1 b 2\n0 c 3 d 4\n"), close_any,
                                        Data::read_binary_class, 1, cb);
  // Prediction has no counting pass, so the progress text lacks the "Scanning file..." part and
  // the counts that training prints.
  EXPECT_EQ(err.text(), "done\n");
  EXPECT_EQ(labels, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(seen,
            (std::vector<std::vector<int32_t>>{ids_of({"a"}), ids_of({"b"}), ids_of({"c", "d"})}));
  // Three lines were read but the section holds one example: each line replaces the one before it,
  // and the line with c and d is the last.
  ASSERT_EQ(Data::dat_N(r.train.set), 1);
  EXPECT_EQ(ids(r.train.set.ids.get(0)), ids_of({"c", "d"}));
  EXPECT_EQ(vals(r.train.set.values.get(0)), (std::vector<float>{3.0f, 4.0f}));
  // Sections without lines keep the defaults.
  ASSERT_EQ(Data::dat_N(r.dev.set), 1);
  // The 1 is the default label handed to load_implicit, not one read from the text. It comes with
  // an empty feature list.
  EXPECT_EQ(r.dev.labels.get(0), 1);
  EXPECT_TRUE(r.dev.set.ids.get(0).empty());
  // Markers and their failures work as in training; the input is opened once.
  int opens = 0;
  // Counting the calls shows that prediction reads in a single pass; a second open would raise
  // opens to 2.
  Data::OpenFn once = [&] {
    ++opens;
    return Util::open_string("1 a\nTEST\nTEST\n");
  };
  EXPECT_EQ(failure_of([&] {
              Data::load_implicit<int32_t>(Data::LoadOptions{.predicting = true, .quiet = true},
                                           once, close_any, Data::read_binary_class, 1, nullptr);
            }),
            "two 'TEST' lines");
  EXPECT_EQ(opens, 1);
}

TEST_F(Loader, ExplicitPredictionKeepsTheLastOfEachSection) {
  // Each line sees the class count reached so far.
  std::vector<size_t> widths;
  Data::ExplicitCallback cb = [&](const Label&, std::span<IndexView> c, std::span<FloatView> v) {
    widths.push_back(c.size());
    // bernoulli keeps its default here, so v is empty as a whole rather than one empty view per
    // class.
    EXPECT_TRUE(v.empty());
  };
  auto r = Data::load_explicit(Data::LoadOptions{.predicting = true, .quiet = true, .bias = false},
                               open_text("0 # a\n1 # b # c\nTEST\n0 # d\n"), close_any, cb);
  // The first line lists one group, and the second raises the count to 2. The line after TEST
  // lists only d but is still passed two groups, as the count carries over between sections.
  EXPECT_EQ(widths, (std::vector<size_t>{1, 2, 2}));
  EXPECT_EQ(ids(r.train.set.class_ids.get(0)[1]), ids_of({"c"}));
  EXPECT_EQ(ids(r.test.set.class_ids.get(0)[0]), ids_of({"d"}));
  EXPECT_FALSE(r.dev.labels.get(0).is_costs);  // the default label is a class

  // With values, the kept example keeps its values too.
  Data::ExplicitCallback vcb = [](const Label&, std::span<IndexView> c, std::span<FloatView> v) {
    // ASSERT_EQ returns from the callback on failure, which stops the loop from indexing v past
    // its end. It compiles here because the lambda returns void.
    ASSERT_EQ(v.size(), c.size());
    for (size_t g = 0; g < c.size(); ++g) EXPECT_EQ(v[g].size(), c[g].size());
  };
  auto rv = Data::load_explicit(
      Data::LoadOptions{.predicting = true, .quiet = true, .bernoulli = false, .bias = false},
      open_text("0 # a 1\n1 # b 2 # c 3\n"), close_any, vcb);
  auto kept = rv.train.set.class_values.get(0);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(vals(kept[1]), (std::vector<float>{3.0f}));
  EXPECT_EQ(ids(rv.train.set.class_ids.get(0)[1]), ids_of({"c"}));
}

// ---- progress, two passes, standard input ----

TEST_F(Loader, ProgressMessages) {
  const std::string text = "1 a\nDEV\n0 b\n0 c\nTEST\n1 c\n";
  {
    CaptureStderr err;
    Data::load_implicit<int32_t>(Data::LoadOptions{}, open_text(text), close_any,
                                 Data::read_binary_class, 1, nullptr);
    // The counts are known after the first pass, so they are printed before "reading". Marker
    // lines are not counted: six lines give four examples.
    EXPECT_EQ(err.text(), "Scanning file...1 train, 2 dev, 1 test, reading...done\n");
  }
  CaptureStderr quiet;
  load_binary(text);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(Loader, InputThatChangesBetweenPassesIsRefused) {
  // The first pass counts two examples. The second then finds three or only one, so both a surplus
  // and a shortage must be noticed.
  for (const char* second : {"1 a\n1 b\n1 c\n", "1 a\n"}) {
    int opens = 0;
    // The first open gives the text that is counted, a later one the changed text.
    Data::OpenFn open = [&] { return Util::open_string(opens++ == 0 ? "1 a\n1 b\n" : second); };
    EXPECT_NE(failure_of([&] {
                Data::load_implicit<int32_t>(Data::LoadOptions{.quiet = true}, open, close_any,
                                             Data::read_binary_class, 1, nullptr);
              }).find("the input changed between the counting and the reading pass"),
              std::string::npos);
  }
}

TEST_F(Loader, OneShotInputIsBufferedForTraining) {
  // Like standard input: the first open gives the text, later opens nothing.
  int opens = 0, closes = 0;
  // OneShotChannel stands for input that cannot be opened again. The loader must buffer it and run
  // both passes over the buffer; a second open would yield an empty text and the counts would not
  // match.
  Data::OpenFn open = [&]() -> std::unique_ptr<Util::InChannel> {
    return std::make_unique<Data::OneShotChannel>(
        Util::open_string(opens++ == 0 ? "1 a\nTEST\n0 b\n0 c" : ""));
  };
  // The channel is passed by value, so it is destroyed when close returns. One open must be
  // matched by one close.
  Data::CloseFn close = [&](std::unique_ptr<Util::InChannel>) { ++closes; };
  auto r = Data::load_implicit<int32_t>(Data::LoadOptions{.quiet = true}, open, close,
                                        Data::read_binary_class, 1, nullptr);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(Data::dat_N(r.train.set), 1);
  // "0 c" has no newline at its end and still counts as a line.
  ASSERT_EQ(Data::dat_N(r.test.set), 2);
  EXPECT_EQ(ids(r.test.set.ids.get(1)), ids_of({"c"}));

  auto buf = Data::buffer_input(*Util::open_string("x\n\ny"));
  // A missing newline at the end is added to the buffer, while the empty line in the middle stays.
  EXPECT_EQ(*buf, "x\n\ny\n");
  auto ch = Util::open_buffer(buf);
  std::string_view line;
  std::vector<std::string> lines;
  while (ch->read_line(line)) lines.emplace_back(line);
  // The final newline ends y and does not produce a fourth, empty line.
  EXPECT_EQ(lines, (std::vector<std::string>{"x", "", "y"}));
}

TEST_F(Loader, StandardInputThroughTheOpener) {
  testsupport::TempDir dir;
  std::string path = dir.write("in.txt", "1 a\n0 b\nDEV\n1 c\n");
  // The lambda is called at once, so the redirect exists only during the load and not during the
  // checks.
  auto r = [&] {
    testsupport::StdinFrom redirect(path);
    // The name "-" stands for standard input in both open_h and close_h. Training must still see
    // the text twice, so this path depends on the buffering tested above.
    return Data::load_implicit<int32_t>(
        Data::LoadOptions{.quiet = true}, [] { return Data::open_h("-"); },
        [](std::unique_ptr<Util::InChannel> ch) { Data::close_h("-", std::move(ch)); },
        Data::read_binary_class, 1, nullptr);
  }();
  EXPECT_EQ(Data::dat_N(r.train.set), 2);
  EXPECT_EQ(Data::dat_N(r.dev.set), 1);
  EXPECT_EQ(ids(r.train.set.ids.get(1)), ids_of({"b"}));
}

TEST_F(Loader, CompressedFilesGoThroughTheDecompressor) {
  testsupport::TempDir dir;
  // The quote and the blanks in the name would break a shell command that passed it on unquoted.
  std::string plain = dir.write("it's a file.txt", "1 a 0.5\nTEST\n0 b 2 a 1\n");
  // A quote cannot be escaped inside single quotes, so '\'' closes the string, adds an escaped
  // quote and opens it again. The -k option keeps the plain file beside the new .gz file.
  std::string cmd = "gzip -k '" + dir.path() + "/it'\\''s a file.txt'";
  // Without a working gzip there is no file to load, so the test stops here.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string gz = plain + ".gz";
  auto r = Data::load_implicit<int32_t>(
      Data::LoadOptions{.quiet = true, .bernoulli = false}, [&] { return Data::open_h(gz); },
      [&](std::unique_ptr<Util::InChannel> ch) { Data::close_h(gz, std::move(ch)); },
      Data::read_binary_class, 1, nullptr);
  EXPECT_EQ(Data::dat_N(r.train.set), 1);
  ASSERT_EQ(Data::dat_N(r.test.set), 1);
  // Features keep the order of the line: b comes first although a already has the lower id from
  // the train section.
  EXPECT_EQ(ids(r.test.set.ids.get(0)), ids_of({"b", "a"}));
  EXPECT_EQ(vals(r.test.set.values.get(0)), (std::vector<float>{2.0f, 1.0f}));
  // The committed fixture reads the same way.
  auto f = Data::load_implicit<int32_t>(
      Data::LoadOptions{.quiet = true},
      [] { return Data::open_h(testsupport::fixture("load/sections.txt.gz")); },
      [](std::unique_ptr<Util::InChannel> ch) {
        Data::close_h(testsupport::fixture("load/sections.txt.gz"), std::move(ch));
      },
      Data::read_binary_class, 1, nullptr);
  EXPECT_EQ(Data::dat_N(f.train.set), 2);
  EXPECT_EQ(Data::dat_N(f.dev.set), 1);
  EXPECT_EQ(Data::dat_N(f.test.set), 1);
}

TEST_F(Loader, MissingFileFailsWithItsName) {
  // The message is the path followed by the system's own text for a file that does not exist.
  EXPECT_EQ(failure_of([] { Data::open_h("/nonexistent/x.txt"); }),
            "/nonexistent/x.txt: No such file or directory");
}

}  // namespace

namespace {

TEST_F(Loader, ManyNamesKeepFirstAppearanceNumbers) {
  // Enough names to grow the loader's lookup table several times; short and
  // long names, names that differ only past their eighth byte, and names
  // seen before the load.
  Util::get_vocab("seen-before");
  std::string text;
  std::vector<std::string> order;
  for (int i = 0; i < 70000; ++i) {
    std::string s = std::to_string(i);
    std::string l = "a-long-feature-name-" + s;
    // The short name appears twice on its line, so one that was just added must be found again at
    // once.
    text += "1 " + s + " " + l + " " + s + " seen-before\n";
    order.push_back(s);
    order.push_back(l);
  }
  auto r = load_binary(text);
  // With seen-before at id 1, the first name of the text gets 2, hence k + 2. ASSERT stops at the
  // first wrong id instead of reporting up to 140000 of them.
  for (size_t k = 0; k < order.size(); ++k)
    ASSERT_EQ(Util::get_vocab(order[k]), static_cast<int32_t>(k + 2));
  EXPECT_EQ(ids(r.train.set.ids.get(69999)),
            ids_of({"69999", "a-long-feature-name-69999", "69999", "seen-before"}));
  // 70000 lines bring 140000 new names with ids 2 to 140001, and the count is one more than the
  // highest id.
  EXPECT_EQ(r.train.set.num_features, 140002);
}

}  // namespace
