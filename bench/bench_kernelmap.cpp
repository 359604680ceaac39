// Builds a kernel map on the training section of a data file and applies it
// to the test section; reports both times and the size of the example store.
// Usage: bench_kernelmap FILE [d [rbf WIDTH | poly DEGREE | linear] [dist] [class]]
// (multiclass labels, values read; default 100 rbf 0.02, pivots at random).
// The draws are seeded alike in every run, so builds can be compared.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_load.hpp"
#include "transform/kernelmap.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_kernelmap FILE [d [rbf WIDTH | poly DEGREE | linear] [dist] "
                 "[class]]\n");
    return 1;
  }
  const std::string file = argv[1];
  const int d = argc > 2 ? std::atoi(argv[2]) : 100;
  Kernel kernel{Kernel::Rbf, 0.02};
  bool by_distance = false, by_class = false;
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "linear") == 0) kernel = {Kernel::Linear, 0.0};
    if (a + 1 < argc && std::strcmp(argv[a], "poly") == 0)
      kernel = {Kernel::Poly, std::atof(argv[a + 1])};
    if (a + 1 < argc && std::strcmp(argv[a], "rbf") == 0)
      kernel = {Kernel::Rbf, std::atof(argv[a + 1])};
    if (std::strcmp(argv[a], "dist") == 0) by_distance = true;
    if (std::strcmp(argv[a], "class") == 0) by_class = true;
  }
  Util::init();
  Util::seed_rng(1);
  Data::init();
  using clock = std::chrono::steady_clock;
  auto secs = [](clock::time_point a) {
    return std::chrono::duration<double>(clock::now() - a).count();
  };
  try {
    auto t0 = clock::now();
    auto parts = Data::load_implicit<Label>(
        Data::LoadOptions{.quiet = true, .bernoulli = false}, [&] { return Data::open_h(file); },
        [&](std::unique_ptr<Util::InChannel> ch) { Data::close_h(file, std::move(ch)); },
        [](int64_t line, std::string_view tok) { return Data::read_multiclass(false, line, tok); },
        Label::Class(0), nullptr);
    const double load = secs(t0);
    const size_t store0 = Util::store_bytes();
    auto t1 = clock::now();
    auto [map, mapped] =
        Kernelmap::kernelmap(by_distance, by_class, kernel, d, parts.train.set, parts.train.labels);
    const double build = secs(t1);
    auto t2 = clock::now();
    DataSet test = Kernelmap::applymap(*map, parts.train.set, mapped, parts.test.set);
    const double apply = secs(t2);
    std::fprintf(stderr, "\n");
    double sum = 0.0;
    for (int64_t j = 0; j < test.values.length(); ++j)
      for (float z : test.values.get(j)) sum += z;
    std::printf(
        "%s: load %.3f s; map of %d dimensions built on %lld examples in %.3f s, applied to %lld "
        "in %.3f s; "
        "coordinates %.1f MB (checksum %g)\n",
        file.c_str(), load, d, static_cast<long long>(Data::dat_N(parts.train.set)), build,
        static_cast<long long>(Data::dat_N(parts.test.set)), apply,
        static_cast<double>(Util::store_bytes() - store0) / 1e6, sum);
  } catch (const vorel::Failure& f) {
    std::fprintf(stderr, "bench_kernelmap: %s\n", f.message().c_str());
    return 2;
  }
  return 0;
}
