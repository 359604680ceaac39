// The run: model files, then loading, training and output for the model
// type, or prediction while loading, and the closing error-rate summary.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "data/data_load.hpp"
#include "data/data_model.hpp"
#include "data/util_core.hpp"
#include "data/util_io.hpp"
#include "data/util_print.hpp"
#include "data/util_vocab.hpp"
#include "driver/main.hpp"
#include "driver/main_curve.hpp"
#include "driver/main_run.hpp"
#include "optim/bfgs.hpp"
#include "optim/cg.hpp"

namespace Main {

namespace {

constexpr const char* no_kernel_maps = "kernel maps are not available yet";

bool twoclass_model_file() {
  return model_type != ModelType::Multiclass && model_type != ModelType::Multitron;
}

Model read_model_file(const std::string& name) {
  const Data::KernelMapReader kmreader = [](Util::InChannel&, std::string_view) -> std::pair<LoadedKernelMapPtr, int> {
    vorel::fail(no_kernel_maps);
  };
  auto ch = Util::my_open_in(name);
  Model m = twoclass_model_file() ? Data::read_twoclass_model(kmreader, *ch)
                                  : Data::read_multiclass_model(kmreader, *ch);
  Util::my_close_in(name, std::move(ch));
  return m;
}

void load_model_files() {
  if (predict_file) {
    if (filespec) vorel::fail("cannot predict on filespecs");
    predict_model = read_model_file(*predict_file);
  }
  if (init_file) {
    try {
      init_weights = std::move(read_model_file(*init_file).weights);
    } catch (const std::exception&) {
      if (!quiet) std::fprintf(stderr, "Warning: cannot load init file\n");
      init_weights.reset();
    }
  }
  if (mean_file) mean_weights = std::move(read_model_file(*mean_file).weights);
}

template <class L>
Data::KernelMapOps<L> kernel_map_ops() {
  Data::KernelMapOps<L> ops;
  ops.build = [](bool, bool, const Kernel&, int, const DataSet&,
                 const Arry<L>&) -> std::pair<KernelMapPtr, DataSet> { vorel::fail(no_kernel_maps); };
  ops.apply = [](const KernelMap&, const DataSet&, const DataSet&, const DataSet&) -> DataSet {
    vorel::fail(no_kernel_maps);
  };
  ops.print = [](const KernelMap&, const DataSet&, const DataSet&) { vorel::fail(no_kernel_maps); };
  return ops;
}

// When predicting, the callbacks normalise each example themselves (explicit
// examples not at all) and the loaded sets are not used.
int load_norm() { return predicting ? 0 : norm; }

std::optional<Curve> curve_setting() {
  if (!curve) return std::nullopt;
  return Curve{curve->first, curve->second};
}

// One implicit-layout row: its loader call and the pipeline around it.
template <class L>
Data::LoadedData<L> load_implicit_row(Data::LabelParser<L> parser, L reader_default,
                                      Data::InstanceCallback<L> callback,
                                      std::function<int32_t(const L&)> label2class, L load_default) {
  Data::DataReader<L> reader = [parser = std::move(parser), reader_default,
                                callback = std::move(callback)](bool q, const Data::OpenFn& open,
                                                                const Data::CloseFn& close) {
    return Data::load_implicit<L>(predicting, no_id, no_ood, q, bernoulli, open, close, parser,
                                  reader_default, false, callback);
  };
  std::optional<KernelSpec> load_kernel = predicting ? std::nullopt : kernel;
  return Data::load_data<L>(fsel, label2class, load_norm(), kernel_map_ops<L>(), load_kernel, quiet,
                            load_default, filespec, input_file, reader);
}

void run_binary() {
  auto ld = load_implicit_row<int32_t>(Data::read_binary_class, 1, predict_imp_binary,
                                       [](const int32_t& y) { return y; }, 0);
  if (predicting) return;
  FloatVec w = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, init_weights,
      [](const FloatVec& r) { return weights_to_init_vec(r); },
      [&](DataSet& x, const Arry<int32_t>& y, const std::optional<Weights>& init) {
        return Cg::compute(lastweight, quiet, bias, maxi, tune, lambda, dpp, x, y, ld.dev.set,
                           ld.dev.labels, ld.test.set, ld.test.labels, mean_weights, init);
      });
  Util::printVectorVocab_ba(w);
}

void run_binomial() {
  auto ld = load_implicit_row<double>(Data::read_binomial_class, 1.0, predict_imp_binomial,
                                      [](const double& p) { return p > 0.5 ? 1 : 0; }, 0.0);
  if (predicting) return;
  FloatVec w = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, init_weights,
      [](const FloatVec& r) { return weights_to_init_vec(r); },
      [&](DataSet& x, const Arry<double>& y, const std::optional<Weights>& init) {
        return Cg::computeBinomial(lastweight, quiet, bias, maxi, tune, lambda, dpp, x, y,
                                   ld.dev.set, ld.dev.labels, ld.test.set, ld.test.labels,
                                   mean_weights, init);
      });
  Util::printVectorVocab_ba(w);
}

Label multiclass_default() {
  return multilabel || bitvec ? Label::Costs({}) : Label::Class(0);
}

