// The run: model files, then loading, training and output for the model
// type, or prediction while loading, and the closing error-rate summary.
#include "driver/main_run.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "data/data_load.hpp"
#include "data/data_model.hpp"
#include "driver/main.hpp"
#include "driver/main_curve.hpp"
#include "driver/main_predict.hpp"
#include "online/pa.hpp"
#include "online/perceptron.hpp"
#include "optim/bfgs.hpp"
#include "optim/cg.hpp"
#include "transform/abffs.hpp"
#include "transform/kernelmap.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_print.hpp"
#include "util/util_vocab.hpp"

namespace Main {

namespace {

// Carries one run from the parsed settings to a printed model or to predictions. run() parses the
// command line, resets run_state, loads the model files, builds one RunOptions record and
// dispatches on the model type. The run_* function chosen loads the data and, when predicting,
// returns at once, because the callbacks handed to the loaders did their work during the read.
// Otherwise it trains through curve_loop, has the weights checked and prints them to stdout. The
// helpers read the globals settings and run_state directly, so both must be filled before the
// loaders are called.
bool twoclass_model_file() {
  return settings.model_type != ModelType::Multiclass &&
         settings.model_type != ModelType::Multitron;
}

// The file's layout is not detected: the model type in settings picks the reader. Multiclass and
// multitron share one reader and the other four types share the second, so a model has to be read
// under a type of the group it was written for. Binary with -explicit has already become
// multiclass by now and so uses the multiclass reader.
Model read_model_file(const std::string& name) {
  const Data::KernelMapReader kmreader =
      [](Util::InChannel& ch, std::string_view line) -> std::pair<LoadedKernelMapPtr, int> {
    // The reader gets the channel together with a line already taken from it, and continues from
    // there. The map is held by shared_ptr, and the second value returned is its number of pairs.
    auto km = std::make_shared<LoadedKernelMap>(Kernelmap::readkernelmap(ch, line));
    return {km, static_cast<int>(km->map.pairs.size())};
  };
  auto ch = Util::my_open_in(name);
  Model m = twoclass_model_file() ? Data::read_twoclass_model(kmreader, *ch)
                                  : Data::read_multiclass_model(kmreader, *ch);
  Util::my_close_in(name, std::move(ch));
  return m;
}

// Fills run_state, so it must follow the reset in run(). A failure on the -predict or -mean file
// ends the run by exception, while a failure on the -init file only costs the starting weights.
void load_model_files() {
  if (settings.predict_file) {
    if (settings.filespec) vorel::fail("cannot predict on filespecs");
    run_state.predict_model = read_model_file(*settings.predict_file);
  }
  if (settings.init_file) {
    try {
      // Only the weights are moved out of the temporary model; whatever else the file held is
      // dropped here. The -mean file is treated the same way.
      run_state.init_weights = std::move(read_model_file(*settings.init_file).weights);
    } catch (const std::exception&) {
      if (!settings.quiet) std::fprintf(stderr, "Warning: cannot load init file\n");
      // Training then goes on as if -init had not been given.
      run_state.init_weights.reset();
    }
  }
  if (settings.mean_file)
    run_state.mean_weights = std::move(read_model_file(*settings.mean_file).weights);
}

template <class L>
Data::KernelMapOps<L> kernel_map_ops() {
  return {Kernelmap::kernelmap<L>, Kernelmap::applymap, Kernelmap::printmap};
}

// The records the loaders and trainers of this run take, built once from the
// settings.
struct RunOptions {
  Data::LoadOptions load;
  Data::Input input;
  Cg::Options cg;
  Bfgs::Options bfgs;
  Pa::Options online;
  Abffs::Options selection;
};

// Flattens the settings into one record per consumer, so loaders and trainers do not read the
// global for these values. It must run after check_settings, which fills in the final maxi and
// abffs_batch.
RunOptions run_options(const Settings& s, bool predicting) {
  RunOptions o;
  o.load.predicting = predicting;
  o.load.no_id = s.no_id;
  o.load.no_ood = s.no_ood;
  o.load.quiet = s.quiet;
  o.load.bernoulli = s.bernoulli;
  o.load.bias = s.bias;
  // This is the same condition as in multiclass_default, so parsed labels and the default label
  // have the same form. Change both together.
  o.load.costs = s.multilabel || s.bitvec;
  o.load.named = s.nc;

  o.input.file = s.input_file;
  o.input.filespec = s.filespec;
  o.input.quiet = s.quiet;
  // When predicting, the callbacks normalise each example themselves
  // (explicit examples not at all), the loaded sets are not used, and the
  // model's own kernel map applies.
  o.input.norm = predicting ? 0 : s.norm;
  o.input.fsel = s.fsel;
  if (!predicting) o.input.kernel = s.kernel;

  o.cg.lastweight = s.lastweight;
  o.cg.quiet = s.quiet;
  o.cg.bias = s.bias;
  o.cg.maxi = s.maxi;
  o.cg.tune = s.tune;
  o.cg.lambda = s.lambda;
  o.cg.dpp = s.dpp;

  o.bfgs.lastweight = s.lastweight;
  // A -repeat of 0 or below runs as 1; for example, -repeat -3 gives max(1, -3) = 1.
  o.bfgs.repeat = std::max(1, s.repeat);
  o.bfgs.quiet = s.quiet;
  o.bfgs.bias = s.bias;
  o.bfgs.maxi = s.maxi;
  o.bfgs.tune = s.tune;
  o.bfgs.lambda = s.lambda;
  o.bfgs.dpp = s.dpp;
  o.bfgs.memory = s.memory;
  o.bfgs.multilabel = s.multilabel;

  // The online learners have no lambda field: the -lambda value reaches them as C.
  o.online.C = s.lambda;
  o.online.lastweight = s.lastweight;
  o.online.quiet = s.quiet;
  o.online.bias = s.bias;
  o.online.maxi = s.maxi;
  o.online.online = s.online;

  o.selection.quiet = s.quiet;
  o.selection.bias = s.bias;
  o.selection.maxi = s.maxi;
  o.selection.tune = s.tune;
  o.selection.lambda = s.lambda;
  o.selection.dpp = s.dpp;
  o.selection.memory = s.memory;
  // Without -abffs the batch size keeps the default of Abffs::Options.
  if (s.abffs_batch) o.selection.batch = *s.abffs_batch;
  return o;
}

std::optional<Curve> curve_setting() {
  if (!settings.curve) return std::nullopt;
  return Curve{settings.curve->first, settings.curve->second};
}

// One implicit-layout row: its loader call and the pipeline around it.
template <class L>
Data::LoadedData<L> load_implicit_row(const RunOptions& o, Data::LabelParser<L> parser,
                                      L reader_default, Data::InstanceCallback<L> callback,
                                      std::function<int32_t(const L&)> label2class,
                                      L load_default) {
  // The reader holds o by reference, which is enough because load_data is called below while o is
  // still alive. The parser and callback are moved in, so the reader owns them.
  Data::DataReader<L> reader = [&o, parser = std::move(parser), reader_default,
                                callback = std::move(callback)](bool q, const Data::OpenFn& open,
                                                                const Data::CloseFn& close) {
    // Works on a copy because load_data chooses the quiet flag for each read; the shared options
    // stay unchanged.
    Data::LoadOptions lo = o.load;
    lo.quiet = q;
    return Data::load_implicit<L>(lo, open, close, parser, reader_default, callback);
  };
  // Two defaults are in play: reader_default went to the line reader above, load_default goes to
  // load_data. For binary data they differ, 1 and 0.
  return Data::load_data<L>(o.input, label2class, kernel_map_ops<L>(), load_default, reader);
}

// Perceptron data is read the same way, whatever -explicit says.
Data::LoadedData<int32_t> load_binary_row(const RunOptions& o) {
  return load_implicit_row<int32_t>(
      o, Data::read_binary_class, 1, predict_imp_binary, [](const int32_t& y) { return y; }, 0);
}

template <class L>
DataSets<L> sets_of(const DataSet& x, const Arry<L>& y, const Data::LoadedData<L>& ld) {
  // The training examples and labels are passed separately because curve_loop hands its callback
  // the ones to train on. The dev and test parts come from the loaded data whatever the training
  // size.
  return {x, y, ld.dev.set, ld.dev.labels, ld.test.set, ld.test.labels};
}

// A model is written whole or not at all: its weights are checked before its
// first line, which is the kernel-map section when the load built one.
void begin_model(const std::string& kernel_map_section, std::span<const float> w) {
  Util::check_finite_weights(w);
  std::fwrite(kernel_map_section.data(), 1, kernel_map_section.size(), stdout);
}

// The pattern shared by the run_* functions: load, stop if predicting, train, print. In the
// curve_loop call, the first lambda turns a finished result into starting weights and the second
// trains once on the examples it is given.
void run_binary(const RunOptions& o) {
  auto ld = load_binary_row(o);
  if (run_state.predicting) return;
  FloatVec w = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, run_state.init_weights,
      [](const FloatVec& r) { return weights_to_init_vec(r); },
      [&](DataSet& x, const Arry<int32_t>& y, const std::optional<Weights>& init) {
        return Cg::compute(o.cg, sets_of(x, y, ld), run_state.mean_weights, init);
      });
  begin_model(ld.kernel_map_section, w);
  Util::printVectorVocab_ba(w);
}

void run_binomial(const RunOptions& o) {
  // The lambda gives the class of a label: the test is strict, so 0.5 is class 0 and 0.7 is class
  // 1. Training still sees the original double.
  auto ld = load_implicit_row<double>(
      o, Data::read_binomial_class, 1.0, predict_imp_binomial,
      [](const double& p) { return p > 0.5 ? 1 : 0; }, 0.0);
  if (run_state.predicting) return;
  FloatVec w = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, run_state.init_weights,
      [](const FloatVec& r) { return weights_to_init_vec(r); },
      [&](DataSet& x, const Arry<double>& y, const std::optional<Weights>& init) {
        return Cg::computeBinomial(o.cg, sets_of(x, y, ld), run_state.mean_weights, init);
      });
  begin_model(ld.kernel_map_section, w);
  Util::printVectorVocab_ba(w);
}

