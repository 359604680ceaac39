// Test helpers: temporary files, running the built vorel program, capturing
// standard output and error, and small data sets built in memory.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.hpp"
#include "util/arry.hpp"

namespace testsupport {

// A fresh directory for one test, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file in the directory and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the vorel binary with the arguments (program name not included),
// feeding `input` on standard input, in directory `cwd` (empty: current).
RunResult run_vorel(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& cwd = "");

// The same with the process's memory limited to about limit_mb megabytes.
RunResult run_vorel_limited(const std::vector<std::string>& args, const std::string& input,
                            int limit_mb);

// Runs the vorel binary through `/bin/sh -c script`, the program's path in "$0" and the
// arguments in "$@": for pipes and redirections.
RunResult run_vorel_shell(const std::string& script, const std::vector<std::string>& args);

std::string read_file(const std::string& path);
std::string fixture(const std::string& name);  // full path of tests/fixtures/<name>

// The message of the vorel::Failure that f throws, "<no failure>" when none.
std::string failure_of(const std::function<void()>& f);
// The same as "Kind:message", the message whole past any NUL byte; "no failure" when none.
std::string failure_with_kind(const std::function<void()>& f);

// Collects what is written to file descriptor 1 or 2 while it lives.
class Capture {
 public:
  explicit Capture(int fd);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Stops capturing (flushing first) and returns everything written.
  std::string text();
  // What has reached the file so far, without flushing.
  std::string unflushed() const;

 private:
  void restore();
  int fd_;
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};
struct CaptureStdout : Capture {
  CaptureStdout() : Capture(1) {}
};
struct CaptureStderr : Capture {
  CaptureStderr() : Capture(2) {}
};

// An environment variable set (or, with nullopt, unset) while it lives, or
// only kept, and then put back as it was.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  explicit ScopedEnv(std::string name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Standard input read from a file while it lives.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& path);
  ~StdinFrom();
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

// An array holding the elements of v (labels, tasks, ids).
template <class T>
Arry<T> arry_of(const std::vector<T>& v) {
  return Arry<T>::init(static_cast<int64_t>(v.size()), [&](int64_t i) { return v[i]; });
}

// Whether text is shape with each placeholder replaced by a number in that
// printf form: {eN} is "%.Ne" of a non-negative value, {-eN} "%.Ne" of any
// value, {fN} "%.Nf" of a value in [0, 10). Everything else matches itself.
// (Plain string checks: std::regex draws false warnings in the sanitizer build.)
bool has_shape(std::string_view text, std::string_view shape);

// One example of an in-memory data set: its feature ids and their values
// (empty: names only).
struct Example {
  std::vector<int32_t> ids{};
  std::vector<float> vals{};
};

// What a built set declares; whatever is left unset follows from the examples.
struct SetShape {
  std::optional<int> features{};    // default: the largest id + 1 (at least 1)
  std::optional<int> classes{};     // default: 1, or an explicit set's first class count
  std::optional<bool> bernoulli{};  // default: no example has values
  std::vector<float> weights{};     // empty: every example weighs 1
  std::vector<int32_t> tasks{};     // empty: every task 0
};

// A set of the examples, copied into the process-wide store; values are
// stored for every example unless the set is bernoulli.
DataSet implicit_set(const std::vector<Example>& ex, const SetShape& shape = {});
// The explicit layout: per example one feature list per class (a list may
// have fewer classes than the set).
DataSet explicit_set(const std::vector<std::vector<Example>>& ex, const SetShape& shape = {});

}  // namespace testsupport
