// Objective reached and time taken by the multiclass trainer, for measuring
// how close a run gets to the optimum at given iteration limits:
//   bench_bfgs_gap FILE [-fvals] [-lambda L] [-memory M] [-dump DIR] MAXI...
// One run from zero weights per MAXI; each prints "maxi seconds objective K F",
// the objective L(w) = sum log p(y|x) - lambda/2 |w|^2 over the training part
// from the returned weights (scores in float32 as the trainer keeps them).
// With -dump the weights go to DIR/w.MAXI.f32 (raw float32, class-major), for
// an evaluation in another precision.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "data/data_load.hpp"
#include "optim/bfgs_internal.hpp"

namespace {

double objective(const DataSet& tr, const Bfgs::Labels& y, const FloatVec& w, double lambda) {
  const int K = tr.num_classes;
  Bfgs::ClassScores S(Data::dat_N(tr), K), D(Data::dat_N(tr), K);
  if (tr.bernoulli)
    Bfgs::compute_wtx_bernoulli_implicit(K, tr, w, S);
  else
    Bfgs::compute_wtx_nonbernoulli_implicit(K, tr, w, S);
  double a = 0.0;
  for (float v : w) a += static_cast<double>(v) * v;
  return Bfgs::compute_log_posterior(Bfgs::Problem{K, lambda, tr, y}, S, D, 0.0, {a, 0.0, 0.0});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: bench_bfgs_gap FILE [-fvals] [-lambda L] [-memory M] [-dump DIR] MAXI...\n");
    return 1;
  }
  const std::string file = argv[1];
  bool bern = true;
  double lambda = 1.0;
  int memory = 5;
  std::string dump;
  std::vector<int> maxis;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-fvals")
      bern = false;
    else if (a == "-lambda" && i + 1 < argc)
      lambda = std::atof(argv[++i]);
    else if (a == "-memory" && i + 1 < argc)
      memory = std::atoi(argv[++i]);
    else if (a == "-dump" && i + 1 < argc)
      dump = argv[++i];
    else
      maxis.push_back(std::atoi(a.c_str()));
  }
  Data::LabelParser<Label> parser = [](int64_t line, std::string_view tok) {
    return Data::read_multiclass(false, line, tok);
  };
  auto parts = Data::load_implicit<Label>(
      Data::LoadOptions{.quiet = true, .bernoulli = bern}, [&] { return Util::my_open_in(file); },
      [&](std::unique_ptr<Util::InChannel> ch) { Util::my_close_in(file, std::move(ch)); }, parser,
      Label::Class(0), {});
  DataSet& tr = parts.train.set;
  tr.num_classes = Data::max_class_id() + 1;
  DataSet none = tr;
  none.task = Arry<int32_t>::make(0, 0);
  none.ids = Arry<IndexView>::make(0, IndexView{});
  none.values = Arry<FloatView>::make(0, FloatView{});
  const Bfgs::Labels no_labels;
  for (int maxi : maxis) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = Bfgs::optimize(
        Bfgs::Options{
            .lastweight = true, .quiet = true, .maxi = maxi, .lambda = lambda, .memory = memory},
        {tr, parts.train.labels, none, no_labels, none, no_labels}, std::nullopt, std::nullopt,
        std::nullopt);
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d %.3f %.12e %d %d\n", maxi, sec,
                objective(tr, parts.train.labels, r.weights, lambda), tr.num_classes,
                tr.num_features);
    if (!dump.empty()) {
      const std::string out = dump + "/w." + std::to_string(maxi) + ".f32";
      if (FILE* f = std::fopen(out.c_str(), "wb")) {
        std::fwrite(r.weights.data(), sizeof(float), r.weights.size(), f);
        std::fclose(f);
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
