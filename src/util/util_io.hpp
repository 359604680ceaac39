// Util: line input from files, decompressors, standard input or memory, and
// the spawning of helper programs.
#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Util {

// ---- input ----
// A line reader over a file, a pipe from a decompressor, standard input, or
// a text held in memory. The view returned by read_line stays valid until the
// next call.
class InChannel {
 public:
  virtual ~InChannel() = default;
  // The next line without its line end; false at the end of the input.
  virtual bool read_line(std::string_view& line) = 0;
  // The next whole lines as one text, each line ended by a newline (a last
  // line without one gets it): about `want` bytes, more when one line is
  // longer. False at the end of the input. The text stays valid until the
  // next call; it holds the lines read_line would have returned.
  virtual bool read_lines(std::string_view& text, size_t want);

 private:
  std::string lines_;
};

std::unique_ptr<InChannel> my_open_in(const std::string& name);
void my_close_in(const std::string& name, std::unique_ptr<InChannel> ch);
// An input over a text in memory (tests, buffered standard input), shared
// or its own.
std::unique_ptr<InChannel> open_buffer(std::shared_ptr<const std::string> text);
std::unique_ptr<InChannel> open_string(std::string text);
std::optional<std::string> maybe_read_line(InChannel& ch);
bool suffix_of(std::string_view s, std::string_view suffix);
// Starts argv[0], found through the search path, with the default SIGPIPE
// action and, when out_fd >= 0, out_fd as its standard output; our own
// output is flushed first. Returns 0 and sets pid, or the error number.
int spawn_program(std::vector<std::string> argv, int out_fd, pid_t& pid);

}  // namespace Util
