// The density sampler: sample lines, the external program and sample files,
// and independence sampling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "optim/wsemlm.hpp"
#include "support.hpp"
#include "util/failure.hpp"
#include "util/util_core.hpp"

using testsupport::failure_of;
using Wsemlm::Sample;
using Wsemlm::SampleSource;

namespace {

// Feature names with fixed ids, unknown names numbered from 100 on.
struct TableMapper {
  std::map<std::string, int32_t> ids{{"a", 7}, {"b", 9}};
  // Records every name looked up, in call order and with repeats, so a test can read back text
  // that a sampler program put into a sample line.
  std::vector<std::string> seen;
  int32_t operator()(std::string_view n) {
    seen.emplace_back(n);
    auto it = ids.find(std::string(n));
    if (it != ids.end()) return it->second;
    // The size is taken before the insertion and counts the two preset names, so the first unknown
    // name gets 100 + 2 = 102 and the next 103.
    int32_t id = 100 + static_cast<int32_t>(ids.size());
    ids.emplace(std::string(n), id);
    return id;
  }
};

// The mapper holds a reference to m, so the table must outlive the mapper and any sample source
// built on it.
Wsemlm::NameMapper mapper_of(TableMapper& m) {
  return [&m](std::string_view n) { return m(n); };
}

// A source over lines held in memory, read round and round.
SampleSource lines_source(std::vector<std::string> lines, bool namesOnly, TableMapper& m) {
  auto pos = std::make_shared<size_t>(0);
  return [lines = std::move(lines), pos, namesOnly, &m](Sample& out) {
    Wsemlm::parse_sample_line(lines[(*pos)++ % lines.size()], mapper_of(m), namesOnly, out);
  };
}

// Runs the body in a fresh current directory with HOST and USER set.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory has to be remembered before the change, because TearDown returns to it
    // before dir_ is destroyed.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    host_.emplace("HOST");
    user_.emplace("USER");
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    host_.reset();
    user_.reset();
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string p = dir_.write(name, "#!/bin/sh\n" + body);
    // The sampler commands name the script by its path, so the shell needs the execute bit to run
    // it.
    chmod(p.c_str(), 0755);
    return p;
  }
  // The first n values of the external source over a generator script with
  // `total` samples asked for; err gets what it wrote to standard error.
  std::vector<double> draw_external(const std::string& body, int64_t total, int n,
                                    std::string& err) {
    std::string gen = script("gen.sh", body);
    TableMapper m;
    // Capturing starts before the source is created, so err holds what is written while the
    // program runs as well as the warnings from later draws.
    testsupport::CaptureStderr cap;
    SampleSource src = Wsemlm::mk_external_gen_q(gen, "", mapper_of(m), total, true);
    std::vector<double> got;
    Sample s;
    for (int k = 0; k < n; ++k) {
      src(s);
      got.push_back(s.s0);
    }
    err = cap.text();
    return got;
  }
  // Filters on the prefix because the directory also holds the generator scripts and the files
  // they write.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> r;
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
      std::string n = e.path().filename().string();
      if (n.rfind(".wsemlm.", 0) == 0) r.push_back(n);
    }
    return r;
  }

  testsupport::TempDir dir_;

 private:
  std::filesystem::path old_;
  std::optional<testsupport::ScopedEnv> host_, user_;
};

}  // namespace

