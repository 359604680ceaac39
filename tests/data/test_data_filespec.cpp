// Filespecs (parsing, ranges, weights, merging) and the loading pipeline.
#include <cmath>
#include <limits>
#include <utility>

#include "data/data_filespec.hpp"
#include "data/data_select.hpp"
#include "support.hpp"
#include "test_data_load_support.hpp"
#include "util/util_vocab.hpp"

namespace {

using namespace loadtest;

// Three examples, one per section: a, b, c.
const char* const three = "1 a\nDEV\n0 b\nTEST\n1 c\n";

// Builds the reader that the loaders call back with their own open and close functions. The flag
// is captured by value, so the reader can outlive this call.
Data::DataReader<int32_t> binary_reader(bool bernoulli = true) {
  return [bernoulli](bool quiet, const Data::OpenFn& open, const Data::CloseFn& close) {
    return Data::load_implicit<int32_t>(Data::LoadOptions{.quiet = quiet, .bernoulli = bernoulli},
                                        open, close, Data::read_binary_class, 1, nullptr);
  };
}

// Parses filespec text from memory. The files named in it are not opened at this stage, so the
// parsing tests can name ones that do not exist.
std::vector<Data::FilespecEntry> parse_spec(const std::string& text) {
  return Data::load_filespec(open_text(text), close_any);
}

// Parses and loads in one step, so a failure may come from either stage; the range checks depend
// on this.
Data::TrainDevTest<int32_t> load_spec(const std::string& text, bool quiet = true) {
  return Data::load_data_by_filespec<int32_t>(quiet, 0, parse_spec(text), binary_reader());
}

// The names of an implicit set's examples, one string per example.
std::vector<std::string> names(const DataSet& s) {
  // Joins the feature names of an example without a blank, so "x y" becomes "xy". It reads s.ids
  // and therefore suits implicit sets only.
  std::vector<std::string> r;
  for (int64_t n = 0; n < Data::dat_N(s); ++n) {
    std::string e;
    for (int32_t id : s.ids.get(n)) e += Util::get_vocab_str(id);
    r.push_back(e);
  }
  return r;
}

// Writes two small data files to a temporary directory for each test. The strings a and b hold
// what dir.write returns and are pasted into filespec lines; a has one example in each section, b
// has two examples and no section line.
class Filespec : public LoadTest {
 protected:
  testsupport::TempDir dir;
  std::string a, b;
  void SetUp() override {
    // The override replaces the base version, so the base set-up has to be called by hand, before
    // the files are written.
    LoadTest::SetUp();
    a = dir.write("a.txt", three);
    b = dir.write("b.txt", "0 x y\n1 z\n");
  }
};

TEST_F(Filespec, LinesAndTheirTokens) {
  auto e = parse_spec("a.txt train all\n  b.gz\tdev 2-3,1,4-end weight 0.5\nc test -5,5-\n");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].file, "a.txt");
  EXPECT_EQ(e[0].dst, Data::Section::Train);
  EXPECT_TRUE(e[0].range.all);
  EXPECT_EQ(e[0].weight, 1.0);
  EXPECT_EQ(e[1].file, "b.gz");
  EXPECT_EQ(e[1].dst, Data::Section::Dev);
  EXPECT_EQ(e[1].weight, 0.5);
  ASSERT_EQ(e[1].range.items.size(), 3u);
  // A single position is stored with first equal to last and is_span false.
  auto same = [](const Data::RangeItem& x, bool span, int64_t f, int64_t l) {
    return x.is_span == span && x.first == f && x.last == l;
  };
  EXPECT_TRUE(same(e[1].range.items[0], true, 2, 3));
  EXPECT_TRUE(same(e[1].range.items[1], false, 1, 1));
  // An open end is stored as -1, since the number of examples is not known while parsing.
  EXPECT_TRUE(same(e[1].range.items[2], true, 4, -1));
  // A leading or trailing dash is no separator.
  EXPECT_EQ(e[2].dst, Data::Section::Test);
  EXPECT_TRUE(same(e[2].range.items[0], false, 5, 5));
  EXPECT_TRUE(same(e[2].range.items[1], false, 5, 5));
  // With six examples, 2-3 gives two, 1 gives one, and 4-end covers 4, 5 and 6.
  EXPECT_EQ(Data::compute_range_size(e[1].range.items, 6), 2 + 1 + 3);
}

