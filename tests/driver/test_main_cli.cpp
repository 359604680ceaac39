// Command-line errors as the user sees them: exit status, standard error
// byte for byte, nothing on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/main.hpp"
#include "support.hpp"

namespace {

using testsupport::run_vorel;

// The fixture, not Main::usage, is the reference for expected output, so a change to the program's
// text shows up in every test that compares the usage.
std::string usage_fixture() { return testsupport::read_file(testsupport::fixture("usage.txt")); }

// The message goes in unescaped, which is enough because the messages tested here hold no double
// quote, backslash or line break.
std::string fatal_line(const std::string& msg) {
  return "Fatal error: exception Failure(\"" + msg + "\")\n";
}

// Brackets keep empty and blank words visible in a failure trace: "-maxi", "", "binary", "d"
// becomes [-maxi] [] [binary] [d].
std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + ("[" + w + "]");
  return s;
}

// Ends in a line break of its own, so the usage text can follow it directly, with no empty line
// between.
const char* const kExplicitWarning =
    "Warning: it makes no sense to use -explicit with binary optimization\n"
    "         we will proceed as if you had said multiclass, but the output\n"
    "         will differ slightly from standard binary weights\n";

TEST(Usage, TextMatchesFixtureByteForByte) {
  std::string fx = usage_fixture();
  ASSERT_FALSE(fx.empty());
  EXPECT_EQ(std::string(Main::usage), fx);
  size_t lines = 0;
  for (char c : fx) lines += c == '\n';
  // The comparison above would still pass if the program's text and the fixture were changed
  // alike; the line count also pins the fixture itself.
  EXPECT_EQ(lines, 118u);
  EXPECT_NE(fx.find("specify the program \n"), std::string::npos);
  // find returns the first match, so no earlier line ends in a blank. The phrase "specify the
  // program" is 19 characters long, which puts its blank and line break at offset 19.
  EXPECT_EQ(fx.find(" \n"), fx.find("specify the program \n") + 19);  // the one trailing blank
}

TEST(Usage, TooFewWordsPrintsUsageEmptyLineThenError) {
  // No words at all, and a valid model type without a data argument, must give the same output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"binary"}}) {
    auto r = run_vorel(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_fixture() + "\n" + fatal_line("Error: not enough arguments"));
  }
}

// Shared by both error tables. In BareFailures the message is already complete, since no prefix is
// added there.
struct ErrorRow {
  std::vector<std::string> args;
  std::string message;  // without the "Error: " prefix
};

