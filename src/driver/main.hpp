// Main: the command line, its settings, and the run of each model type.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "data/data.hpp"

namespace Main {

// The whole program: start-up of every unit, then the run. Returns the exit
// status; every failure is reported here and nowhere else.
int entry(int argc, char** argv);

// Ends the run because standard output could not take a result; err is the
// errno of the failed write.
[[noreturn]] void output_failed(int err);

// The run proper, after the units are initialised: options, checks, loading,
// training, output.
void run(const std::vector<std::string>& argv);

// Start-up of the settings: the model type and input file from the last two
// words, the option loop, then the checks. Fails as the command line's
// errors require.
void parse_command_line(const std::vector<std::string>& argv);

// ==== settings ====

enum class ModelType { Binary, Binomial, Multiclass, Density, Perceptron, Multitron };

extern const std::string_view usage;  // ends with a newline

// The command line's settings, with their values before any option is read.
// parse_command_line sets them once (start-up, option loop, checks); they are
// read-only afterwards.
struct Settings {
  int argc = 0;  // command words, program name included
  bool filespec = false;
  bool nc = false;
  bool bernoulli = true;
  bool implicit = true;
  int maxi = -1;  // -1 until the checks choose the model type's default
  double dpp = -99999.0;
  int memory = 5;
  double lambda = 1.0;
  std::optional<std::string> predict_file;
  std::optional<std::string> mean_file;
  bool quiet = false;
  bool bias = true;
  std::optional<std::string> init_file;
  std::string sprog;
  FeatureSelection fsel;
  std::string sfile;
  std::string sargs;
  std::tuple<int, int, int> sspec{100, 500, 50};  // burn-in, number of samples, spacing
  std::string sforcef;
  std::optional<std::pair<int, int>> curve;  // min, step
  bool no_id = false;
  bool no_ood = false;
  int repeat = 1;
  bool lastweight = false;
  bool multilabel = false;
  bool bitvec = false;
  bool online = false;
  bool pa = false;
  int norm = 0;  // 0 none, 1 L1, 2 L2
  std::optional<KernelSpec> kernel;
  bool tune = false;
  ModelType model_type = ModelType::Binary;
  std::string input_file;
  std::optional<int> abffs_batch;  // set exactly when fsel is ABFFS
};

extern Settings settings;

// Writes the usage text and an empty line to standard error, then fails with
// "Error: " and the message.
[[noreturn]] void arg_error(const std::string& message);

// The option loop over words[i] .. words[argc - 3]; the last two words are
// never options.
void read_opt(const std::vector<std::string>& words, int i);

// Argument readers; each fails on any text not of its form.
std::tuple<int, int, int> read_sspec(std::string_view text);
std::pair<int, int> read_cspec(std::string_view text);
KernelSpec read_kernelspec(std::string_view text);
// (by_distance, by_class) updated by the trailing "dist" / "class" fields.
std::pair<bool, bool> parse_kernel_rest(std::pair<bool, bool> flags,
                                        std::span<const std::string_view> words);

// Strict conversions of option arguments.
int int_of_arg(std::string_view text);
double float_of_arg(std::string_view text);

// ==== end of settings ====

}  // namespace Main
