// The prediction callbacks: each scores one example under the -predict model
// as the loader hands it over, writes its line and keeps the error total.
#include "driver/main_predict.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/data_select.hpp"
#include "driver/main.hpp"
#include "driver/main_run.hpp"
#include "optim/bfgs.hpp"
#include "transform/kernelmap.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_print.hpp"
#include "util/util_vocab.hpp"

namespace Main {

RunState run_state;

namespace {

// After each prediction line: the first write that fails (a closed pipe, a
// full disk) ends the run, instead of scoring the rest of the input into it.
void check_output() {
  if (std::ferror(stdout)) output_failed(errno);
}

void end_line() {
  if (std::fflush(stdout) != 0) output_failed(errno);
  check_output();
}

int32_t find_z_id() {
  RunState& r = run_state;
  if (r.z_id >= 0) return r.z_id;
  const int32_t next = Util::vocab_next();
  for (; r.z_scanned < next; ++r.z_scanned) {
    const std::string* n = Util::vocab_name(r.z_scanned);
    if (n && *n == z_name) {
      r.z_id = r.z_scanned;
      break;
    }
  }
  return r.z_id;
}

// Class scores of the current example, reused from one example to the next.
std::vector<double>& scores() {
  static std::vector<double> s;
  return s;
}

// Normalisation and the model's kernel map, shared by the implicit callbacks:
// a mapped example is its d coordinates on the ids 1 .. d.
void prepare(IndexView& ids, FloatView& vals) {
  if (run_state.predict.norm != 0) vals = Data::norm_data1(run_state.predict.norm, ids, vals);
  const LoadedKernelMapPtr& km = run_state.predict_model->kernel_map;
  if (!km) return;
  std::shared_ptr<Kernelmap::Applier>& ap = run_state.applier;
  if (!ap) ap = std::make_shared<Kernelmap::Applier>(km->map, km->pivots, km->mapped_pivots);
  vals = ap->apply(ids, vals);
  ids = ap->dims();
}

double twoclass_score(const FloatVec& w, IndexView ids, FloatView vals) {
  return Util::dotExBA(run_state.predict.bias, w, ids, vals);
}

// A model without any weight line has no class count; it predicts a single
// class, 0, with probability 1.
size_t class_count(const std::vector<std::vector<double>>& m) {
  return m.empty() || m[0].empty() ? 1 : m[0].size();
}

void to_probabilities(std::vector<double>& s) {
  double lz = Util::log_zero;
  for (double v : s) lz = Util::addLog(lz, v);
  for (double& v : s) v = std::exp(v - lz);
}

// A label that allows no scored class is predicted as class 0.
size_t choose(const Label& label, const std::vector<double>& s) {
  return static_cast<size_t>(Bfgs::best_allowed_class(label, s, 0));
}

void account(const Label& label, size_t best) {
  ++run_state.predicted_count;
  if (label.is_costs) {
    if (best < label.costs.size()) run_state.error_sum += label.costs[best];
  } else if (static_cast<int64_t>(best) != label.cls) {
    run_state.error_sum += 1.0;
  }
}

void print_values(const std::vector<double>& s) {
  for (size_t c = 0; c < s.size(); ++c) std::printf(c == 0 ? "%10.20f" : " %10.20f", s[c]);
  std::fputc('\n', stdout);
}

}  // namespace

void predict_imp_binary(const int32_t& label, IndexView ids, FloatView vals) {
  if (!run_state.predict_model) return;
  prepare(ids, vals);
  const double p = Util::logistic(twoclass_score(run_state.predict_model->weights.vec, ids, vals));
  ++run_state.predicted_count;
  if (!((label == 0 && p < 0.5) || (label == 1 && p > 0.5))) run_state.error_sum += 1.0;
  std::printf("%d\t%10.20f\n", p < 0.5 ? 0 : 1, p);
  end_line();
}

void predict_imp_binomial(const double& label, IndexView ids, FloatView vals) {
  if (!run_state.predict_model) return;
  prepare(ids, vals);
  const FloatVec& w = run_state.predict_model->weights.vec;
  if (run_state.predict.density) {
    double z = Util::log_one;
    const int32_t id = run_state.predict_model->kernel_map
                           ? static_cast<int32_t>(run_state.predict_model->z_slot)
                           : find_z_id();
    // An id past the model's weights came from the data: the model has no constant.
    if (id >= 0 && static_cast<size_t>(id) < w.size()) {
      z = static_cast<double>(w[id]);
    } else if (!run_state.z_warned) {
      std::fprintf(stderr, "WARNING: Normalizing constant not found -- not normalizing\n");
      run_state.z_warned = true;
    }
    std::printf("%10.20f\n", twoclass_score(w, ids, vals) + z);
    end_line();
    ++run_state.predicted_count;
    return;
  }
  const double p = Util::logistic(twoclass_score(w, ids, vals));
  ++run_state.predicted_count;
  run_state.error_sum += (p - label) * (p - label);
  std::printf("%d\t%10.20f\n", p < 0.5 ? 0 : 1, p);
  check_output();
}

void predict_imp_mc(const Label& label, IndexView ids, FloatView vals) {
  if (!run_state.predict_model) return;
  prepare(ids, vals);
  const auto& m = run_state.predict_model->weights.mat;
  const size_t K = class_count(m);
  std::vector<double>& s = scores();
  s.resize(K);
  Util::dotExAll(run_state.predict.bias, m, ids, vals, s);
  if (!run_state.predict.bitvec) to_probabilities(s);
  const size_t best = choose(label, s);
  if (run_state.predict.nc) {
    const auto& names = Data::name_of_class();
    auto it = names.find(static_cast<int32_t>(best));
    if (it != names.end()) {
      Util::print_name(it->second);
      std::fputc('\t', stdout);
    } else {
      std::printf("UNK:%zu\t", best);
    }
  } else {
    std::printf("%zu\t", best);
  }
  print_values(s);
  account(label, best);
  end_line();
}

void predict_exp(const Label& label, std::span<IndexView> ids, std::span<FloatView> vals) {
  if (!run_state.predict_model) return;
  if (run_state.predict_model->kernel_map) vorel::fail("cannot predict explicit with kernels");
  const auto& m = run_state.predict_model->weights.mat;
  const size_t K = ids.size();
  std::vector<double>& s = scores();
  s.resize(K);
  // Every class's list is scored against column 0, the one weight column.
  for (size_t c = 0; c < K; ++c) {
    const FloatView cv = vals.empty() || c >= vals.size() ? Util::empty_ba : vals[c];
    Util::dotExAll(run_state.predict.bias, m, ids[c], cv, std::span<double>(&s[c], 1));
  }
  to_probabilities(s);
  const size_t best = choose(label, s);
  std::printf("%zu\t", best);
  print_values(s);
  account(label, best);
  end_line();
}

}  // namespace Main