Data::LoadedData<Label> load_multiclass_row() {
  const Label dflt = multiclass_default();
  if (implicit) {
    Data::LabelParser<Label> parser;
    if (multilabel || bitvec)
      parser = Data::read_multilabel;
    else
      parser = [named = nc](int64_t line, std::string_view tok) {
        return Data::read_multiclass(named, line, tok);
      };
    return load_implicit_row<Label>(std::move(parser), dflt, predict_imp_mc, Data::multilabel2class,
                                    dflt);
  }
  Data::DataReader<Label> reader = [](bool q, const Data::OpenFn& open, const Data::CloseFn& close) {
    return Data::load_explicit(predicting, no_id, no_ood, q, bias, bernoulli, open, close,
                               predict_exp, multilabel || bitvec, nc);
  };
  std::optional<KernelSpec> load_kernel = predicting ? std::nullopt : kernel;
  return Data::load_data<Label>(fsel, Data::multilabel2class, load_norm(), kernel_map_ops<Label>(),
                                load_kernel, quiet, dflt, filespec, input_file, reader);
}

void run_multiclass() {
  auto ld = load_multiclass_row();
  if (predicting) return;
  if (implicit) {
    const int k = Data::max_class_id() + 1;
    ld.train.set.num_classes = k;
    ld.dev.set.num_classes = k;
    ld.test.set.num_classes = k;
  }
  if (Data::max_class_id() == 1 && !abffs_batch)
    std::fprintf(stderr,
                 "Warning: there only appear to be two classes, but we're\n"
                 "         optimizing with BFGS...using binary optimization\n"
                 "         with CG would be much faster\n");
  Bfgs::OptimizeResult r = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, init_weights,
      [&](const Bfgs::OptimizeResult& res) { return weights_to_init_mat(ld.train.set, res.weights); },
      [&](DataSet& x, const Arry<Label>& y, const std::optional<Weights>& init) {
        return Bfgs::optimize(lastweight, std::max(1, repeat), quiet, bias, maxi, tune, lambda, dpp,
                              memory, x, y, ld.dev.set, ld.dev.labels, ld.test.set, ld.test.labels,
                              std::nullopt, mean_weights, init, false, multilabel);
      });
  if (nc) Data::printNames();
  if (implicit)
    Data::printMatrixVocab(ld.train.set, r.weights, bitvec);
  else
    Util::printVectorVocab_ba(r.weights);
}

void run_density() {
  // Density examples are read like binomial ones, whatever -explicit says.
  auto ld = load_implicit_row<double>(Data::read_binomial_class, 1.0, predict_imp_binomial,
                                      [](const double&) { return 0; }, 0.0);
  if (predicting) return;
  read_forced_features(sforcef);
  ld.train.set.num_features = Util::vocab_next() + 1;
  const Bfgs::SamplerSpec sampler{sprog, sfile, sargs, std::get<0>(sspec), std::get<1>(sspec),
                                  std::get<2>(sspec)};
  const Arry<Label> no_labels;
  Bfgs::OptimizeResult r = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, init_weights,
      [&](const Bfgs::OptimizeResult& res) { return weights_to_init_mat(ld.train.set, res.weights); },
      [&](DataSet& x, const Arry<double>&, const std::optional<Weights>& init) {
        return Bfgs::optimize(lastweight, std::max(1, repeat), quiet, bias, maxi, tune, lambda, dpp,
                              memory, x, no_labels, ld.dev.set, no_labels, ld.test.set, no_labels,
                              sampler, mean_weights, init, false, false);
      });
  if (r.log_z) std::printf("%s\t%10.20f\n", z_name, *r.log_z);
  Util::printVectorVocab_ba(r.weights);
}

// Perceptron and multitron models predict through the binary and multiclass
// rows; only their trainers are missing.
void run_online() {
  if (!predicting) vorel::fail("perceptron and multitron training are not available yet");
  if (model_type == ModelType::Perceptron)
    run_binary();
  else
    run_multiclass();
}

}  // namespace

void run(const std::vector<std::string>& argv) {
  parse_command_line(argv);
  load_model_files();
  error_sum = 0.0;
  predicted_count = 0;
  z_warned = false;
  predicting = predict_file.has_value();
  if (!predicting && kernel) vorel::fail(no_kernel_maps);
  if (!predicting && abffs_batch) vorel::fail("-abffs feature selection is not available yet");

  switch (model_type) {
    case ModelType::Binary: run_binary(); break;
    case ModelType::Binomial: run_binomial(); break;
    case ModelType::Multiclass: run_multiclass(); break;
    case ModelType::Density: run_density(); break;
    case ModelType::Perceptron:
    case ModelType::Multitron: run_online(); break;
  }

  if (predicting && !quiet) {
    const double n = static_cast<double>(predicted_count);
    // 0.0 / 0.0 has the sign bit set here and would print "-nan".
    const double rate = predicted_count == 0 ? std::numeric_limits<double>::quiet_NaN() : error_sum / n;
    std::fprintf(stderr, "Error rate = %g / %g = %g\n", error_sum, n, rate);
  }
}

}  // namespace Main