// An empty cost list or class 0, matching the form in which the labels are parsed.
Label multiclass_default() {
  return settings.multilabel || settings.bitvec ? Label::Costs({}) : Label::Class(0);
}

// Shared by multiclass and multitron. Implicit data goes through a label parser and
// predict_imp_mc; explicit data has its own reader and predict_exp, and both end in load_data with
// the same default label.
Data::LoadedData<Label> load_multiclass_row(const RunOptions& o) {
  const Label dflt = multiclass_default();
  if (settings.implicit) {
    Data::LabelParser<Label> parser;
    if (settings.multilabel || settings.bitvec)
      parser = Data::read_multilabel;
    else
      parser = [named = settings.nc](int64_t line, std::string_view tok) {
        return Data::read_multiclass(named, line, tok);
      };
    return load_implicit_row<Label>(o, std::move(parser), dflt, predict_imp_mc,
                                    Data::multilabel2class, dflt);
  }
  // Same shape as the reader in load_implicit_row, but load_explicit takes neither a label parser
  // nor a reader default.
  Data::DataReader<Label> reader = [&o](bool q, const Data::OpenFn& open,
                                        const Data::CloseFn& close) {
    Data::LoadOptions lo = o.load;
    lo.quiet = q;
    return Data::load_explicit(lo, open, close, predict_exp);
  };
  return Data::load_data<Label>(o.input, Data::multilabel2class, kernel_map_ops<Label>(), dflt,
                                reader);
}

