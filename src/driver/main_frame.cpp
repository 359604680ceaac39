// The program's entry: start-up of the units, the run, and the one catch
// point that turns a failure into the fatal-error line and exit status 2.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "data/data.hpp"
#include "driver/main.hpp"
#include "transform/radapt.hpp"
#include "util/bitvec.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"

namespace Main {

namespace {

// Standard output is fully buffered: results only, flushed where it matters.
char out_buf[1 << 16];

int fatal(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "Fatal error: exception %s\n", what.c_str());
  std::fflush(stderr);
  return 2;
}

}  // namespace

void output_failed(int err) {
  throw vorel::SysError(std::string("standard output: ") + std::strerror(err));
}

int entry(int argc, char** argv) {
  Fastdot::set_ftz_daz();
  // A closed output pipe shows up as a write error that the final flush reports.
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);
  try {
    // Lower units first: each one's process-wide values exist before any
    // later unit can use them.
    Util::init();
    Data::init();
    Bitvec::init();
    Radapt::init();
    run(std::vector<std::string>(argv, argv + argc));
  } catch (const vorel::Failure& f) {
    return fatal(vorel::describe(f));
  } catch (const std::bad_alloc&) {
    return fatal("Out_of_memory");
  } catch (const std::exception& e) {
    return fatal(vorel::describe(vorel::Failure(e.what())));
  }
  // A result that did not reach its destination is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = errno;
    try {
      output_failed(err);
    } catch (const vorel::Failure& f) {
      std::fprintf(stderr, "Fatal error: exception %s\n", vorel::describe(f).c_str());
    }
    return 2;
  }
  std::fflush(stderr);
  return 0;
}

}  // namespace Main
