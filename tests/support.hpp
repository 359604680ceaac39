// Test helpers: temporary files and running the built vorel program.
#pragma once
#include <string>
#include <vector>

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

std::string read_file(const std::string& path);
std::string fixture(const std::string& name);  // full path of tests/fixtures/<name>

}  // namespace testsupport
