// Loads a data file as a binary training set through the loading pipeline
// and reports the load time, the speed and the size of the example store.
// Usage: bench_load FILE [-fvals]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data_load.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_vocab.hpp"

// Times Data::load_data on one file, then prints figures for the three sections together and the
// cost of a sparse dot-product pass over the training part. The reader lambda carries the choice
// between names only and values into load_implicit. Initialisation of Util and Data comes before
// the clock starts and is not counted. Wrong usage returns 1 and a vorel::Failure returns 2.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_load FILE [-fvals]\n");
    return 1;
  }
  const std::string file = argv[1];
  // The option is recognised only as the second argument; any other text there leaves names-only
  // reading on.
  const bool bernoulli = !(argc > 2 && std::strcmp(argv[2], "-fvals") == 0);
  Util::init();
  Data::init();
  Data::DataReader<int32_t> reader = [bernoulli](bool quiet, const Data::OpenFn& open,
                                                 const Data::CloseFn& close) {
    return Data::load_implicit<int32_t>(Data::LoadOptions{.quiet = quiet, .bernoulli = bernoulli},
                                        open, close, Data::read_binary_class, 1, nullptr);
  };
  auto t0 = std::chrono::steady_clock::now();
  try {
    auto d = Data::load_data<int32_t>(
        Data::Input{.file = file, .quiet = true}, [](const int32_t& l) { return l; }, {}, 0,
        reader);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct stat st;
    // Size on disk in units of 10^6 bytes. If stat fails the size is 0, and the speed is printed
    // as 0.0 while the other figures stay valid.
    double mb = stat(file.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
    int64_t n = Data::dat_N(d.train.set) + Data::dat_N(d.dev.set) + Data::dat_N(d.test.set);
    int64_t nnz = 0;
    // Ids are counted with repetition over all sections: two examples with 3 and 5 ids add 8.
    for (const DataSet* set : {&d.train.set, &d.dev.set, &d.test.set})
      set->ids.iter([&](IndexView v) { nnz += static_cast<int64_t>(v.size()); });
    std::printf(
        "%s: %.3f s, %.1f MB/s, %lld examples, %lld ids, store %.1f MB, vocabulary %d names\n",
        file.c_str(), s, s > 0 ? mb / s : 0.0, static_cast<long long>(n),
        static_cast<long long>(nnz), static_cast<double>(Util::store_bytes()) / 1e6,
        Util::vocab_next() - 1);
    // One sparse dot-product pass over the training examples: the unit in
    // which a trainer's iteration cost is judged.
    FloatVec w(static_cast<size_t>(Data::dat_F(d.train.set)), 0.001f);
    double best = 1e30, sink = 0.0;
    // The fastest of five passes is kept, as the one least disturbed by other activity. The sum
    // runs on through all five and is printed, which keeps the work from being optimised away;
    // with weights of 0.001, 1000 training ids give a checksum of about 5.
    for (int rep = 0; rep < 5; ++rep) {
      auto p0 = std::chrono::steady_clock::now();
      d.train.set.ids.iter([&](IndexView v) { sink += Fastdot::c_mult_dense_sparse(w, v, 0); });
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count());
    }
    std::printf("one dot-product pass over the training examples: %.1f ms (checksum %g)\n",
                best * 1e3, sink);
  } catch (const vorel::Failure& f) {
    std::fprintf(stderr, "bench_load: %s\n", f.what());
    return 2;
  }
  return 0;
}