// Implicit labels name the classes; every class seen in any section counts.
void set_class_counts(Data::LoadedData<Label>& ld) {
  // Ids start at 0, so a highest id of 3 means 4 classes. Call this after loading, when the labels
  // have been seen, and before training, since the starting weights and the printed matrix are
  // laid out from the training set. Explicit data keeps the counts its loader set.
  if (!settings.implicit) return;
  const int k = Data::max_class_id() + 1;
  ld.train.set.num_classes = k;
  ld.dev.set.num_classes = k;
  ld.test.set.num_classes = k;
}

// Two classes train faster with the two-class trainer of the same kind.
void warn_two_classes(const char* trainer, const char* two_class_trainer) {
  std::fprintf(stderr,
               "Warning: there only appear to be two classes, but we're\n"
               "         optimizing with %s...using binary optimization\n"
               "         with %s would be much faster\n",
               trainer, two_class_trainer);
}

// The order is part of the output format: kernel-map section, class names with -nc, then weights.
// begin_model comes first so that weights that fail the check leave stdout empty. Implicit data
// prints one matrix over classes, explicit data a plain vector.
void print_class_model(const Data::LoadedData<Label>& ld, std::span<const float> w) {
  const DataSet& train = ld.train.set;
  begin_model(ld.kernel_map_section, w);
  if (settings.nc) Data::printNames();
  if (settings.implicit)
    Data::printMatrixVocab(train, w, settings.bitvec);
  else
    Util::printVectorVocab_ba(w);
}