TEST_F(Filespec, ParseFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A dash or comma in the middle leaves an empty piece behind: "1--3" splits into three pieces
  // and "1,,2" contains an empty range, and both are refused. The word end is accepted only after
  // the dash, and all only in lower case. An empty line is an error of its own and counts in the
  // line number.
  const Case cases[] = {
      {"a.txt train all weight\n", "filespec error: expecting 'weight ...', got 'weight ...'"},
      {"a.txt train all scale 2\n", "filespec error: expecting 'weight ...', got 'scale ...'"},
      {"a.txt train all weight 2 3\n", "filespec error: expecting 'weight ...', got 'weight ...'"},
      {"a.txt train all weight heavy\n", "float_of_string"},
      {"a.txt validation all\n",
       "destinations in filespecs must be one of 'train', 'dev' or 'test'...'validation' "
       "not allowed"},
      {"a.txt train 1-2-3\n", "cannot parse range: '1-2-3'"},
      {"a.txt train 1--3\n", "cannot parse range: '1--3'"},
      {"a.txt train 1,,2\n", "cannot parse range: ''"},
      {"a.txt train 1-x\n", "int_of_string"},
      {"a.txt train end-3\n", "int_of_string"},
      {"a.txt train All\n", "int_of_string"},
      {"a.txt train all\nb.txt dev\n", "error reading filespec on line 2"},
      {"a.txt train all\n\nb.txt dev all\n", "error reading filespec on line 2"},
      // The weight is read first, then the destination, then the range.
      {"a.txt nowhere 1-2-3 weight x\n", "float_of_string"},
      {"a.txt nowhere 1-2-3\n",
       "destinations in filespecs must be one of 'train', 'dev' or 'test'...'nowhere' "
       "not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of([&] { parse_spec(c.text); }), c.message);
  }
}

TEST_F(Filespec, AllTakesEverySectionIntoTheDestination) {
  // The sections inside the file are ignored here: the examples under DEV and TEST go to train as
  // well, because the filespec line alone names the destination.
  auto r = load_spec(a + " train all\n");
  EXPECT_EQ(names(r.train.set), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r.train.labels.get(1), 0);
  // Ids start at 1 and c was the last name read, so its id plus one covers every id. The lookup
  // has to follow the load, or it would give c an id too early.
  const int f = Util::get_vocab("c") + 1;
  EXPECT_EQ(r.train.set.num_features, f);
  // Destinations without a line: empty sets one feature wider.
  for (const auto* p : {&r.dev, &r.test}) {
    EXPECT_EQ(Data::dat_N(p->set), 0);
    EXPECT_EQ(p->labels.length(), 0);
    EXPECT_EQ(p->set.num_features, f + 1);
    EXPECT_EQ(p->set.num_classes, 1);
    EXPECT_TRUE(p->set.implicit);
    EXPECT_TRUE(p->set.bernoulli);
    EXPECT_TRUE(p->set.weight.empty());
  }
}

TEST_F(Filespec, RangesSelectInOrderWithWeights) {
  // Four lines cover a reordered range with a weight, an open end, a repeated position and an
  // empty span.
  auto r = load_spec(a + " dev 2-3,1 weight 0.5\n" + a + " train 1-end\n" + b + " train 2,2,1\n" +
                     a + " test 3-2\n");
  // The order written in the range is kept, not sorted: 2-3,1 gives the second and third examples
  // and then the first.
  EXPECT_EQ(names(r.dev.set), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(r.dev.labels.get(0), 0);
  EXPECT_EQ(r.dev.labels.get(2), 1);
  // The weight on a filespec line applies to each example that the line selects.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(r.dev.set.weight[i], 0.5f);
  // Two lines to one destination append; an example named twice is taken twice.
  EXPECT_EQ(names(r.train.set), (std::vector<std::string>{"a", "b", "c", "z", "z", "xy"}));
  EXPECT_EQ(r.train.set.weight.size(), 6u);
  EXPECT_EQ(r.train.labels.get(3), 1);
  EXPECT_EQ(r.train.labels.get(5), 0);
  // A span ending just before its start selects nothing.
  EXPECT_EQ(Data::dat_N(r.test.set), 0);
  // Every destination gets the widest feature count of all files.
  const int f = Util::get_vocab("z") + 1;
  // The name z came last, from file b, and yet dev, which took nothing from b, is just as wide.
  // All three sets thus agree on the range of feature ids.
  EXPECT_EQ(r.train.set.num_features, f);
  EXPECT_EQ(r.dev.set.num_features, f);
  EXPECT_EQ(r.test.set.num_features, f);
  // The two copies of one example do not share storage.
  EXPECT_NE(r.train.set.ids.get(3).data(), r.train.set.ids.get(4).data());
}

TEST_F(Filespec, RepeatedExampleSurvivesInPlaceRemoval) {
  auto r = load_spec(b + " train 1,1\n");
  // Removal edits an example's ids in place. If both copies of "x y" shared one array, the first
  // pass would move y to the front, and the second would work on the changed array and could end
  // up with a wrong result.
  Data::RemovalSet removal{Util::get_vocab("x")};
  Data::apply_removal(removal, r.train.set);
  EXPECT_EQ(names(r.train.set), (std::vector<std::string>{"y", "y"}));
}

TEST_F(Filespec, RangeChecks) {
  struct Case {
    std::string range;
    std::string message;
  };
  const std::string in = " in file '" + a + "' (file size = 3)";
  // Positions count from 1 and the file has three examples. Only a span ending exactly one before
  // its start counts as empty, so 3-2 passes elsewhere but 3-1 fails here. 4-end fails because its
  // start lies past the file, and the message shows the open end as its stored -1.
  const Case cases[] = {
      {"0-2", "filespec contains an invalid range: 0-2" + in},
      {"2-4", "filespec contains an invalid range: 2-4" + in},
      {"4-end", "filespec contains an invalid range: 4--1" + in},
      {"3-1", "filespec contains an invalid range: 3-1" + in},
      {"4", "filespec contains an invalid position: 4" + in},
      {"1,0", "filespec contains an invalid position: 0" + in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // Ranges can only be checked once the file has been read and its size is known, so these
    // failures come from the loading step and not from the parser.
    EXPECT_EQ(failure_of([&] { load_spec(a + " train " + c.range + "\n"); }), c.message);
  }
}

TEST(RoundTowardZero, CeilingBelowZeroFloorElsewhere) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> cases[] = {
      {2.7, 2.0}, {-2.7, -2.0}, {3.0, 3.0}, {-3.0, -3.0}, {0.4, 0.0}, {inf, inf}, {-inf, -inf},
  };
  for (const auto& [x, r] : cases) EXPECT_EQ(Data::round_toward_zero(x), r) << x;
  // The ceiling of -0.5 is negative zero, which == cannot tell from zero, hence the look at the
  // sign bit. NaN needs a check of its own too, as it is unequal even to itself.
  EXPECT_TRUE(std::signbit(Data::round_toward_zero(-0.5)));
  EXPECT_TRUE(std::isnan(Data::round_toward_zero(std::nan(""))));
}

TEST_F(Filespec, ProgressLine) {
  {
    // The inner block ends this capture before the second one begins.
    CaptureStderr err;
    load_spec(a + " train all\n" + b + " test 1\n", false);
    // The counts are of selected examples, not of those in the files: three from a, and only the
    // first of the two in b.
    EXPECT_EQ(err.text(), "Loading data from filespec..... 3 train, 0 dev, 1 test\n");
  }
  CaptureStderr quiet;
  load_spec(a + " train all\n");
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(Filespec, ExplicitFilesAreWidenedToTheWidestClassCount) {
  // Label 0 with two classes, p valued 1 and q valued 2. The second file has a single class group,
  // but its label 3 calls for four classes.
  std::string e1 = dir.write("e1.txt", "0 # p 1 # q 2\n");
  std::string e2 = dir.write("e2.txt", "3 # r 4\n");
  Data::DataReader<Label> reader = [](bool quiet, const Data::OpenFn& open,
                                      const Data::CloseFn& close) {
    return Data::load_explicit(Data::LoadOptions{.quiet = quiet, .bernoulli = false, .bias = false},
                               open, close, nullptr);
  };
  auto r = Data::load_data_by_filespec<Label>(
      true, Label::Class(0),
      parse_spec(e1 + " train all\n" + e2 + " train all\n" + e1 + " dev 1,1\n"), reader);
  EXPECT_EQ(r.train.set.num_classes, 4);
  // The rows from the first file had two classes and are extended to four, so that every row can
  // be indexed by any class. The classes they already had keep their places, with q still at index
  // 1.
  ASSERT_EQ(r.train.set.class_ids.get(0).size(), 4u);
  ASSERT_EQ(r.train.set.class_values.get(0).size(), 4u);
  EXPECT_EQ(ids(r.train.set.class_ids.get(0)[1]), ids_of({"q"}));
  EXPECT_EQ(r.train.labels.get(1).cls, 3);
  // An explicit example taken twice: equal contents, storage of its own.
  const DataSet& d = r.dev.set;
  // Stops the test here if the count is wrong, since the loop below reads the example at index 1.
  ASSERT_EQ(Data::dat_N(d), 2);
  for (size_t g = 0; g < 2; ++g) {
    EXPECT_EQ(ids(d.class_ids.get(0)[g]), ids(d.class_ids.get(1)[g]));
    EXPECT_EQ(vals(d.class_values.get(0)[g]), vals(d.class_values.get(1)[g]));
    EXPECT_NE(d.class_ids.get(0)[g].data(), d.class_ids.get(1)[g].data());
    EXPECT_NE(d.class_values.get(0)[g].data(), d.class_values.get(1)[g].data());
  }
  EXPECT_EQ(vals(d.class_values.get(1)[1]), (std::vector<float>{2.0f}));
}

// ---- the pipeline ----

using Ops = Data::KernelMapOps<int32_t>;
// Turns a label into its class number. A binary label already is one; the loader for cost labels
// gets multilabel2class in this place.
const std::function<int32_t(const int32_t&)> identity = [](const int32_t& l) { return l; };

// Runs the whole pipeline with most steps off by default. The filespec flag decides whether file
// is read as data or as a list of filespec lines.
Data::LoadedData<int32_t> load(const std::string& file, bool filespec, int norm = 0,
                               FeatureSelection fsel = {}, const Ops& ops = {},
                               std::optional<KernelSpec> kernel = std::nullopt, bool quiet = true,
                               bool bernoulli = true) {
  return Data::load_data<int32_t>(Data::Input{.file = file,
                                              .filespec = filespec,
                                              .quiet = quiet,
                                              .norm = norm,
                                              .fsel = fsel,
                                              .kernel = kernel},
                                  identity, ops, 0, binary_reader(bernoulli));
}

// Takes over the temporary directory and the two files under a suite name of its own.
class Pipeline : public Filespec {};

TEST_F(Pipeline, PlainFileAndFilespec) {
  auto plain = load(a, false);
  EXPECT_FALSE(plain.kernel_map);
  // Read directly, the file's own section lines count, so train holds only a; through a filespec
  // the same file gives train all three.
  EXPECT_EQ(names(plain.train.set), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(plain.test.set), (std::vector<std::string>{"c"}));
  std::string list = dir.write("list", a + " train all\n");
  auto fs = load(list, true);
  EXPECT_EQ(names(fs.train.set), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(failure_of([&] { load(dir.path() + "/none.txt", false); }),
            dir.path() + "/none.txt: No such file or directory");
}

TEST_F(Pipeline, NormalisesAllSetsAndSelectsOnTrainOnly) {
  // The names c and d occur in one training example and also in the test example, which must not
  // help them reach the minimum of two.
  std::string f = dir.write("n.txt", "1 a b c d\n0 a b\nTEST\n1 c d e f\n");
  auto n = load(f, false, 2, {FeatureSelection::MinFC, 2});
  // Normalised first, then c and d (one training example) removed.
  EXPECT_EQ(names(n.train.set), (std::vector<std::string>{"ab", "ab"}));
  // Four features of value 1 have the 2-norm 2, so each becomes 0.5. Had c and d been removed
  // first, the two that remain would be about 0.71.
  EXPECT_EQ(vals(n.train.set.values.get(0)), (std::vector<float>{0.5f, 0.5f}));
  // The removal is not applied to the test set, which keeps its four features and their values of
  // 0.5.
  EXPECT_EQ(names(n.test.set), (std::vector<std::string>{"cdef"}));
  EXPECT_FLOAT_EQ(n.test.set.values.get(0)[3], 0.5f);

  std::string e = dir.write("e.txt", "0 # a\n");
  Data::DataReader<Label> reader = [](bool quiet, const Data::OpenFn& open,
                                      const Data::CloseFn& close) {
    return Data::load_explicit(Data::LoadOptions{.quiet = quiet, .bias = false}, open, close,
                               nullptr);
  };
  // Normalising an explicit set is refused. Only the word "explicit" is looked for, so the rest of
  // the message may change.
  EXPECT_NE(failure_of([&] {
              Data::load_data<Label>(Data::Input{.file = e, .quiet = true, .norm = 1},
                                     Data::multilabel2class, {}, Label::Class(0), reader);
            }).find("explicit"),
            std::string::npos);
}

TEST_F(Pipeline, KernelMapNeedsItsOperations) {
  KernelSpec ks;
  ks.d = 2;
  int opens = 0;
  // Counts its calls, to show that the missing operations are noticed before any data is read.
  Data::DataReader<int32_t> counting = [&](bool, const Data::OpenFn&, const Data::CloseFn&) {
    ++opens;
    return Data::TrainDevTest<int32_t>{};
  };
  EXPECT_EQ(failure_of([&] {
              Data::load_data<int32_t>(Data::Input{.file = a, .quiet = true, .kernel = ks},
                                       identity, {}, 0, counting);
            }),
            "no kernel-map operations were given");
  EXPECT_EQ(opens, 0);
}

TEST_F(Pipeline, KernelMapIsBuiltPrintedAppliedAndRenamesTheVocabulary) {
  // Each operation adds a line here, so one comparison checks both the arguments and the order of
  // the calls.
  std::vector<std::string> calls;
  static int token;
  // The map is opaque here: any non-null pointer will do.
  KernelMapPtr fake(std::shared_ptr<int>(new int(0)), reinterpret_cast<KernelMap*>(&token));
  // Only the feature count changes, to 3 for build and 13 for apply, which shows later which
  // operation produced each set.
  auto mapped = [](const DataSet& src, int tag) {
    DataSet d = src;
    d.num_features = 3 + tag;
    return d;
  };
  Ops ops;
  ops.build = [&](bool dist, bool cls, const Kernel& k, int d, const DataSet& train,
                  const Arry<int32_t>& labels) {
    // The name of id 1 is logged as well: it is still "a" at this point, so the vocabulary is
    // renamed only after the map has been built.
    calls.push_back("build " + std::to_string(dist) + std::to_string(cls) + " " +
                    std::to_string(k.kind) + " " + std::to_string(d) + " " +
                    std::to_string(Data::dat_N(train)) + " " + std::to_string(labels.length()) +
                    " " + Util::get_vocab_str(1));
    return std::make_pair(fake, mapped(train, 0));
  };
  ops.print = [&](const KernelMap& m, const DataSet&, const DataSet& mt) {
    calls.push_back("print " + std::to_string(&m == fake.get()) + " " +
                    std::to_string(mt.num_features));
    return std::string("section\n");
  };
  ops.apply = [&](const KernelMap&, const DataSet&, const DataSet&, const DataSet& s) {
    calls.push_back("apply " + std::to_string(Data::dat_N(s)));
    return mapped(s, 10);
  };
  KernelSpec ks;
  ks.kernel.kind = Kernel::Rbf;
  ks.d = 2;
  ks.by_class = true;
  std::string f = dir.write("k.txt", "1 a\n0 b\nDEV\n1 c\nTEST\n");
  CaptureStderr err;
  auto r = load(f, false, 0, {}, ops, ks, false);
  EXPECT_EQ(err.text(),
            "Scanning file...2 train, 1 dev, 0 test, reading...done\ncomputing kernel map...\n");
  // In the first entry, 01 means dist off and by_class on; the numbers are the kernel kind, d, the
  // examples and the labels. print sees the mapped training set with 3 features. apply then runs
  // on dev and on test, even though test is empty.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"build 01 2 2 2 2 a", "print 1 3", "apply 1", "apply 0"}));
  EXPECT_EQ(r.kernel_map, fake);
  EXPECT_EQ(r.kernel_map_section, "section\n");
  EXPECT_EQ(r.train.set.num_features, 3);
  EXPECT_EQ(r.dev.set.num_features, 13);
  EXPECT_EQ(r.test.set.num_features, 13);
  EXPECT_EQ(r.train.labels.length(), 2);
  // The vocabulary holds exactly the dimension names.
  EXPECT_EQ(Util::get_vocab_str(1), "0");
  EXPECT_EQ(Util::get_vocab_str(2), "1");
  EXPECT_EQ(Util::get_vocab_str(3), "**UNKNOWN**");
  EXPECT_EQ(Util::vocab_next(), 3);
}

}  // namespace
