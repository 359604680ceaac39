// The density sampler: samples from an external program or from sample
// files, and independence sampling of expected feature values and the log
// normaliser.
#include "optim/wsemlm.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "data/data.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parse.hpp"
#include "util/util_print.hpp"

namespace Wsemlm {

namespace {

// Exclusive upper bound of the random part of the temporary file name.
constexpr int64_t temp_name_range = 4611686018427387903;  // 2^62 - 1

// Runs the command through /bin/sh and waits for it. Its exit status is the
// sampler's own business; what counts is the file it leaves behind.
void run_shell(const std::string& cmd) {
  // The exit status collected in `st` is never looked at. Waiting still matters, because the
  // caller opens the program's output file as soon as this returns.
  pid_t pid = -1;
  int err = Util::spawn_program({"/bin/sh", "-c", cmd}, -1, pid);
  if (err != 0)
    vorel::fail(std::string("mk_external_gen_q: cannot run /bin/sh: ") + std::strerror(err));
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    // EINTR only means that a signal cut the wait short while the child may still be running, so
    // the wait is repeated.
    if (errno != EINTR)
      vorel::fail(std::string("mk_external_gen_q: waitpid: ") + std::strerror(errno));
  }
}

// The external program's source: the temporary file, rewound when it runs
// out or when more than `total` samples are asked for.
struct ExternalSource {
  std::string file;
  NameMapper mapper;
  int64_t total;
  bool namesOnly;
  std::unique_ptr<Util::InChannel> ch;
  int64_t count = 0;
  bool warned = false;

  void warn_once() {
    if (warned) return;
    std::fputs("Warning: mk_external_gen_q: too many samples requested\n", stderr);
    std::fflush(stderr);
    warned = true;
  }
  void rewind() {
    // The old channel is destroyed before the file is opened again, so this source holds at most
    // one channel on it.
    ch.reset();
    ch = Util::my_open_in(file);
  }
  void next(Sample& out) {
    // Tested before reading, so with total 100 the first 100 calls pass this check and the 101st
    // warns and starts again from the top.
    if (count == total) {
      warn_once();
      rewind();
    }
    std::string_view line;
    if (!ch->read_line(line)) {
      warn_once();
      rewind();
      // A second failure straight after reopening means the file holds no line at all, so the call
      // fails instead of rewinding for ever.
      if (!ch->read_line(line))
        vorel::fail("mk_external_gen_q: the sampler program wrote no sample into " + file);
    }
    parse_sample_line(line, mapper, namesOnly, out);
    ++count;
  }
};

// The sample files' source: the files in list order, round and round.
struct FileListSource {
  std::vector<std::string> names;
  NameMapper mapper;
  bool namesOnly;
  // Index in `names` of the file that `ch` is reading; the two must move together.
  size_t cur = 0;
  std::unique_ptr<Util::InChannel> ch;
  bool warned = false;

  void next(Sample& out) {
    std::string_view line;
    if (!ch->read_line(line)) {
      // Counts files found empty in a row within this call. The search ends in failure only once
      // it has gone full circle, the file that just ran out included.
      size_t empty_opens = 0;
      for (;;) {
        Util::my_close_in(names[cur], std::move(ch));
        if (++cur == names.size()) {
          cur = 0;
          if (!warned) {
            std::fputs("Warning: mk_gen_q_from_file_list repeating files\n", stderr);
            std::fflush(stderr);
            warned = true;
          }
        }
        ch = Util::my_open_in(names[cur]);
        if (ch->read_line(line)) break;
        if (++empty_opens == names.size())
          vorel::fail("mk_gen_q_from_file_list: all files are empty!");
      }
    }
    parse_sample_line(line, mapper, namesOnly, out);
  }
};

}  // namespace

std::string safe_getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string("unk");
}

// A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '\'';
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

// The name is relative, so the sampler program and each later rewind find the same file only while
// the working directory stays the same.
std::string temp_file_name() {
  int64_t r = Util::rand_int(temp_name_range);
  return ".wsemlm." + safe_getenv("HOST") + "." + safe_getenv("USER") + "." + std::to_string(r);
}

std::string sampler_command(const std::string& program, const std::string& tmpfile, int64_t total,
                            const std::string& args) {
  // The program and its arguments are the user's shell text; the two words
  // we insert are quoted so that nothing in them reaches the shell as syntax.
  return program + " " + shell_quote(tmpfile) + " " + shell_quote(std::to_string(total)) + " " +
         args;
}

void parse_sample_line(std::string_view line, const NameMapper& mapper, bool namesOnly,
                       Sample& out) {
  // Static so that its capacity is reused from line to line; calls must therefore not overlap on
  // several threads.
  static std::vector<std::string_view> fields;
  Data::split_blank(line, fields);
  if (fields.empty()) vorel::fail("malformed input line: " + std::string(line));
  out.ids.clear();
  out.vals.clear();
  out.s0 = Util::float_of_string(fields[0]);
  // A non-finite number is noted but kept, and parsing goes on.
  if (!std::isfinite(out.s0)) Util::note_non_finite_input();
  size_t n = fields.size() - 1;
  // With names only, "-2.5 a b" gives s0 -2.5, the ids of a and b, then id 0, and leaves `vals`
  // empty so that each feature counts as 1.0. With values, "-2.5 a 2 b 0.5" gives two ids with 2
  // and 0.5, and no id 0 is appended.
  if (namesOnly) {
    for (size_t k = 1; k <= n; ++k) out.ids.push_back(mapper(fields[k]));
    out.ids.push_back(0);
    return;
  }
  if (n % 2 != 0) vorel::fail("missing feature value in " + std::string(line));
  for (size_t k = 1; k < n; k += 2) {
    out.ids.push_back(mapper(fields[k]));
    out.vals.push_back(Util::float_of_string(fields[k + 1]));
    if (!std::isfinite(out.vals.back())) Util::note_non_finite_input();
  }
}

