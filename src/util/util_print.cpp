// Progress lines and two-class weight lines.
#include "util/util_print.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "util/failure.hpp"
#include "util/util_numeric.hpp"
#include "util/util_vocab.hpp"

namespace Util {

// Writes training progress to standard error and named weights to standard output. A progress line
// is built up by successive calls, none of which ends it with a newline. The weight writers take
// index 0 as the bias and other indices as vocabulary ids. A shared flag records non-finite input,
// so that a later failure over bad weights can name the likely cause.
void printIter(int64_t it, int64_t maxit) {
  int a = std::snprintf(nullptr, 0, "%lld", static_cast<long long>(it));
  int b = std::snprintf(nullptr, 0, "%lld", static_cast<long long>(maxit));
  // Pads on the right to the width of maxit, so later columns line up: 7 of 100 gets two spaces.
  std::fprintf(stderr, "it %lld%*s", static_cast<long long>(it), b > a ? b - a : 0, "");
  std::fflush(stderr);
}

void printDW(double dw) {
  std::fprintf(stderr, " dw %3.3e", dw);
  std::fflush(stderr);
}

void print_info_items(bool quiet, const InfoItems& items) {
  if (quiet) return;
  double er = items.train_err();
  // Subtracting from 0.0 negates without printing -0 when the value is zero.
  std::fprintf(stderr, " pp %5.5e er %5.5f", 0.0 - items.pp, er);
  if (items.has_dev) {
    double d = items.dev_pp();
    std::fprintf(stderr, " dpp %5.5e der %5.5f", 0.0 - d, items.dev_err);
  }
  if (items.has_test) {
    double t = items.test_pp();
    std::fprintf(stderr, " tpp %5.5e ter %5.5f", 0.0 - t, items.test_err);
  }
}

void append_fixed20(std::string& out, double v) {
  char buf[400];  // the longest double in this format takes 331
  int len;
  if (std::isfinite(v)) {
    // No padding to width 10 is needed: one digit, the point and 20 decimals already take 22
    // characters.
    len = static_cast<int>(
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 20).ptr - buf);
  } else {
    len = std::snprintf(buf, sizeof buf, "%10.20f", v);
  }
  out.append(buf, static_cast<size_t>(len));
}

void print_name(std::string_view name) { std::fwrite(name.data(), 1, name.size(), stdout); }

namespace {
bool non_finite_input = false;
}

void note_non_finite_input() { non_finite_input = true; }

void fail_non_finite(int64_t bad, size_t total, std::string_view what,
                     std::string_view finite_cause) {
  std::string m = std::to_string(bad) + " of " + std::to_string(total) + " " + std::string(what) +
                  " are NaN or infinite, so no model is written; ";
  if (non_finite_input) {
    m += "the cause is a non-finite number in the input (a filespec weight, a sample value, or the "
         "-lambda or -kernel argument)";
  } else {
    m += "the input is finite, so ";
    // finite_cause continues the sentence after "so ", so it must read as a clause.
    m.append(finite_cause);
  }
  vorel::fail(m);
}

namespace {

template <class T>
void check_finite(std::span<const T> w, std::string_view what) {
  int64_t bad = 0;
  // Counts them all instead of stopping at the first, since the message gives the number.
  for (T x : w) bad += !std::isfinite(x);
  if (bad != 0) fail_non_finite(bad, w.size(), what);
}

}  // namespace

void check_finite_weights(std::span<const float> w, std::string_view what) {
  check_finite(w, what);
}
void check_finite_weights(std::span<const double> w, std::string_view what) {
  check_finite(w, what);
}

void printVectorVocab_ba(std::span<const float> w) {
  // Runs before any output, so a failure leaves no partial model on standard output.
  check_finite_weights(w);
  if (w.empty()) return;
  constexpr size_t block = size_t{1} << 16;
  std::string out;
  out.reserve(block + 512);
  auto put = [&](std::string_view name, float v) {
    out.append(name);  // whole, past any NUL byte
    out.push_back(' ');
    append_fixed20(out, static_cast<double>(v));
    out.push_back('\n');
    if (out.size() >= block) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  if (fabs(w[0]) > 1e-10) put("**BIAS**", w[0]);
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string* n = vocab_name(static_cast<int64_t>(i));
    // Ids without a name are skipped, as are weights of magnitude 1e-10 or less.
    if (n && fabs(w[i]) > 1e-10) put(*n, w[i]);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void printVectorVocab(std::span<const double> w) {
  if (w.empty()) return;
  // Only exact zeros, of either sign, are dropped: 1e-12 gets a line here but not in
  // printVectorVocab_ba.
  auto nonzero = [](double x) { return !(x == 0.0); };
  if (nonzero(w[0])) std::printf("**BIAS** %10.20f\n", w[0]);
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string* n = vocab_name(static_cast<int64_t>(i));
    if (!n || !nonzero(w[i])) continue;
    print_name(*n);
    std::printf(" %10.20f\n", w[i]);
  }
}

}  // namespace Util
