// Feature selection on a multiclass file (for instance the shared austen set):
// per outer iteration the seconds of training, proposals, the fit pass and
// the score passes with their additions, the time per candidate, and the peak
// memory. Usage: bench_abffs FILE [n [maxi [iterations]]], defaults 100, 30
// and 5 outer iterations (the run is cut after them).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/data_load.hpp"
#include "transform/abffs.hpp"

namespace {

// Runs Abffs selection for a few outer iterations and prints one table row for each. The data is
// loaded and given its class count, then a callback installed in Abffs::on_iteration receives the
// statistics of each iteration. That callback also ends the run, by throwing this empty type
// through abffs_selection to a catch placed right around the call. It is unrelated to
// vorel::Failure, so a planned stop exits with 0 and a real failure with 2.
struct Enough {};

// Linux reports ru_maxrss in kilobytes, so the division gives megabytes. The value is a high-water
// mark that never falls: a row shows the peak since the program started, loading included.
double peak_mb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_abffs FILE [n [maxi [iterations]]]\n");
    return 1;
  }
  const std::string file = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 100;
  const int maxi = argc > 3 ? std::atoi(argv[3]) : 30;
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 5;
  Util::init();
  Data::init();
  try {
    Data::DataReader<Label> reader = [](bool quiet, const Data::OpenFn& open,
                                        const Data::CloseFn& close) {
      return Data::load_implicit<Label>(
          Data::LoadOptions{.quiet = quiet}, open, close,
          [](int64_t line, std::string_view tok) {
            return Data::read_multiclass(false, line, tok);
          },
          Label::Class(0), nullptr);
    };
    auto t0 = std::chrono::steady_clock::now();
    auto d = Data::load_data<Label>(Data::Input{.file = file, .quiet = true},
                                    Data::multilabel2class, {}, Label::Class(0), reader);
    // The highest class id is known only once the file has been read, so the count is set on the
    // three sets afterwards. Ids 0 to 9 give K = 10.
    const int K = Data::max_class_id() + 1;
    for (DataSet* s : {&d.train.set, &d.dev.set, &d.test.set}) s->num_classes = K;
    std::printf("loaded %lld training examples, %d features, %d classes in %.2f s; peak %.0f MB\n",
                static_cast<long long>(Data::dat_N(d.train.set)), d.train.set.num_features, K,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                peak_mb());
    std::printf("%4s %7s %10s %8s %6s %9s %9s %9s %9s %12s %8s\n", "it", "active", "candidates",
                "added", "", "train_s", "propose_s", "fit_s", "score_s", "us/candidate", "peak_MB");
    Abffs::on_iteration = [&](const Abffs::IterationStats& s) {
      // Only the fit and score passes are charged to candidates: 0.2 s and 0.3 s over 1000
      // candidates give 500 us. An iteration without candidates shows 0 instead of dividing by
      // zero.
      const double per = s.candidates ? (s.fit_s + s.score_s) / s.candidates * 1e6 : 0.0;
      std::printf("%4d %7d %10d %8d %6s %9.3f %9.3f %9.3f %9.3f %12.1f %8.0f\n", s.it, s.active,
                  s.candidates, s.added, "", s.train_s, s.propose_s, s.fit_s, s.score_s, per,
                  peak_mb());
      std::fflush(stdout);
      // Thrown after the row is printed and flushed, so the last iteration still appears in the
      // table.
      if (s.it >= iterations) throw Enough{};
    };
    try {
      Abffs::abffs_selection(
          Abffs::Options{.quiet = true, .maxi = maxi, .batch = n},
          {d.train.set, d.train.labels, d.dev.set, d.dev.labels, d.test.set, d.test.labels},
          std::nullopt, std::nullopt, std::nullopt);
    } catch (const Enough&) {
    }
  } catch (const vorel::Failure& f) {
    std::fprintf(stderr, "bench_abffs: %s\n", f.what());
    return 2;
  }
  return 0;
}
