// The program's frame: exit status, the fatal-error line and output flushing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support.hpp"

using testsupport::run_vorel;
using testsupport::TempDir;

namespace {

// The length test must come first, because the unsigned subtraction would wrap if the tail were
// longer than the string.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs a shell command line and returns the exit status of its last command.
int shell(const std::string& cmd) {
  // std::system returns a wait status, not an exit code, so it has to be unpacked. Death by a
  // signal gives -1, which no expected status equals.
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Quotes a word for the shell. Nothing is special inside single quotes except the quote itself, so
// that one closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string q(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

}  // namespace

TEST(MainFrame, UncaughtFailureEndsWithTheFatalLineAndStatusTwo) {
  TempDir d;
  struct Case {
    const char* what;
    std::string input;
    std::string line;
  };
  const std::string missing = d.path() + "/no such file";
  const Case cases[] = {
      {"missing input", missing, "Sys_error(\"" + missing + ": No such file or directory\")"},
      {"directory as input", d.path(), "Sys_error(\"" + d.path() + ": Is a directory\")"},
      {"bad label, quotes escaped", d.write("bad.txt", "1 a\nz\"q a\n"),
       "Failure(\"error: \\\"float_of_string\\\" occured on line 2 when trying to parse "
       "\\\"z\\\"q\\\" as a "
       "float for binary class number\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run_vorel({"-quiet", "binary", c.input});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ends_with(r.err, "Fatal error: exception " + c.line + "\n")) << r.err;
  }
}

TEST(MainFrame, ResultsWrittenBeforeAFailureReachTheOutputFirst) {
  // Binomial prediction lines are not flushed one by one; the frame must
  // flush them before it writes the fatal line.
  TempDir d;
  std::string model = d.write("model", "**BIAS** 0.5\na 1.0\n");
  std::string data = d.write("data", "0.5 a\n1 a\n0 b\nzz a\n1 a\n");
  std::string both = d.path() + "/both";
  int st = shell(q(VOREL_BIN) + " -predict " + q(model) + " binomial " + q(data) + " > " + q(both) +
                 " 2>&1");
  EXPECT_EQ(st, 2);
  std::string text = testsupport::read_file(both);
  const std::string fatal =
      "Fatal error: exception Failure(\"error: \\\"float_of_string\\\" occured on line 4 when "
      "trying to parse "
      "\\\"zz\\\" as a float for binomial class value\")\n";
  ASSERT_TRUE(ends_with(text, fatal)) << text;
  std::string before = text.substr(0, text.size() - fatal.size());
  int lines = 0;
  for (char c : before) lines += c == '\n';
  EXPECT_EQ(lines, 3) << before;                            // the three examples before the bad one
  EXPECT_EQ(before.find("Error rate"), std::string::npos);  // no summary after a failure
}

TEST(MainFrame, OutputThatCannotBeWrittenFailsTheRun) {
  TempDir d;
  std::string data = d.write("train", "1 a b\n0 c\n");
  std::string err = d.path() + "/err";
  // Writing to /dev/full fails with "No space left on device", so the run must report lost output
  // instead of exiting with 0.
  int st = shell(q(VOREL_BIN) + " -quiet binary " + q(data) + " > /dev/full 2> " + q(err));
  EXPECT_EQ(st, 2);
  EXPECT_EQ(testsupport::read_file(err),
            "Fatal error: exception Sys_error(\"standard output: No space left on device\")\n");

  // The same data with a working output succeeds, which shows that the failure above came from the
  // output alone.
  auto ok = run_vorel({"-quiet", "binary", data});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_NE(ok.out.find("**BIAS**"), std::string::npos);
}

TEST(MainFrame, AnAllocationBeyondTheMemoryLimitEndsWithOutOfMemory) {
  // One stray label gives every explicit example 20 million class slots,
  // far past the limit given to the process.
  TempDir d;
  std::string data = d.write("train", "0 # a # b\n1 # a # c\n20000000 # b # c\n");
  auto r = testsupport::run_vorel_limited({"-quiet", "-explicit", "multiclass", data}, "", 256);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ends_with(r.err, "Fatal error: exception Out_of_memory\n")) << r.err;
}