double dot(int64_t nF, std::span<const float> w, const Sample& s) {
  double sum = 0.0;
  const bool has_vals = !s.vals.empty();
  for (size_t j = 0; j < s.ids.size(); ++j) {
    int64_t id = s.ids[j];
    // Ids outside 0 .. nF-1 have no weight here and add nothing; the test also keeps the index
    // into `w` in bounds.
    if (id < 0 || id >= nF) continue;
    double v = has_vals ? s.vals[j] : 1.0;
    sum += static_cast<double>(w[id]) * v;
  }
  return sum;
}

SampleSource mk_external_gen_q(const std::string& program, const std::string& args,
                               const NameMapper& mapper, int64_t total, bool namesOnly) {
  // Shared because std::function needs a copyable callable and the source owns a unique_ptr.
  // Copies of the returned function thus advance one common position in the stream.
  auto src = std::make_shared<ExternalSource>();
  src->file = temp_file_name();
  src->mapper = mapper;
  src->total = total;
  src->namesOnly = namesOnly;
  run_shell(sampler_command(program, src->file, total, args));
  src->ch = Util::my_open_in(src->file);
  return [src](Sample& out) { src->next(out); };
}

SampleSource mk_gen_q_from_file_list(const std::string& files, const NameMapper& mapper,
                                     int64_t total, bool namesOnly) {
  (void)total;
  auto src = std::make_shared<FileListSource>();
  std::vector<std::string_view> parts;
  Data::split_char(files, ':', parts);
  if (parts.empty())
    vorel::fail("mk_gen_q_from_file_list: no sample file given in \"" + files + "\"");
  for (auto p : parts) src->names.emplace_back(p);
  src->mapper = mapper;
  src->namesOnly = namesOnly;
  // Only the first file is opened here. If it is empty, the first draw moves on to the next one.
  src->ch = Util::my_open_in(src->names[0]);
  return [src](Sample& out) { src->next(out); };
}

SampleStats independence_sampling(int64_t nF, const SampleSource& source, std::span<const float> w,
                                  int64_t burn, int64_t num, int64_t spacing) {
  // `dot` indexes `w` with any id below nF and does no size check of its own.
  if (nF < 0 || static_cast<int64_t>(w.size()) < nF)
    vorel::fail("independence_sampling: the weight vector has fewer than " + std::to_string(nF) +
                " slots");
  SampleStats res;
  res.expect.assign(static_cast<size_t>(nF), 0.0f);
  res.logZ = Util::log_zero;
  int64_t accepted = 0, steps = 0;

  // The current state and the proposal; an accepted proposal swaps places.
  Sample state, prop;
  source(state);
  // Invariant: t is state.s0 plus the dot product of `w` with the current state, so it must change
  // whenever `state` does.
  double t = state.s0 + dot(nF, w, state);

  auto step = [&] {
    source(prop);
    double tp = prop.s0 + dot(nF, w, prop);
    // Log of the acceptance ratio, with s0 as the proposal's log density. As s0 is also part of t
    // and tp it cancels: for s0 -3 and dot 1 against a proposal with s0 -5 and dot 2, the
    // arguments are -6 and -7, which differ by 2 - 1.
    double lr = Util::divLog(tp + state.s0, t + prop.s0);
    // Drawn before the NaN test, so that each step takes one random number whatever its outcome.
    double u = Util::rand_float();
    ++steps;
    // Counts as a rejected step. Without this return, std::min(0.0, NaN) would yield 0.0 and the
    // proposal would be accepted for certain.
    if (std::isnan(lr)) return;
    double a = std::exp(std::min(0.0, lr));
    if (u <= a) {
      ++accepted;
      // Swapping copies no vectors, and the old state's storage is reused by the next proposal.
      std::swap(state, prop);
      t = tp;
    }
  };

  std::fputs("burn", stderr);
  std::fflush(stderr);
  for (int64_t i = 0; i < burn; ++i) step();
  std::fputs(" samp", stderr);
  std::fflush(stderr);
  const double dnum = static_cast<double>(num);
  for (int64_t k = 0; k < num; ++k) {
    // A rejected step leaves the state as it was, so the same sample may be recorded several times
    // in a row; the estimate relies on those repeats.
    for (int64_t i = 0; i < spacing; ++i) step();
    const bool has_vals = !state.vals.empty();
    for (size_t j = 0; j < state.ids.size(); ++j) {
      int64_t id = state.ids[j];
      if (id < 0 || id >= nF) continue;
      double v = has_vals ? state.vals[j] : 1.0;
      // Adding v / num per recorded state builds the mean directly: with num 4, a feature of value
      // 2 in one recorded state ends at 0.5. An id repeated within a sample adds each of its
      // values.
      res.expect[id] = static_cast<float>(static_cast<double>(res.expect[id]) + v / dnum);
    }
    res.logZ = Util::addLog(res.logZ, t);
  }
  res.logZ = res.logZ - dnum;
  std::fprintf(stderr, " (%g %lld/%lld) ", res.logZ, static_cast<long long>(accepted),
               static_cast<long long>(steps));
  return res;
}

}  // namespace Wsemlm
