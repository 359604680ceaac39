// Line input from files, compressed files, standard input and memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"
#include "util/util_io.hpp"
#include "util/util_parallel.hpp"

using testsupport::failure_with_kind;
using testsupport::TempDir;

namespace {

// Every line of the input, read through the same channel kinds the loaders use.
std::vector<std::string> read_all(const std::string& name) {
  auto ch = Util::my_open_in(name);
  std::vector<std::string> lines;
  std::string_view l;
  while (ch->read_line(l)) lines.emplace_back(l);
  Util::my_close_in(name, std::move(ch));
  return lines;
}

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Single-quoted for /bin/sh.
std::string q(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

const std::string text = "first line\n\n  third\twith tab\nlast without end";
const std::vector<std::string> lines = {"first line", "", "  third\twith tab", "last without end"};

}  // namespace

TEST(UtilInput, PlainFilesAndLineSplitting) {
  TempDir d;
  EXPECT_EQ(read_all(d.write("plain.txt", text)), lines);
  EXPECT_EQ(read_all(d.write("nl.txt", "a\nb\n")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_all(d.write("empty.txt", "")).empty());
  EXPECT_EQ(read_all(d.write("blank.txt", "\n")), (std::vector<std::string>{""}));
  // The suffix test is case-sensitive: this is read as it is.
  EXPECT_EQ(read_all(d.write("upper.GZ", "not compressed\n")),
            (std::vector<std::string>{"not compressed"}));

  // Lines longer than the reader's buffer, across several reads.
  std::string big(3 << 20, 'x');
  big[12345] = 'y';
  auto got = read_all(d.write("long.txt", "s\n" + big + "\nt"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], big);
  EXPECT_EQ(got[2], "t");
}

TEST(UtilInput, CompressedInputsGoThroughTheDecompressor) {
  TempDir d;
  std::string plain = d.write("src.txt", text);
  const std::string odd = d.path() + "/my \"odd\" file's  name";
  sh("gzip -c " + q(plain) + " > " + q(odd + ".gz"));
  sh("bzip2 -c " + q(plain) + " > " + q(odd + ".bz2"));
  sh("gzip -c " + q(plain) + " > " + q(odd + ".Z"));  // zcat reads gzip data too
  for (const char* suf : {".gz", ".bz2", ".Z"}) {
    SCOPED_TRACE(suf);
    EXPECT_EQ(read_all(odd + suf), lines);
  }
  // Closing early still reaps the child; a big file makes it block on the pipe.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "line " + std::to_string(i) + "\n";
  sh("gzip -c > " + q(d.path() + "/many.gz") + " < " + q(d.write("many.txt", many)));
  auto ch = Util::my_open_in(d.path() + "/many.gz");
  std::string_view l;
  ASSERT_TRUE(ch->read_line(l));
  EXPECT_EQ(l, "line 0");
  Util::my_close_in(d.path() + "/many.gz", std::move(ch));
  // Dropped without a close (a failure while reading): no hang, no leak of a
  // zombie that later waits would trip over.
  auto dropped = Util::my_open_in(d.path() + "/many.gz");
  ASSERT_TRUE(dropped->read_line(l));
  dropped.reset();
}

TEST(UtilInput, DecompressorCommandAndArguments) {
  // Stand-ins that print their name and arguments, one per line.
  TempDir bin;
  for (const char* prog : {"gunzip", "bzcat", "zcat"}) {
    std::string p = bin.write(prog, "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\"\n");
    ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  }
  testsupport::ScopedEnv path("PATH", bin.path());
  const std::string name = "dir with blank/it's \"q\" $HOME `x`";
  EXPECT_EQ(read_all(name + ".gz"), (std::vector<std::string>{"gunzip", "-c", name + ".gz"}));
  EXPECT_EQ(read_all(name + ".bz2"), (std::vector<std::string>{"bzcat", name + ".bz2"}));
  EXPECT_EQ(read_all(name + ".Z"), (std::vector<std::string>{"zcat", name + ".Z"}));
  // ".tar.gz" ends in ".gz"; ".gz.txt" does not.
  EXPECT_EQ(read_all("a.tar.gz"), (std::vector<std::string>{"gunzip", "-c", "a.tar.gz"}));
}

TEST(UtilInput, FailuresNameTheFile) {
  TempDir d;
  // A truncated compressed file gives what it can, then fails at the close.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "row " + std::to_string(i) + "\n";
  std::string full = d.path() + "/full.gz";
  sh("gzip -c < " + q(d.write("m.txt", many)) + " > " + q(full));
  std::string gz = testsupport::read_file(full);
  std::string cut = d.write("cut file.gz", gz.substr(0, gz.size() / 2));
  auto ch = Util::my_open_in(cut);
  std::string_view l;
  ASSERT_TRUE(ch->read_line(l));
  EXPECT_EQ(l, "row 0");
  while (ch->read_line(l)) {
  }
  std::string msg = failure_with_kind([&] { Util::my_close_in(cut, std::move(ch)); });
  EXPECT_NE(msg.find("Failure:"), std::string::npos) << msg;
  EXPECT_NE(msg.find(cut), std::string::npos) << msg;

  std::string missing_gz = d.path() + "/nothing here.gz";
  msg = failure_with_kind([&] { read_all(missing_gz); });
  EXPECT_NE(msg.find(missing_gz), std::string::npos) << msg;

  {
    TempDir empty;
    testsupport::ScopedEnv path("PATH", empty.path());
    msg = failure_with_kind([&] { read_all(full); });
    EXPECT_NE(msg.find(full), std::string::npos) << msg;
    EXPECT_NE(msg.find("gunzip"), std::string::npos) << msg;
  }

  const std::string missing = d.path() + "/no such file";
  EXPECT_EQ(failure_with_kind([&] { Util::my_open_in(missing); }),
            "Sys_error:" + missing + ": No such file or directory");
  EXPECT_EQ(failure_with_kind([&] { Util::my_open_in(d.path()); }),
            "Sys_error:" + d.path() + ": Is a directory");
}

TEST(UtilInput, DashIsStandardInputAndStaysOpen) {
  TempDir d;
  std::string in = d.write("stdin.txt", text);
  std::vector<std::string> got;
  bool open_after;
  {
    testsupport::StdinFrom redirect(in);
    got = read_all("-");
    open_after = fcntl(0, F_GETFD) != -1;
  }
  EXPECT_EQ(got, lines);
  EXPECT_TRUE(open_after);
}

TEST(UtilInput, MaybeReadLineAndSuffix) {
  auto ch = Util::open_string("a\nb");
  EXPECT_EQ(Util::maybe_read_line(*ch), "a");
  EXPECT_EQ(Util::maybe_read_line(*ch), "b");
  EXPECT_EQ(Util::maybe_read_line(*ch), std::nullopt);
  EXPECT_EQ(Util::maybe_read_line(*ch), std::nullopt);
  struct Case {
    const char* s;
    const char* suffix;
    bool expect;
  };
  const Case cases[] = {{"x.gz", ".gz", true},  {".gz", ".gz", true},       {"gz", ".gz", false},
                        {"x.GZ", ".gz", false}, {"x.gz.txt", ".gz", false}, {"", "", true},
                        {"a", "", true}};
  for (const auto& c : cases)
    EXPECT_EQ(Util::suffix_of(c.s, c.suffix), c.expect) << c.s << " " << c.suffix;
}

namespace {

// Whole lines in texts of about `want` bytes, whatever the channel: the
// texts joined are the lines read_line gives, each with its newline.
void expect_blocks(Util::InChannel& ch, const std::string& lines, size_t want, const char* what) {
  std::string joined;
  std::string_view text;
  while (ch.read_lines(text, want)) {
    ASSERT_FALSE(text.empty()) << what;
    ASSERT_EQ(text.back(), '\n') << what;
    // More than twice as much only for one line that long.
    if (text.size() > 2 * want + 1) {
      EXPECT_EQ(text.find('\n'), text.size() - 1) << what;
    }
    joined.append(text);
  }
  EXPECT_EQ(joined, lines) << what;
}

}  // namespace

TEST(UtilInput, BlocksOfWholeLinesFromFilesPipesAndMemory) {
  std::string big;
  for (int i = 0; big.size() < (size_t{5} << 20); ++i)
    big += std::to_string(i % 3) + " f" + std::to_string(i) + " 0.25\n";
  const std::string longline = "1" + std::string(3 << 20, 'x') + "\n0 y\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"no newline at the end", "1 a\n0 b"},
      {"one line without newline", "1 a b c"},
      {"CR line ends and NUL bytes", std::string("1 a\r\n0 \0b\r\n\r\n", 13)},
      {"blank lines only", "\n\n\n"},
      {"a line longer than every block", longline},
      {"several blocks", big},
      {"several blocks, no newline at the end", big + "1 last"},
  };
  TempDir d;
  for (const Case& c : cases) {
    // What read_line gives, each line with its newline.
    std::string lines;
    {
      auto ch = Util::open_string(c.text);
      std::string_view l;
      while (ch->read_line(l)) lines.append(l).push_back('\n');
    }
    const std::string file = d.write("blocks", c.text);
    for (size_t want : {size_t{1}, size_t{7}, size_t{1} << 20, size_t{4} << 20}) {
      for (int threads : {1, 7}) {
        Util::ThreadLimit t(threads);
        auto ch = Util::my_open_in(file);
        expect_blocks(*ch, lines, want, c.what);
      }
      auto mem = Util::open_string(c.text);
      expect_blocks(*mem, lines, want, c.what);
    }
    // A pipe, and read_line and read_lines taking turns.
    sh("gzip -c " + q(file) + " > " + q(file + ".gz"));
    auto gz = Util::my_open_in(file + ".gz");
    std::string joined;
    std::string_view l, text;
    for (bool by_line = true;; by_line = !by_line) {
      if (by_line ? !gz->read_line(l) : !gz->read_lines(text, 1000)) break;
      if (by_line)
        joined.append(l).push_back('\n');
      else
        joined.append(text);
    }
    Util::my_close_in(file + ".gz", std::move(gz));
    EXPECT_EQ(joined, lines) << c.what;
  }
}