TEST(WsemlmLine, ParsesBothFormsAndRejectsMalformedLines) {
  TableMapper m;
  Sample s;
  Wsemlm::parse_sample_line("-12.5 a\tb", mapper_of(m), true, s);
  EXPECT_DOUBLE_EQ(s.s0, -12.5);
  EXPECT_EQ(s.ids, (std::vector<int32_t>{7, 9, 0}));  // the bias slot comes last
  EXPECT_TRUE(s.vals.empty());

  // The same Sample is filled again, so ids left from the first line would show up here. Blanks at
  // both ends are ignored, and the form with values gets no bias slot.
  Wsemlm::parse_sample_line("  -3 a 0.5 b 2  ", mapper_of(m), false, s);  // storage reused
  EXPECT_DOUBLE_EQ(s.s0, -3);
  EXPECT_EQ(s.ids, (std::vector<int32_t>{7, 9}));
  EXPECT_EQ(s.vals, (std::vector<double>{0.5, 2.0}));

  // An underscore between digits is accepted in a number, and a line with a score but no features
  // is valid.
  Wsemlm::parse_sample_line("1_0", mapper_of(m), false, s);
  EXPECT_DOUBLE_EQ(s.s0, 10.0);
  EXPECT_TRUE(s.ids.empty());

  // The messages quote the input line unchanged, blanks included. Trailing text after a number, as
  // in 1x, is refused rather than cut off.
  struct Case {
    const char* line;
    bool namesOnly;
    const char* msg;
  } cases[] = {
      {"-3 a", false, "missing feature value in -3 a"},
      {"-3 a 1 b", false, "missing feature value in -3 a 1 b"},
      {" \t ", true, "malformed input line:  \t "},
      {"", false, "malformed input line: "},
      {"x a", true, "float_of_string"},
      {"-3 a 1x", false, "float_of_string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_of([&] { Wsemlm::parse_sample_line(c.line, mapper_of(m), c.namesOnly, s); }),
              c.msg)
        << c.line;
}

TEST(WsemlmLine, ScoreSkipsIdsAtOrAboveTheFeatureCount) {
  FloatVec w(12, 0.0f);
  w[0] = 0.25f;
  w[7] = 1.0f;
  w[9] = 2.0f;
  w[11] = 100.0f;
  // The sample's own number -12.5 is no part of the score: ids 7, 9 and 0 give 1 + 2 + 0.25 =
  // 3.25.
  Sample names{-12.5, {7, 9, 0}, {}};
  EXPECT_DOUBLE_EQ(Wsemlm::dot(10, w, names), 3.25);
  Sample vals{0, {7, 11, 9}, {0.5, 3.0, 2.0}};
  EXPECT_DOUBLE_EQ(Wsemlm::dot(10, w, vals), 4.5);  // id 11 is outside nF = 10
  // With nF = 12 the same sample also counts id 11: 0.5 * 1 + 3 * 100 + 2 * 2 = 304.5.
  EXPECT_DOUBLE_EQ(Wsemlm::dot(12, w, vals), 304.5);
}

TEST(WsemlmShell, QuotingMakesAnyTextOneInertWord) {
  EXPECT_EQ(Wsemlm::shell_quote("abc"), "'abc'");
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word opened again.
  EXPECT_EQ(Wsemlm::shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(Wsemlm::shell_quote(""), "''");
  // Just the file name and the sample count are quoted; the program and the extra arguments go in
  // as shell text, so $X is left for the shell to expand.
  EXPECT_EQ(Wsemlm::sampler_command("./gen -v", ".wsemlm.h.u.5", 12, "--n $X"),
            "./gen -v '.wsemlm.h.u.5' '12' --n $X");
}

TEST_F(InTempDir, TempFileNameUsesHostUserAndUnkWhenUnset) {
  setenv("HOST", "box", 1);
  setenv("USER", "ann", 1);
  std::string n = Wsemlm::temp_file_name();
  ASSERT_EQ(n.rfind(".wsemlm.box.ann.", 0), 0u) << n;
  std::string r = n.substr(std::string(".wsemlm.box.ann.").size());
  // What follows the host and user must be a non-empty run of digits.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.find_first_not_of("0123456789"), std::string::npos) << r;
  unsetenv("HOST");
  unsetenv("USER");
  EXPECT_EQ(Wsemlm::temp_file_name().rfind(".wsemlm.unk.unk.", 0), 0u);
}

TEST_F(InTempDir, ExternalProgramGetsItsWordsAndHostileEnvironmentStaysInert) {
  // Every kind of shell syntax in HOST and USER; none of it may run.
  setenv("HOST", "h'; touch pwned1; echo '$(touch pwned2)`touch pwned3`", 1);
  setenv("USER", "u\"$(touch pwned4)\" *;|&", 1);
  std::string gen = script("gen.sh",
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                           "printf '1 a\\n2 b\\n3 a b\\n' > \"$2\"\n");  // $1 is -x
  TableMapper m;
  // The shell splits the program text, so -x becomes $1 and the temporary file $2. It also turns
  // $((1+1)) into 2 and keeps 'q r' as one word, which args.txt shows below.
  SampleSource src =
      Wsemlm::mk_external_gen_q(gen + " -x", "--n $((1+1)) 'q r'", mapper_of(m), 3, true);
  for (int k = 1; k <= 3; ++k) {
    Sample s;
    src(s);
    EXPECT_DOUBLE_EQ(s.s0, k);
  }
  for (int k = 1; k <= 4; ++k)
    EXPECT_FALSE(std::filesystem::exists("pwned" + std::to_string(k))) << k;

  // The file is still there after all samples were read, and its name carries the HOST and USER
  // text character for character.
  auto files = temp_files();
  ASSERT_EQ(files.size(), 1u);
  std::string expect_prefix =
      ".wsemlm.h'; touch pwned1; echo '$(touch pwned2)`touch pwned3`.u\"$(touch pwned4)\" *;|&.";
  EXPECT_EQ(files[0].rfind(expect_prefix, 0), 0u) << files[0];
  // The user's -sprog and -sargs are shell text: their words and expansions count.
  EXPECT_EQ(testsupport::read_file("args.txt"), "-x\n" + files[0] + "\n3\n--n\n2\nq r\n");
}

TEST_F(InTempDir, ExternalSourceRewindsOnceWithOneWarning) {
  std::string err;
  // Draws 1 and 2 read the file, draw 3 wraps at its end, and draw 4 starts over because 3 samples
  // were asked for. Draw 6 wraps at the end again, and all three rewinds share one warning.
  std::vector<double> got = draw_external("printf '1\\n2\\n' > \"$1\"\n", 3, 7, err);
  // Short output: back to line 1 at the end of the file; the count reaching
  // total rewinds once more; later rewinds only at the end of the file.
  EXPECT_EQ(got, (std::vector<double>{1, 2, 1, 1, 2, 1, 2}));
  EXPECT_EQ(err, "Warning: mk_external_gen_q: too many samples requested\n");
}

TEST_F(InTempDir, ExternalSourceRewindsWhenTotalIsReached) {
  std::string err;
  std::vector<double> got = draw_external("printf '1\\n2\\n3\\n4\\n' > \"$1\"\n", 2, 6, err);
  EXPECT_EQ(got, (std::vector<double>{1, 2, 1, 2, 3, 4}));
  EXPECT_EQ(err, "Warning: mk_external_gen_q: too many samples requested\n");
}

TEST_F(InTempDir, ExternalProgramThatWritesNothingFails) {
  TableMapper m;
  // No file at all: the system's message about the temporary file.
  std::string msg =
      failure_of([&] { Wsemlm::mk_external_gen_q("false", "", mapper_of(m), 3, true); });
  EXPECT_NE(msg.find(".wsemlm."), std::string::npos) << msg;
  EXPECT_NE(msg.find(": No such file or directory"), std::string::npos) << msg;

  // An empty file: the first request finds no line.
  std::string gen = script("gen.sh", ": > \"$1\"\n");
  testsupport::CaptureStderr cap;
  // Here the file exists, so making the source succeeds and the failure moves to the first draw.
  SampleSource src = Wsemlm::mk_external_gen_q(gen, "", mapper_of(m), 3, true);
  Sample s;
  msg = failure_of([&] { src(s); });
  cap.text();
  EXPECT_EQ(msg.rfind("mk_external_gen_q: the sampler program wrote no sample into .wsemlm.", 0),
            0u)
      << msg;

  // A malformed line from the program.
  std::string bad = script("bad.sh", "printf '1 a\\n' > \"$1\"\n");
  // The line is parsed when it is drawn, so this call succeeds. With namesOnly false, the name a
  // needs a value after it.
  SampleSource src2 = Wsemlm::mk_external_gen_q(bad, "", mapper_of(m), 3, false);
  EXPECT_EQ(failure_of([&] { src2(s); }), "missing feature value in 1 a");
}

TEST_F(InTempDir, SamplerProgramGetsDefaultSigpipe) {
  // An ignored signal stays ignored across exec, so without a reset in between the sampler would
  // inherit SIG_IGN from this process. The script reports its own mask from /proc, which ties the
  // test to Linux.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  std::string gen = script("gen.sh",
                           "m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                           "echo \"0 $m\" > \"$1\"\n");
  TableMapper m;
  SampleSource src = Wsemlm::mk_external_gen_q(gen, "", mapper_of(m), 1, true);
  Sample s;
  src(s);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave
  // SIGPIPE ignored for later tests.
  std::signal(SIGPIPE, old);
  ASSERT_EQ(m.seen.size(), 1u);
  // The script wrote the hexadecimal mask as a feature name, so it arrives through the mapper.
  // Signal n is bit n - 1, which for SIGPIPE, signal 13, is 0x1000.
  unsigned long long mask = std::stoull(m.seen[0], nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << m.seen[0];
}

TEST_F(InTempDir, FileListReadsRoundAndRoundWithOneWarning) {
  dir_.write("three", "1\n2\n3\n");
  TableMapper m;
  testsupport::CaptureStderr cap;
  SampleSource src = Wsemlm::mk_gen_q_from_file_list("three", mapper_of(m), 10, true);
  std::vector<double> got;
  Sample s;
  // Eight draws over three lines wrap twice, after the third and the sixth, yet the warning
  // appears once.
  for (int k = 0; k < 8; ++k) {
    src(s);
    got.push_back(s.s0);
  }
  EXPECT_EQ(cap.text(), "Warning: mk_gen_q_from_file_list repeating files\n");
  EXPECT_EQ(got, (std::vector<double>{1, 2, 3, 1, 2, 3, 1, 2}));
}

TEST_F(InTempDir, FileListSkipsEmptyFilesAndWarnsOnlyWhenItWraps) {
  dir_.write("a", "");
  dir_.write("b", "1\n2\n");
  dir_.write("c", "3\n");
  TableMapper m;
  Sample s;
  std::vector<double> got;
  testsupport::CaptureStderr cap;
  SampleSource src = Wsemlm::mk_gen_q_from_file_list("a:b", mapper_of(m), 0, true);
  src(s);
  EXPECT_EQ(cap.text(), "");  // a to b is no repetition
  EXPECT_DOUBLE_EQ(s.s0, 1);
  testsupport::CaptureStderr cap2;
  // After 2 the list wraps, passes the empty file a again and continues with b; the second wrap
  // adds no further warning.
  for (int k = 0; k < 4; ++k) {
    src(s);
    got.push_back(s.s0);
  }
  EXPECT_EQ(cap2.text(), "Warning: mk_gen_q_from_file_list repeating files\n");
  EXPECT_EQ(got, (std::vector<double>{2, 1, 2, 1}));

  // Leading and trailing colons name no file.
  SampleSource src2 = Wsemlm::mk_gen_q_from_file_list(":c:b:", mapper_of(m), 0, true);
  got.clear();
  testsupport::CaptureStderr cap3;
  // Four draws read 3 from c, then 1 and 2 from b, and wrap to c. Had the outer colons named
  // files, opening an empty name would have failed.
  for (int k = 0; k < 4; ++k) {
    src2(s);
    got.push_back(s.s0);
  }
  cap3.text();
  EXPECT_EQ(got, (std::vector<double>{3, 1, 2, 3}));
}

TEST_F(InTempDir, FileListFailures) {
  dir_.write("e1", "");
  dir_.write("e2", "");
  dir_.write("full", "1\n");
  TableMapper m;
  Sample s;
  testsupport::CaptureStderr cap;
  // A full pass without a line has to end in a failure, or the search for a sample would go round
  // forever. The single-file list below checks the same for a list of one.
  SampleSource src = Wsemlm::mk_gen_q_from_file_list("e1:e2", mapper_of(m), 0, true);
  EXPECT_EQ(failure_of([&] { src(s); }), "mk_gen_q_from_file_list: all files are empty!");
  SampleSource one = Wsemlm::mk_gen_q_from_file_list("e1", mapper_of(m), 0, true);
  EXPECT_EQ(failure_of([&] { one(s); }), "mk_gen_q_from_file_list: all files are empty!");
  cap.text();

  // The first file is opened when the source is made, so a missing one fails here and not at the
  // first draw.
  EXPECT_EQ(failure_of([&] { Wsemlm::mk_gen_q_from_file_list("missing", mapper_of(m), 0, true); }),
            "missing: No such file or directory");
  EXPECT_EQ(failure_of([&] { Wsemlm::mk_gen_q_from_file_list(":", mapper_of(m), 0, true); }),
            "mk_gen_q_from_file_list: no sample file given in \":\"");
  // An empty name between two colons is opened, and fails, when reached.
  SampleSource gap = Wsemlm::mk_gen_q_from_file_list("full::full", mapper_of(m), 0, true);
  gap(s);
  EXPECT_EQ(failure_of([&] { gap(s); }), ": No such file or directory");
}

TEST(WsemlmSampler, SpacingZeroKeepsTheStartingStateAndLogZSubtractsTheCount) {
  TableMapper m;
  FloatVec w(12, 0.0f);
  w[7] = 0.5f;
  w[9] = -1.0f;
  Util::seed_rng(1);
  // Start "a a b": t = -2 + 0.5 + 0.5 - 1 = -2; ids 7, 7, 9, bias 0; id 100 is outside nF.
  SampleSource src = lines_source({"-2 a a b zz", "-1 b"}, true, m);
  testsupport::CaptureStderr cap;
  // Spacing 0 means no proposals between the four kept samples, so all are the starting state and
  // the step count is 0/0. Feature 7 occurs twice in that state, hence the expectation 2.
  Wsemlm::SampleStats st = Wsemlm::independence_sampling(12, src, w, 0, 4, 0);
  std::string err = cap.text();
  ASSERT_EQ(st.expect.size(), 12u);
  EXPECT_FLOAT_EQ(st.expect[7], 2.0f);
  EXPECT_FLOAT_EQ(st.expect[9], 1.0f);
  EXPECT_FLOAT_EQ(st.expect[0], 1.0f);
  // Four equal terms of exp(-2) sum to a logarithm of -2 + ln 4, and subtracting the count 4 gives
  // about -4.614.
  double logZ = -2.0 + std::log(4.0) - 4.0;  // the count itself, not its logarithm
  EXPECT_NEAR(st.logZ, logZ, 1e-12);
  char want[64];
  std::snprintf(want, sizeof want, "burn samp (%g 0/0) ", st.logZ);
  EXPECT_EQ(err, want);

  // Nothing kept: logZ stays minus infinity, expectations zero.
  testsupport::CaptureStderr cap2;
  // Two burn-in steps and no kept sample make two proposals in total. How many are accepted
  // depends on the random numbers, so the check covers the step count but not the accepted count.
  st = Wsemlm::independence_sampling(12, src, w, 2, 0, 3);
  err = cap2.text();
  EXPECT_EQ(err.rfind("burn samp (-inf ", 0), 0u) << err;
  EXPECT_EQ(err.substr(err.size() - 4), "/2) ") << err;
  EXPECT_TRUE(std::isinf(st.logZ) && st.logZ < 0);
  EXPECT_FLOAT_EQ(st.expect[7], 0.0f);
}

TEST(WsemlmSampler, AcceptanceFollowsTheScoreDifferenceAlone) {
  TableMapper m;
  FloatVec w(12, 0.0f);
  w[9] = static_cast<float>(-std::log(2.0));
  testsupport::CaptureStderr cap;
  // Rising scores: always accepted, whatever the first numbers say.
  {
    FloatVec wa(12, 0.0f);
    wa[7] = 1.0f;
    // The scores under wa are 0, 1, 2 and 3, while the leading numbers 50, -50, 9 and 0 mostly
    // fall. If those numbers entered the acceptance, some of the three proposals could be refused.
    SampleSource src = lines_source({"50", "-50 a", "9 a a", "0 a a a"}, true, m);
    Wsemlm::independence_sampling(12, src, wa, 3, 0, 0);
  }
  EXPECT_EQ(cap.text(), "burn samp (-inf 3/3) ");

  // Alternating a (score 0) and b (score -ln 2): every b proposal is accepted
  // with probability 1/2, every a proposal always.
  Util::seed_rng(42);
  // The first line is the starting state, so with spacing 2 each kept sample follows one b
  // proposal and one a proposal, in that order.
  SampleSource src = lines_source({"-7 a", "3 b"}, true, m);
  const int pairs = 20000;
  testsupport::CaptureStderr cap2;
  Wsemlm::SampleStats st = Wsemlm::independence_sampling(12, src, w, 0, pairs, 2);
  std::string err = cap2.text();
  long long acc = 0, steps = 0;
  double z = 0;
  ASSERT_EQ(std::sscanf(err.c_str(), "burn samp (%lf %lld/%lld) ", &z, &acc, &steps), 3) << err;
  EXPECT_EQ(steps, 2 * pairs);
  // The a proposals are all accepted and make up exactly pairs of the accepted steps, so the rest
  // are accepted b proposals. Over 20000 trials the rate has a standard deviation of about 0.0035,
  // well inside the tolerance of 0.02.
  double b_rate = static_cast<double>(acc - pairs) / pairs;
  EXPECT_NEAR(b_rate, 0.5, 0.02);
  // After two steps the state is always a again.
  EXPECT_NEAR(st.expect[7], 1.0, 5e-3);
  EXPECT_NEAR(st.expect[9], 0.0, 1e-6);

  // A score that is not a number never accepts.
  FloatVec wn(12, 0.0f);
  // Even with zero weights the second line scores 0 * nan, which is not a number. Starting from
  // the first line, the four proposals alternate between nan, refused, and an equal score,
  // accepted, which makes 2/4.
  SampleSource nan_src = lines_source({"0 a 1", "0 a nan"}, false, m);
  testsupport::CaptureStderr cap3;
  Wsemlm::independence_sampling(12, nan_src, wn, 4, 0, 0);
  EXPECT_EQ(cap3.text(), "burn samp (-inf 2/4) ");
}

TEST(WsemlmSampler, DrawsExactlyOnePlusBurnPlusNumTimesSpacing) {
  TableMapper m;
  // The counter is shared, so draws made through a copy of the source are counted too.
  auto count = std::make_shared<int>(0);
  SampleSource inner = lines_source({"0 a", "0 b"}, true, m);
  SampleSource src = [count, inner](Sample& s) {
    ++*count;
    inner(s);
  };
  FloatVec w(12, 0.0f);
  testsupport::CaptureStderr cap;
  Wsemlm::independence_sampling(12, src, w, 5, 3, 4);
  cap.text();
  // One draw sets the starting state, 5 burn in and 3 * 4 lead to the kept samples, 18 in all. An
  // extra draw would shift which line of a sample file each step sees.
  EXPECT_EQ(*count, 1 + 5 + 3 * 4);
  // A feature count of 13 exceeds the 12 weights and must be refused; the check leaves the wording
  // of the message open.
  EXPECT_NE(failure_of([&] { Wsemlm::independence_sampling(13, src, w, 0, 1, 1); }),
            "<no failure>");
}