void run_multiclass(const RunOptions& o) {
  auto ld = load_multiclass_row(o);
  if (run_state.predicting) return;
  set_class_counts(ld);
  // A highest id of 1 means only classes 0 and 1 occurred. With -abffs the trainer is not the
  // plain BFGS call, so the warning is skipped.
  if (Data::max_class_id() == 1 && !settings.abffs_batch) warn_two_classes("BFGS", "CG");
  // Reads the training set when called, so the class counts must already be in place.
  const auto to_init = [&](std::span<const float> w) {
    return weights_to_init_mat(ld.train.set, w);
  };
  FloatVec w;
  // The two branches differ in result type: abffs_selection yields the weight vector itself, while
  // Bfgs::optimize yields a record whose weights are taken out after the loop.
  if (settings.abffs_batch) {
    w = curve_loop(curve_setting(), ld.train.set, ld.train.labels, run_state.init_weights, to_init,
                   [&](DataSet& x, const Arry<Label>& y, const std::optional<Weights>& init) {
                     return Abffs::abffs_selection(o.selection, sets_of(x, y, ld), std::nullopt,
                                                   run_state.mean_weights, init);
                   });
  } else {
    w = curve_loop(
            curve_setting(), ld.train.set, ld.train.labels, run_state.init_weights,
            [&](const Bfgs::OptimizeResult& res) { return to_init(res.weights); },
            [&](DataSet& x, const Arry<Label>& y, const std::optional<Weights>& init) {
              return Bfgs::optimize(o.bfgs, sets_of(x, y, ld), std::nullopt, run_state.mean_weights,
                                    init);
            })
            .weights;
  }
  print_class_model(ld, w);
}

void run_density(const RunOptions& o) {
  // Density examples are read like binomial ones, whatever -explicit says.
  auto ld = load_implicit_row<double>(
      o, Data::read_binomial_class, 1.0, predict_imp_binomial, [](const double&) { return 0; },
      0.0);
  if (run_state.predicting) return;
  // Forced features are read after the data and before the feature count is taken, so that any
  // vocabulary ids they add fall inside num_features.
  read_forced_features(settings.sforcef);
  ld.train.set.num_features = Util::vocab_next() + 1;
  // The last three values follow the order read_sspec returns: burn-in, number of samples,
  // spacing. For -sspec 100,50,5 they are 100, 50 and 5.
  const Bfgs::SamplerSpec sampler{settings.sprog,
                                  settings.sfile,
                                  settings.sargs,
                                  std::get<0>(settings.sspec),
                                  std::get<1>(settings.sspec),
                                  std::get<2>(settings.sspec)};
  // Density training uses no labels: the trainer callback ignores its label argument, and this one
  // empty array stands in for all three sets.
  const Arry<Label> no_labels;
  Bfgs::Options bo = o.bfgs;
  bo.multilabel = false;
  Bfgs::OptimizeResult r = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, run_state.init_weights,
      [&](const Bfgs::OptimizeResult& res) {
        return weights_to_init_mat(ld.train.set, res.weights);
      },
      [&](DataSet& x, const Arry<double>&, const std::optional<Weights>& init) {
        return Bfgs::optimize(bo, {x, no_labels, ld.dev.set, no_labels, ld.test.set, no_labels},
                              sampler, run_state.mean_weights, init);
      });
  // The constant is a weight line of the model too.
  if (r.log_z) Util::check_finite_weights(std::span<const double>(&*r.log_z, 1));
  // Both checks, on the constant above and on the weights inside begin_model, happen before the
  // first byte of output. The constant is then printed ahead of the weights, under z_name.
  begin_model(ld.kernel_map_section, r.weights);
  if (r.log_z) std::printf("%s\t%10.20f\n", z_name, *r.log_z);
  Util::printVectorVocab_ba(r.weights);
}