// Every usage error of the command line: usage text, empty line, the error.
TEST(CommandLine, UsageErrors) {
  // The last word is the data and the one before it the model type; the words ahead of them are
  // read as options from left to right. Some rows sit right at a limit: 2147483648 is one more
  // than the largest signed 32-bit integer, and 0b102 has a digit that is not binary. A NaN
  // -lambda is refused with the negative ones, although -dpp accepts nan in
  // ValidLinesRaiseNoUsageError.
  const std::vector<ErrorRow> rows = {
      // model type: with three words no option is read; keywords are case-sensitive
      {{"-quiet", "data"}, "'-quiet' is not a valid optimization type"},
      {{"Binary", "data"}, "'Binary' is not a valid optimization type"},
      {{"-maxi", "5", "bin", "data"}, "'bin' is not a valid optimization type"},
      // unknown options
      {{"-norm", "binary", "d"}, "unknown option: '-norm'"},
      {{"--quiet", "binary", "d"}, "unknown option: '--quiet'"},
      {{"-foo", "-pa", "binary", "d"}, "unknown option: '-foo'"},
      {{"binary", "binary", "d"}, "unknown option: 'binary'"},
      // an option's argument may be the model-type word itself
      {{"-maxi", "binary", "data"}, "-maxi expects an integer argument"},
      // integer arguments
      {{"-maxi", "+5", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", " 5", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "5x", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "_5", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "0x", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "0b102", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "1e3", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "2147483648", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-abffs", "x", "multiclass", "d"}, "-abffs expects an integer argument"},
      {{"-bnsfs", "1.5", "binary", "d"}, "-bnsfs expects an integer argument"},
      {{"-memory", "m", "binary", "d"}, "-memory expects an integer argument"},
      {{"-minfc", "", "binary", "d"}, "-minfc expects an integer argument"},
      {{"-repeat", "two", "binary", "d"}, "-repeat expects an integer argument"},
      // float arguments
      {{"-dpp", "abc", "binary", "d"}, "-dpp expects a float argument"},
      {{"-dpp", "", "binary", "d"}, "-dpp expects a float argument"},
      {{"-lambda", "2.5x", "binary", "d"}, "-lambda expects a float argument"},
      {{"-lambda", "_", "binary", "d"}, "-lambda expects a float argument"},
      // structured arguments (note the message's own spelling for -curve)
      {{"-curve", "2", "binary", "d"}, "-curve expects and argument of the form 'min,step'"},
      {{"-curve", "2,2,2", "binary", "d"}, "-curve expects and argument of the form 'min,step'"},
      {{"-curve", "2,x", "binary", "d"}, "-curve expects and argument of the form 'min,step'"},
      {{"-sspec", "20,90", "binary", "d"},
       "-sspec expects an argument of the form 'burnin,numsamples,spacing'"},
      {{"-sspec", "20,,90", "binary", "d"},
       "-sspec expects an argument of the form 'burnin,numsamples,spacing'"},
      {{"-kernel", "5:poly", "binary", "d"}, "-kernel expects an argument"},
      {{"-kernel", "5:linear:near", "binary", "d"}, "-kernel expects an argument"},
      {{"-kernel", "5:sigmoid:1", "binary", "d"}, "-kernel expects an argument"},
      {{"-kernel", "five:linear", "binary", "d"}, "-kernel expects an argument"},
      // the first bad word ends the run; later words are not examined
      {{"-maxi", "x", "-foo", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-maxi", "x", "-memory", "y", "binary", "d"}, "-maxi expects an integer argument"},
      {{"-pa", "-maxi", "x", "binary", "d"}, "cannot use -pa except with perceptron or multitron"},
      {{"-pa", "multiclass", "d"}, "cannot use -pa except with perceptron or multitron"},
      // checks, in their order
      {{"-maxi", "0", "binary", "d"}, "-maxi should be >= 1"},
      {{"-maxi", "-2", "perceptron", "d"}, "-maxi should be >= 1"},
      {{"-maxi", "0", "-memory", "1", "binary", "d"}, "-maxi should be >= 1"},
      {{"-memory", "1", "perceptron", "d"}, "-memory should be >= 2"},
      {{"-lambda", "-0.5", "binary", "d"}, "-lambda should be >= 0"},
      {{"-lambda", "-inf", "binary", "d"}, "-lambda should be >= 0"},
      {{"-lambda", "nan", "binary", "d"}, "-lambda should be >= 0"},
      {{"-curve", "0,2", "binary", "d"},
       "-curve 0,2 would never end: the first size must be at least 1 and the step at least 2"},
      {{"-curve", "2,1", "-curve", "3,-2", "multiclass", "d"},
       "-curve 3,-2 would never end: the first size must be at least 1 and the step at least 2"},
      {{"-curve", "2,1", "-memory", "1", "binary", "d"}, "-memory should be >= 2"},
      {{"-multilabel", "binary", "d"},
       "-multilabel should only be used for multiclass problems...for binary problems, use "
       "binomial optimization"},
      {{"-multilabel", "-explicit", "binary", "d"},
       "-multilabel should only be used for multiclass problems...for binary problems, use "
       "binomial optimization"},
      {{"-bitvec", "multiclass", "d"},
       "-bitvec should only be used for multitron problems...for binary problems, use binomial "
       "optimization"},
      {{"density", "d"}, "need to specify -sprog for sampled problems"},
      {{"-sprog", "p", "binary", "d"}, "spurious use of -sprog for non-sampled problem"},
      {{"-sfile", "f", "multiclass", "d"}, "spurious use of -sfile for non-sampled problem"},
      {{"-sprog", "p", "-sfile", "f", "density", "d"}, "only one of -sprog and -sfile allowed"},
      {{"-explicit", "binomial", "d"}, "cannot use -explicit with binomial optimization"},
      {{"-abffs", "5", "-explicit", "multiclass", "d"},
       "can only use abffs feature selection with implicit data"},
      {{"-abffs", "5", "multitron", "d"},
       "can only use abffs feature selection with multiclass problems"},
      {{"-abffs", "5", "-nc", "multitron", "d"},
       "can only use abffs feature selection with multiclass problems"},
  };
  const std::string usage = usage_fixture();
  // Rows with two faults fix which one is reported. Bad arguments and the -pa conflict stop the
  // reading at once, so "-pa -maxi x" reports -pa. Range checks come after reading, in an order of
  // their own: "-curve 2,1 -memory 1" reports -memory although -curve stands first. A repeated
  // option counts with its last value, so "-curve 2,1 -curve 3,-2" names 3,-2.
  for (const auto& row : rows) {
    auto r = run_vorel(row.args);
    SCOPED_TRACE(join(row.args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The "Error: " prefix belongs inside the quotes of the Failure text. Whole-string equality
    // also rules out a second message after the first.
    EXPECT_EQ(r.err, usage + "\n" + fatal_line("Error: " + row.message));
  }
}

// Four conflicts fail with the bare message: no usage text, no prefix.
TEST(CommandLine, BareFailures) {
  // The first three rows cover each pair of -nc, -bitvec and -multilabel. In the others -nc meets
  // a model type it does not accept, and its message wins: with "-abffs 5" on binomial the run
  // reports -nc, not the rule that abffs needs a multiclass problem.
  const std::vector<ErrorRow> rows = {
      {{"-nc", "-multilabel", "multiclass", "d"}, "cannot use both -nc and -multilabel"},
      {{"-bitvec", "-multilabel", "multitron", "d"}, "cannot use both -bitvec and -multilabel"},
      {{"-nc", "-bitvec", "multitron", "d"}, "cannot use both -nc and -bitvec"},
      {{"-nc", "binary", "d"}, "-nc must be used with multiclass or multitron optimization"},
      {{"-nc", "-sfile", "s", "density", "d"},
       "-nc must be used with multiclass or multitron optimization"},
      {{"-nc", "-abffs", "5", "binomial", "d"},
       "-nc must be used with multiclass or multitron optimization"},
  };
  for (const auto& row : rows) {
    auto r = run_vorel(row.args);
    SCOPED_TRACE(join(row.args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fatal_line(row.message));
  }
}

// The warning of -explicit with binary comes first, and a later check may
// still fail.
TEST(CommandLine, ExplicitBinaryWarningPrecedesLaterUsageError) {
  // -quiet does not silence the warning, which must still come out ahead of the usage text.
  auto r = run_vorel({"-quiet", "-explicit", "-abffs", "5", "binary", "d"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            kExplicitWarning + usage_fixture() + "\n" +
                fatal_line("Error: can only use abffs feature selection with implicit data"));
}

// Valid command lines get past the settings: no usage text, no "Error: ".
TEST(CommandLine, ValidLinesRaiseNoUsageError) {
  testsupport::TempDir dir;
  // Neither path is ever created, so a run that passes the settings finds no data to train on and
  // standard output stays empty. The exit status is left unchecked.
  const std::string d = dir.path() + "/missing-data";
  const std::string m = dir.path() + "/missing-model";
  // Several rows are near twins of refused ones. -maxi -1 is accepted while 0 and -2 are not.
  // "-curve 0,1" alone would be refused, but the later 1,2, the smallest pair allowed, replaces
  // it. -minfc after -abffs replaces that selection, so binomial is fine. -nc goes with binary
  // only because -explicit makes it proceed as multiclass. A leading comma in -sspec is harmless,
  // whereas the doubled one in "20,,90" is an error.
  const std::vector<std::vector<std::string>> rows = {
      {"binary", d},
      {"-maxi", "-1", "binary", d},
      {"-lambda", "0", "-dpp", "nan", "binary", d},
      {"-pa", "perceptron", d},
      {"-pa", "-online", "-bitvec", "multitron", d},
      {"-explicit", "-nc", "binary", d},
      {"-sprog", "p", "-sspec", ",20,90,10", "density", d},
      {"-predict", m, "density", d},
      {"-kernel", "5:rbf:1:dist:dist", "binary", d},
      {"-curve", "0,1", "-curve", "1,2", "binary", d},
      {"-abffs", "10", "-minfc", "2", "binomial", d},
      {"-abffs", "0", "-bnsfs", "2", "multiclass", d},
      {"-abffs", "3", "-nc", "multiclass", d},
      // every option at once
      {"-filespec",      "-fvals",    "-quiet",  "-maxi",   "7",      "-dpp",
       "1e-4",           "-memory",   "3",       "-lambda", "0.5",    "-tune",
       "-sfile",         "a:b",       "-sargs",  "x y",     "-sspec", "1,2,3",
       "-sforcef",       "f",         "-mean",   m,         "-init",  m,
       "-abffs",         "3",         "-minfc",  "1",       "-bnsfs", "2",
       "-curve",         "2,2",       "-nobias", "-repeat", "2",      "-lastweight",
       "-no-id",         "-no-ood",   "-online", "-norm1",  "-norm2", "-kernel",
       "4:poly:2:class", "-explicit", "density", d},
  };
  for (const auto& args : rows) {
    auto r = run_vorel(args);
    SCOPED_TRACE(join(args));
    EXPECT_EQ(r.out, "");
    // The searches are case-sensitive: the "error: " of a "Fatal error: " line does not match
    // "Error: ", so a failure on the missing files is tolerated. The -explicit warning contains
    // neither text and may appear too.
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;
  }
}

}  // namespace
