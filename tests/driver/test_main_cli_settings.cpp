// The values the command line leaves in the settings, and the argument readers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver/main.hpp"
#include "support.hpp"
#include "util/failure.hpp"

namespace {

// Runs word lists through the driver's command-line parser and checks what ends up in
// Main::settings, then calls the argument converters directly with good and bad text. parse puts a
// program name in front of the words and hands them to Main::parse_command_line, which stores its
// result in the shared Main::settings instead of returning it. An assertion on the settings
// therefore describes the latest parse and has to run before the next one. The Readers tests need
// no settings: they compare return values and expect a vorel::Failure for text that can't be read.
void parse(std::vector<std::string> words) {
  // The list is taken by value, so this insertion doesn't alter the caller's table rows. The added
  // word counts too: {"binary", "data"} becomes three words, which is why argc is expected to be
  // 3.
  words.insert(words.begin(), "vorel");
  Main::parse_command_line(words);
}

TEST(Settings, InitialValues) {
  parse({"binary", "data"});
  EXPECT_EQ(Main::settings.argc, 3);
  EXPECT_EQ(Main::settings.model_type, Main::ModelType::Binary);
  EXPECT_EQ(Main::settings.input_file, "data");
  EXPECT_EQ(Main::settings.maxi, 100);
  EXPECT_FALSE(Main::settings.filespec);
  EXPECT_FALSE(Main::settings.nc);
  EXPECT_TRUE(Main::settings.bernoulli);
  EXPECT_TRUE(Main::settings.implicit);
  EXPECT_EQ(Main::settings.dpp, -99999.0);
  EXPECT_EQ(Main::settings.memory, 5);
  EXPECT_EQ(Main::settings.lambda, 1.0);
  // These three are tested for presence, not content: a file name that was never given is absent,
  // so a given name can always be told apart from none.
  EXPECT_FALSE(Main::settings.predict_file || Main::settings.mean_file || Main::settings.init_file);
  EXPECT_FALSE(Main::settings.quiet);
  EXPECT_TRUE(Main::settings.bias);
  EXPECT_EQ(Main::settings.fsel.kind, FeatureSelection::NoFS);
  EXPECT_EQ(
      Main::settings.sprog + Main::settings.sfile + Main::settings.sargs + Main::settings.sforcef,
      "");
  EXPECT_EQ(Main::settings.sspec, std::make_tuple(100, 500, 50));
  EXPECT_FALSE(Main::settings.curve);
  EXPECT_FALSE(Main::settings.no_id || Main::settings.no_ood || Main::settings.lastweight ||
               Main::settings.multilabel || Main::settings.bitvec || Main::settings.online ||
               Main::settings.pa || Main::settings.tune);
  EXPECT_EQ(Main::settings.repeat, 1);
  EXPECT_EQ(Main::settings.norm, 0);
  EXPECT_FALSE(Main::settings.kernel);
  EXPECT_FALSE(Main::settings.abffs_batch);
}

// The first line changes several settings and the second gives no options at all, so a value that
// survives from the first shows up here. maxi shows it best: it must be 20, the multitron default,
// and neither the 7 given before nor the 100 used for binary.
TEST(Settings, EachCommandLineStartsFromInitialValues) {
  parse({"-quiet", "-maxi", "7", "-minfc", "2", "-predict", "m", "binary", "data"});
  parse({"multitron", "d2"});
  EXPECT_FALSE(Main::settings.quiet);
  EXPECT_EQ(Main::settings.maxi, 20);
  EXPECT_EQ(Main::settings.fsel.kind, FeatureSelection::NoFS);
  EXPECT_FALSE(Main::settings.predict_file);
  EXPECT_EQ(Main::settings.model_type, Main::ModelType::Multitron);
  EXPECT_EQ(Main::settings.input_file, "d2");
}

TEST(Settings, ModelTypesAndIterationDefaults) {
  const struct {
    const char* word;
    Main::ModelType type;
    // Iteration limit expected when the line gives none; it depends on the model type, so it can
    // only be settled once that word is known.
    int maxi;
  } rows[] = {
      {"binary", Main::ModelType::Binary, 100},
      {"binomial", Main::ModelType::Binomial, 100},
      {"multiclass", Main::ModelType::Multiclass, 100},
      {"perceptron", Main::ModelType::Perceptron, 20},
      {"multitron", Main::ModelType::Multitron, 20},
  };
  for (const auto& r : rows) {
    parse({r.word, "d"});
    EXPECT_EQ(Main::settings.model_type, r.type) << r.word;
    EXPECT_EQ(Main::settings.maxi, r.maxi) << r.word;
    // An explicit -1 gives the same result as leaving -maxi out: the model type's default applies,
    // for example 20 for perceptron. A caller can't use -1 to ask for anything else.
    parse({"-maxi", "-1", r.word, "d"});
    EXPECT_EQ(Main::settings.maxi, r.maxi) << r.word;
  }
  parse({"-sprog", "p", "density", "d"});
  EXPECT_EQ(Main::settings.model_type, Main::ModelType::Density);
  EXPECT_EQ(Main::settings.maxi, 100);
}

TEST(Settings, OptionEffects) {
  using S = std::function<bool()>;
  // Each row is a full command line plus a check on the settings after it. The numeric rows show
  // the accepted notations: 0x10 is 16, 0o17 is 1*8 + 7 = 15, 0B101 is 5, underscores are dropped,
  // and the hexadecimal float 0x1p4 is 1 * 2^4 = 16. Where an option is repeated, or -norm1 meets
  // -norm2, the later one wins.
  const struct {
    std::vector<std::string> words;
    // Captures nothing and reads the shared settings when called, so it must run after this row's
    // parse and before the next.
    S holds;
  } rows[] = {
      {{"-filespec", "binary", "d"}, [] { return Main::settings.filespec; }},
      {{"-fvals", "binary", "d"}, [] { return !Main::settings.bernoulli; }},
      {{"-explicit", "multiclass", "d"}, [] { return !Main::settings.implicit; }},
      {{"-quiet", "binary", "d"}, [] { return Main::settings.quiet; }},
      {{"-nobias", "binary", "d"}, [] { return !Main::settings.bias; }},
      {{"-tune", "binary", "d"}, [] { return Main::settings.tune; }},
      {{"-lastweight", "binary", "d"}, [] { return Main::settings.lastweight; }},
      {{"-no-id", "binary", "d"}, [] { return Main::settings.no_id && !Main::settings.no_ood; }},
      {{"-no-ood", "binary", "d"}, [] { return Main::settings.no_ood && !Main::settings.no_id; }},
      {{"-online", "binary", "d"}, [] { return Main::settings.online; }},
      {{"-multilabel", "multitron", "d"}, [] { return Main::settings.multilabel; }},
      {{"-bitvec", "multitron", "d"}, [] { return Main::settings.bitvec; }},
      {{"-nc", "multiclass", "d"}, [] { return Main::settings.nc; }},
      {{"-pa", "perceptron", "d"}, [] { return Main::settings.pa; }},
      {{"-pa", "multitron", "d"}, [] { return Main::settings.pa; }},
      {{"-norm1", "binary", "d"}, [] { return Main::settings.norm == 1; }},
      {{"-norm1", "-norm2", "binary", "d"}, [] { return Main::settings.norm == 2; }},
      {{"-norm2", "-norm1", "binary", "d"}, [] { return Main::settings.norm == 1; }},
      {{"-maxi", "0x10", "binary", "d"}, [] { return Main::settings.maxi == 16; }},
      {{"-maxi", "1_000", "binary", "d"}, [] { return Main::settings.maxi == 1000; }},
      {{"-maxi", "0o17", "binary", "d"}, [] { return Main::settings.maxi == 15; }},
      {{"-maxi", "0B101", "binary", "d"}, [] { return Main::settings.maxi == 5; }},
      {{"-maxi", "5", "-maxi", "7", "binary", "d"}, [] { return Main::settings.maxi == 7; }},
      {{"-maxi", "2147483647", "binary", "d"}, [] { return Main::settings.maxi == 2147483647; }},
      {{"-memory", "2", "binary", "d"}, [] { return Main::settings.memory == 2; }},
      {{"-repeat", "-3", "binary", "d"}, [] { return Main::settings.repeat == -3; }},
      {{"-lambda", "0", "binary", "d"}, [] { return Main::settings.lambda == 0.0; }},
      {{"-lambda", "1_0.5", "binary", "d"}, [] { return Main::settings.lambda == 10.5; }},
      {{"-lambda", "inf", "binary", "d"}, [] { return std::isinf(Main::settings.lambda); }},
      {{"-dpp", " 0x1p4", "binary", "d"}, [] { return Main::settings.dpp == 16.0; }},
      {{"-dpp", "-1e-3", "binary", "d"}, [] { return Main::settings.dpp == -1e-3; }},
      {{"-init", "", "binary", "d"}, [] { return Main::settings.init_file == ""; }},
      {{"-mean", "m.gz", "binary", "d"}, [] { return Main::settings.mean_file == "m.gz"; }},
      {{"-sargs", "-a b", "-sprog", "s p", "density", "d"},
       [] {
         // Neither -sprog nor -sargs touches sforcef, but -sfile does: it writes its value to both
         // sfile and sforcef. The following rows show the effect of order: a -sforcef after -sfile
         // keeps its own value, while one before it is overwritten.
         return Main::settings.sargs == "-a b" && Main::settings.sprog == "s p" &&
                Main::settings.sforcef.empty();
       }},
      {{"-sfile", "a:b", "density", "d"},
       [] { return Main::settings.sfile == "a:b" && Main::settings.sforcef == "a:b"; }},
      {{"-sfile", "a", "-sforcef", "b", "density", "d"},
       [] { return Main::settings.sfile == "a" && Main::settings.sforcef == "b"; }},
      {{"-sforcef", "b", "-sfile", "a", "density", "d"},
       [] { return Main::settings.sfile == "a" && Main::settings.sforcef == "a"; }},
      {{"-sforcef", "b", "binary", "d"}, [] { return Main::settings.sforcef == "b"; }},
      {{"-sprog", "p", "-sspec", ",20,90,10", "density", "d"},
       [] { return Main::settings.sspec == std::make_tuple(20, 90, 10); }},
      {{"-curve", "2,3", "binary", "d"},
       [] { return Main::settings.curve == std::make_pair(2, 3); }},
      {{"-repeat", "4", "-explicit", "perceptron", "d"},
       [] { return Main::settings.repeat == 4 && !Main::settings.implicit; }},
      // the last two words are never options, even when an option takes one
      {{"-quiet", "-predict", "binary", "data"},
       [] {
         // The word "binary" is used twice here: -predict takes it as its argument, and it still
         // serves as the model type because it is the second to last word.
         return Main::settings.quiet && Main::settings.predict_file == "binary" &&
                Main::settings.model_type == Main::ModelType::Binary &&
                Main::settings.input_file == "data";
       }},
      {{"-predict", "m", "density", "d"}, [] { return Main::settings.predict_file == "m"; }},
      {{"-kernel", "20:rbf:0.5:class", "binary", "d"},
       [] {
         // The spec's fields land in order: 20 in d, rbf in the kind, 0.5 in param, and the flag
         // "class" in by_class, while by_distance stays off because "dist" isn't listed.
         return Main::settings.kernel && Main::settings.kernel->kernel.kind == Kernel::Rbf &&
                Main::settings.kernel->kernel.param == 0.5 && Main::settings.kernel->d == 20 &&
                !Main::settings.kernel->by_distance && Main::settings.kernel->by_class;
       }},
  };
  for (const auto& r : rows) {
    std::string line;
    // Brackets keep blanks and word limits visible in the failure trace, as in [-dpp][
    // 0x1p4][binary][d].
    for (const auto& w : r.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    // A throw ends the whole test here, since the check below would otherwise look at settings
    // from a parse that didn't finish.
    ASSERT_NO_THROW(parse(r.words));
    EXPECT_TRUE(r.holds());
  }
}

// The feature selection options share one slot, fsel, so a later option replaces both the kind and
// the count of an earlier one: -minfc 3 followed by -bnsfs 100 leaves BNS with 100.
TEST(Settings, FeatureSelectionLastOptionWins) {
  parse({"-minfc", "3", "-bnsfs", "100", "binary", "d"});
  EXPECT_EQ(Main::settings.fsel.kind, FeatureSelection::BNS);
  EXPECT_EQ(Main::settings.fsel.n, 100);
  EXPECT_FALSE(Main::settings.abffs_batch);

  // A later -minfc must undo both traces of -abffs, the kind in fsel and the separate abffs_batch.
  // Resetting only fsel would leave a batch size of 10 behind.
  parse({"-abffs", "10", "-minfc", "2", "multiclass", "d"});
  EXPECT_EQ(Main::settings.fsel.kind, FeatureSelection::MinFC);
  EXPECT_EQ(Main::settings.fsel.n, 2);
  EXPECT_FALSE(Main::settings.abffs_batch);

  // abffs only with multiclass; the last word decides whether the check applies
  parse({"-abffs", "10", "-minfc", "2", "multitron", "d"});
  // Reaching this line is part of the test: -abffs was on the line with a model type other than
  // multiclass, yet the parse didn't throw because -minfc had replaced it.
  EXPECT_FALSE(Main::settings.abffs_batch);

  parse({"-minfc", "2", "-abffs", "10", "multiclass", "d"});
  EXPECT_EQ(Main::settings.fsel.kind, FeatureSelection::ABFFS);
  // With -abffs last, its number is kept in abffs_batch, so that field tells both that the method
  // is active and how large its batch is.
  EXPECT_EQ(Main::settings.abffs_batch, 10);
}

TEST(Settings, ExplicitBinaryWarnsAndBecomesMulticlass) {
  // Has to exist before the parse, because the warning is written while the words are being read.
  testsupport::CaptureStderr cap;
  // -quiet is included to show that it doesn't silence this warning.
  parse({"-quiet", "-explicit", "-nc", "binary", "d"});
  std::string err = cap.text();
  EXPECT_EQ(err,
            "Warning: it makes no sense to use -explicit with binary optimization\n"
            "         we will proceed as if you had said multiclass, but the output\n"
            "         will differ slightly from standard binary weights\n");
  // The stored type differs from the word on the command line, so later code that looks at
  // model_type sees multiclass. The iteration limit can't reveal the switch, as both types default
  // to 100.
  EXPECT_EQ(Main::settings.model_type, Main::ModelType::Multiclass);
  EXPECT_FALSE(Main::settings.implicit);
  EXPECT_TRUE(Main::settings.nc);
  EXPECT_EQ(Main::settings.maxi, 100);
}

TEST(Settings, ArgErrorPrintsUsageThenFails) {
  testsupport::CaptureStderr cap;
  try {
    Main::arg_error("boom");
    // Reached only if arg_error returns normally, which callers may rely on never happening. FAIL
    // leaves the test function without throwing, so the handler below doesn't hide it.
    FAIL() << "arg_error returned";
  } catch (const vorel::Failure& f) {
    EXPECT_STREQ(f.what(), "Error: boom");
    EXPECT_STREQ(f.kind(), "Failure");
  }
  // Only the usage text goes to stderr. The message "Error: boom" travels in the exception alone,
  // so whoever catches it has to print it.
  EXPECT_EQ(cap.text(), std::string(Main::usage) + "\n");
}

// ---- argument readers ----

TEST(Readers, IntegerArguments) {
  // Accepted text is an optional minus, an optional base prefix in either case, then a digit,
  // after which underscores may appear anywhere: "1__0_" is 10, but "_1" and "0x_1" fail. Range is
  // checked on the full value and not after narrowing: 0x100000000 is 2^32, whose low 32 bits are
  // 0, and 0x7fffffffffffffff would narrow to -1, yet both must be refused.
  const struct {
    const char* text;
    bool ok;
    // Compared only when ok is true. The smallest int is spelled -2147483647 - 1 because the
    // literal 2147483648 doesn't fit an int.
    int value;
  } rows[] = {
      {"0", true, 0},
      {"-17", true, -17},
      {"1__0_", true, 10},
      {"-0x10", true, -16},
      {"0XfF", true, 255},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"0x100000000", false, 0},
      {"99999999999999999999999", false, 0},
      {"0x7fffffffffffffff", false, 0},
      {"0b1_0000_0000_0000_0000_0000_0000_0000_0000", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"_1", false, 0},
      {"0x_1", false, 0},
      {"0o8", false, 0},
      {"1.0", false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string("[") + r.text + "]");
    if (r.ok) {
      EXPECT_EQ(Main::int_of_arg(r.text), r.value);
    } else {
      EXPECT_THROW(Main::int_of_arg(r.text), vorel::Failure);
    }
  }
}

TEST(Readers, FloatArguments) {
  EXPECT_EQ(Main::float_of_arg("1_000.5"), 1000.5);
  EXPECT_EQ(Main::float_of_arg("0x1p4"), 16.0);
  // Leading blanks are accepted for floats, unlike for integers, where " 5" fails. Trailing blanks
  // fail in both.
  EXPECT_EQ(Main::float_of_arg("  -2.5e1"), -25.0);
  // NaN compares unequal to itself, so an equality check could never pass here.
  EXPECT_TRUE(std::isnan(Main::float_of_arg("NaN")));
  EXPECT_TRUE(std::isinf(Main::float_of_arg("-Infinity")));
  // A lone underscore has no digits left once underscores are dropped, and "2.5x" shows that the
  // whole text must be used up, not just a numeric start.
  for (const char* bad : {"", "_", "2.5x", "2.5 ", "abc", "1,5"})
    EXPECT_THROW(Main::float_of_arg(bad), vorel::Failure) << "[" << bad << "]";
}

TEST(Readers, SampleAndCurveSpecs) {
  EXPECT_EQ(Main::read_sspec("20,90,10"), std::make_tuple(20, 90, 10));
  // One separator at either end is tolerated, but not two, and an empty field between numbers is
  // an error, as the list of bad specs below shows.
  EXPECT_EQ(Main::read_sspec(",20,90,10"), std::make_tuple(20, 90, 10));
  EXPECT_EQ(Main::read_sspec("20,90,10,"), std::make_tuple(20, 90, 10));
  // Each field follows the integer rules, so signs, prefixes and underscores work here, while a
  // blank or a plus sign, as in "20, 90,10" or "20,90,+1", is refused.
  EXPECT_EQ(Main::read_sspec("-1,0x10,1_0"), std::make_tuple(-1, 16, 10));
  for (const char* bad : {"20,90", "20,,90", "20,90,10,,", ",,20,90,10", "", ",", "20,90,10,1",
                          "20, 90,10", "20,90,+1"})
    EXPECT_THROW(Main::read_sspec(bad), vorel::Failure) << "[" << bad << "]";

  EXPECT_EQ(Main::read_cspec("2,2"), std::make_pair(2, 2));
  EXPECT_EQ(Main::read_cspec(",10,3,"), std::make_pair(10, 3));
  EXPECT_EQ(Main::read_cspec("0,1"), std::make_pair(0, 1));  // range is not checked here
  // The tolerated end separators don't count as fields: "2," and ",2" still hold one number where
  // two are needed.
  for (const char* bad : {"2", "2,2,2", "2,", ",2", "2,,", "a,b", ""})
    EXPECT_THROW(Main::read_cspec(bad), vorel::Failure) << "[" << bad << "]";
}

TEST(Readers, KernelSpecs) {
  const struct {
    const char* text;
    Kernel::Kind kind;
    // Linear takes no parameter and leaves 0.0 here. For poly and rbf the third field is required
    // and read as a float, so "1_5" gives 15 and "-inf" is allowed.
    double param;
    int d;
    // Set by the words "dist" and "class", which may come in either order and may be repeated.
    bool by_distance, by_class;
  } good[] = {
      {"20:rbf:0.5:class", Kernel::Rbf, 0.5, 20, false, true},
      {"10:linear", Kernel::Linear, 0.0, 10, false, false},
      {"10:poly:2:dist:class", Kernel::Poly, 2.0, 10, true, true},
      {"10:linear:class:dist", Kernel::Linear, 0.0, 10, true, true},
      {"5:rbf:1:dist:dist", Kernel::Rbf, 1.0, 5, true, false},
      {":0x10:poly:1_5", Kernel::Poly, 15.0, 16, false, false},
      {"3:linear:", Kernel::Linear, 0.0, 3, false, false},
      {"-4:rbf:-inf", Kernel::Rbf, -INFINITY, -4, false, false},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    KernelSpec ks = Main::read_kernelspec(g.text);
    EXPECT_EQ(ks.kernel.kind, g.kind);
    // Exact comparison works because the finite values used are exactly representable, and it
    // holds for the infinite one too.
    EXPECT_EQ(ks.kernel.param, g.param);
    EXPECT_EQ(ks.d, g.d);
    EXPECT_EQ(ks.by_distance, g.by_distance);
    EXPECT_EQ(ks.by_class, g.by_class);
  }
  // Kind names are case-sensitive, poly and rbf can't go without their parameter, and an empty
  // field in the middle is refused. In the last spec the flags are read through to the end, so the
  // stray 2 after two valid words still fails.
  for (const char* bad :
       {"5:poly", "5:rbf", "5:linear:near", "5", "", "5:", "x:linear", "5:Linear", "5::linear",
        "5:poly::dist", "5:poly:x", "5:rbf:1::dist", "5:linear:dist:dist:2"})
    EXPECT_THROW(Main::read_kernelspec(bad), vorel::Failure) << "[" << bad << "]";
}

// The first argument holds the flags found so far, and each word can only switch one on: {true,
// false} with "class" twice gives {true, true}. The distance flag survives though "dist" isn't in
// the list.
TEST(Readers, KernelRestKeepsGivenFlags) {
  std::vector<std::string_view> none;
  EXPECT_EQ(Main::parse_kernel_rest({true, false}, none), std::make_pair(true, false));
  std::vector<std::string_view> cls = {"class", "class"};
  EXPECT_EQ(Main::parse_kernel_rest({true, false}, cls), std::make_pair(true, true));
  // The valid first word doesn't save the list: the second differs only in case and is refused.
  std::vector<std::string_view> bad = {"dist", "Dist"};
  EXPECT_THROW(Main::parse_kernel_rest({false, false}, bad), vorel::Failure);
}

}  // namespace
