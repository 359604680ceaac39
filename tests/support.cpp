// The shared test helpers: temporary directories, running the program,
// capturing standard output and error, and line-shape checks.
#include "support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/failure.hpp"

// Runs the vorel program in a child process, or code inside the test process, and collects what it
// wrote. Child runs go through spawn_vorel, which ties the three standard streams to files in a
// TempDir and returns status and output as a RunResult. Capture, ScopedEnv and StdinFrom change
// descriptors or the environment for the whole process and put them back in their destructors, so
// nested objects must end in reverse order. has_shape matches text from left to right through
// small helpers that share one index.
extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and tmpl holds the real name
  // only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string fixture(const std::string& name) { return std::string(VOREL_FIXTURES) + "/" + name; }

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vorel::Failure& e) {
    return e.what();
  }
  return "<no failure>";
}

std::string failure_with_kind(const std::function<void()>& f) {
  try {
    f();
  } catch (const vorel::Failure& e) {
    return std::string(e.kind()) + ":" + e.message();
  }
  return "no failure";
}

namespace {
void flush_fd(int fd) { std::fflush(fd == 1 ? stdout : stderr); }
}  // namespace

Capture::Capture(int fd) : fd_(fd), path_(dir_.path() + "/captured") {
  // Text buffered earlier must go to the old destination first, or it would land in the captured
  // file.
  flush_fd(fd_);
  saved_ = dup(fd_);
  int f = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (saved_ < 0 || f < 0) throw std::runtime_error("cannot capture fd " + std::to_string(fd_));
  dup2(f, fd_);
  close(f);
}

Capture::~Capture() { restore(); }

std::string Capture::text() {
  restore();
  return read_file(path_);
}

std::string Capture::unflushed() const { return read_file(path_); }

void Capture::restore() {
  // A negative saved_ means the capture has ended, so the destructor does nothing more after
  // text().
  if (saved_ < 0) return;
  // What stdio still holds has to reach the file before the descriptor is switched back.
  flush_fd(fd_);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  // old_ stays empty for a variable that is not set, which keeps that case apart from one set to
  // an empty string.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : ScopedEnv(std::move(name)) {
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

StdinFrom::StdinFrom(const std::string& path) : saved_(dup(0)) {
  int f = open(path.c_str(), O_RDONLY);
  if (saved_ < 0 || f < 0) throw std::runtime_error("cannot read standard input from " + path);
  dup2(f, 0);
  close(f);
}

StdinFrom::~StdinFrom() {
  dup2(saved_, 0);
  close(saved_);
}

namespace {

RunResult spawn_vorel(std::vector<std::string> words, const std::vector<std::string>& args,
                      const std::string& input, char** env) {
  // With files instead of pipes the child can write any amount while the parent only waits. The
  // directory goes on return, so both outputs are read into the result before that.
  TempDir io;
  std::string in = io.write("stdin", input);
  std::string out = io.path() + "/stdout", err = io.path() + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (const auto& a : args) words.push_back(a);
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow after this.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env) != 0)
    throw std::runtime_error("cannot run vorel");
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  RunResult r;
  // A child ended by signal 11 gives 139.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace

RunResult run_vorel(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd) {
  // In the shell form cwd is $0 and the program with its arguments is $@, so their contents need
  // no quoting. After a successful cd, exec replaces the shell and the status is the program's
  // own.
  std::string prog = VOREL_BIN;
  // Through the shell when the directory changes; posix_spawn has no chdir action here.
  if (!cwd.empty())
    return spawn_vorel({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd, prog}, args, input,
                       environ);
  return spawn_vorel({prog}, args, input, environ);
}

RunResult run_vorel_shell(const std::string& script, const std::vector<std::string>& args) {
  return spawn_vorel({"/bin/sh", "-c", script, VOREL_BIN}, args, "", environ);
}

RunResult run_vorel_limited(const std::vector<std::string>& args, const std::string& input,
                            int limit_mb) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves far more address space than any limit would
  // allow; its own allocation cap fails the request instead.
  std::vector<std::string> vars;
  // An inherited ASAN_OPTIONS is left out so that the entry added below is the only one.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 13) != "ASAN_OPTIONS=") vars.emplace_back(*e);
  vars.push_back("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" +
                 std::to_string(limit_mb));
  // Pointers are taken once vars is complete, since a later push_back could move the strings.
  std::vector<char*> env;
  for (auto& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  return spawn_vorel({VOREL_BIN}, args, input, env.data());
#else
  // ulimit -v counts units of 1024 bytes, so a limit_mb of 64 is passed as 65536.
  return spawn_vorel({"/bin/sh", "-c", "ulimit -v \"$0\" && exec \"$@\"",
                      std::to_string(limit_mb * 1024), VOREL_BIN},
                     args, input, environ);
#endif
}

namespace {

// On failure i stays where the match broke off; the callers give up then, so nothing is rewound.
bool digits(std::string_view t, size_t& i, size_t n) {
  for (size_t k = 0; k < n; ++k, ++i)
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  return true;
}

bool literal(std::string_view t, size_t& i, char c) {
  if (i >= t.size() || t[i] != c) return false;
  ++i;
  return true;
}

// One number of the placeholder's form at t[i], i moved past it.
bool number(std::string_view t, size_t& i, std::string_view form) {
  if (form.size() >= 2 && form[0] == '-') {
    if (i < t.size() && t[i] == '-') ++i;
    form.remove_prefix(1);
  }
  if (form.size() < 2 || (form[0] != 'e' && form[0] != 'f')) return false;
  const size_t precision = std::stoul(std::string(form.substr(1)));
  // Form e2 takes 1.25e+03: one digit, the point, two digits, then e, a sign and two exponent
  // digits. Form f2 refuses 12.50, because a single digit must stand before the point.
  if (!digits(t, i, 1) || !literal(t, i, '.') || !digits(t, i, precision)) return false;
  if (form[0] == 'f') return true;
  if (!literal(t, i, 'e')) return false;
  if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return false;
  ++i;
  return digits(t, i, 2);
}

}  // namespace

bool has_shape(std::string_view text, std::string_view shape) {
  size_t i = 0;
  for (size_t s = 0; s < shape.size();) {
    if (shape[s] == '{') {
      const size_t close = shape.find('}', s);
      if (close == std::string_view::npos) return false;
      if (!number(text, i, shape.substr(s + 1, close - s - 1))) return false;
      s = close + 1;
    } else {
      if (!literal(text, i, shape[s])) return false;
      ++s;
    }
  }
  // Text left over after the shape is used up counts as a mismatch.
  return i == text.size();
}

}  // namespace testsupport