// The online learners start from zero weights: -init is read (and warned
// about) but never reaches them.
void run_perceptron(const RunOptions& o) {
  auto ld = load_binary_row(o);
  if (run_state.predicting) return;
  // Passed in place of run_state.init_weights, and the converter below also returns an empty
  // optional, so no curve step hands weights to the next.
  const std::optional<Weights> none;
  FloatVec w = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, none,
      [](const FloatVec&) { return std::optional<Weights>(); },
      [&](DataSet& x, const Arry<int32_t>& y, const std::optional<Weights>&) {
        // -pa swaps only the learner; options, sets and mean weights are the same for both.
        if (settings.pa) return Pa::optimize(o.online, sets_of(x, y, ld), run_state.mean_weights);
        return Perceptron::optimize(o.online, sets_of(x, y, ld), run_state.mean_weights);
      });
  begin_model(ld.kernel_map_section, w);
  Util::printVectorVocab_ba(w);
}

void run_multitron(const RunOptions& o) {
  auto ld = load_multiclass_row(o);
  if (run_state.predicting) return;
  set_class_counts(ld);
  if (Data::max_class_id() == 1) warn_two_classes("multitron", "perceptron");
  // Checked before anything goes to stdout, so the failure leaves no partial output.
  if (settings.bitvec && settings.pa) vorel::fail("cannot -pa and -bitvec yet");
  // An -online trace takes the model's place, after the kernel-map section.
  if (settings.online) begin_model(ld.kernel_map_section, {});
  FloatVec w = curve_loop(
      curve_setting(), ld.train.set, ld.train.labels, run_state.init_weights,
      [&](const FloatVec& r) { return weights_to_init_mat(ld.train.set, r); },
      [&](DataSet& x, const Arry<Label>& y, const std::optional<Weights>&) {
        // -bitvec is tested first; together with -pa it was already refused above, so the order of
        // these tests hides no combination.
        if (settings.bitvec)
          return Perceptron::optimize_bitvec(o.online, sets_of(x, y, ld), run_state.mean_weights);
        if (settings.pa)
          return Pa::optimize_mc(o.online, sets_of(x, y, ld), run_state.mean_weights);
        return Perceptron::optimize_mc(o.online, sets_of(x, y, ld), run_state.mean_weights);
      });
  // -online writes no model: with -bitvec the trace stood in for it.
  if (settings.online) return;
  print_class_model(ld, w);
}

}  // namespace

void run(const std::vector<std::string>& argv) {
  parse_command_line(argv);
  // Must come before load_model_files, which fills this record. parse_command_line likewise starts
  // from fresh settings, so a second call to run() inherits nothing from the first.
  run_state = RunState{};
  load_model_files();
  run_state.predicting = settings.predict_file.has_value();
  // Positional, in the field order of PredictOptions: norm, bias, density, bitvec, nc. Four of
  // these are bools, so reordering the fields there would swap meanings here without a compile
  // error.
  run_state.predict = {settings.norm, settings.bias, settings.model_type == ModelType::Density,
                       settings.bitvec, settings.nc};
  // Must outlive the loading and training below, since the readers and trainer callbacks keep a
  // reference to it.
  const RunOptions o = run_options(settings, run_state.predicting);

  switch (settings.model_type) {
    case ModelType::Binary:
      run_binary(o);
      break;
    case ModelType::Binomial:
      run_binomial(o);
      break;
    case ModelType::Multiclass:
      run_multiclass(o);
      break;
    case ModelType::Density:
      run_density(o);
      break;
    case ModelType::Perceptron:
      run_perceptron(o);
      break;
    case ModelType::Multitron:
      run_multitron(o);
      break;
  }

  // The callbacks have filled the two totals by now. An error_sum of 3 over 12 examples prints
  // "Error rate = 3 / 12 = 0.25"; with no examples the rate prints as nan.
  if (run_state.predicting && !settings.quiet) {
    const double n = static_cast<double>(run_state.predicted_count);
    // 0.0 / 0.0 has the sign bit set here and would print "-nan".
    const double rate = run_state.predicted_count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                       : run_state.error_sum / n;
    std::fprintf(stderr, "Error rate = %g / %g = %g\n", run_state.error_sum, n, rate);
  }
}

}  // namespace Main
