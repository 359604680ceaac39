// Wsemlm: expected feature values and the log normaliser of a density model,
// estimated by a Metropolis-Hastings independence sampler over a stream of
// sample lines from an external sampler program or from sample files.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_vocab.hpp"

namespace Wsemlm {

// One parsed sample line: its first number, its feature ids and, when the
// line carries values, one value per id (empty: every value is 1.0).
struct Sample {
  double s0 = 0.0;
  std::vector<int32_t> ids;
  std::vector<double> vals;
};

// The stream of samples. Each call overwrites `out` with the next sample,
// reusing its storage, so that drawing allocates nothing once warm.
using SampleSource = std::function<void(Sample& out)>;

// Result of one estimate.
struct SampleStats {
  FloatVec expect;  // expected value of every feature below nF
  double logZ = Util::log_zero;
};

// Feature name to feature id (Util::get_vocab in the trainer).
using NameMapper = std::function<int32_t(std::string_view)>;

// Runs `program tmpfile total args` once through /bin/sh and serves the
// lines the program wrote into the temporary file.
SampleSource mk_external_gen_q(const std::string& program, const std::string& args,
                               const NameMapper& mapper, int64_t total, bool namesOnly);

// Serves the lines of the colon-separated files in turn, round and round.
// `total` is accepted for symmetry with the program source and not used.
SampleSource mk_gen_q_from_file_list(const std::string& files, const NameMapper& mapper,
                                     int64_t total, bool namesOnly);

// Draws 1 + burn + num * spacing samples from `source` and writes "burn",
// " samp" and " (logZ accepted/steps) " to standard error.
SampleStats independence_sampling(int64_t nF, const SampleSource& source, std::span<const float> w,
                                  int64_t burn, int64_t num, int64_t spacing);

// ---- pieces, exposed for the tests ----

// Fills `out` from the blank-separated fields of a sample line.
void parse_sample_line(std::string_view line, const NameMapper& mapper, bool namesOnly,
                       Sample& out);

// w·x over the entries whose id is below nF, in entry order, in double.
double dot(int64_t nF, std::span<const float> w, const Sample& s);

// The environment variable, or "unk" when it is not set.
std::string safe_getenv(const char* name);

// The text as one shell word: single-quoted, embedded quotes escaped.
std::string shell_quote(std::string_view s);

// ".wsemlm.<HOST>.<USER>.<r>" with r drawn from the shared generator.
std::string temp_file_name();

// The command line handed to /bin/sh.
std::string sampler_command(const std::string& program, const std::string& tmpfile, int64_t total,
                            const std::string& args);

}  // namespace Wsemlm
