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

// The run proper, after the units are initialised: options, checks, loading,
// training, output.
void run(const std::vector<std::string>& argv);

// Start-up of the settings: the model type and input file from the last two
// words, the option loop, then the checks. Fails as the command line's
// errors require.
void parse_command_line(const std::vector<std::string>& argv);

// ==== settings ====
// Set once by parse_command_line (start-up, option loop, checks); read-only
// afterwards.

enum class ModelType { Binary, Binomial, Multiclass, Density, Perceptron, Multitron };

extern const std::string_view usage;  // ends with a newline
extern int argc;                      // command words, program name included
extern bool filespec;
extern bool nc;
extern bool bernoulli;
extern bool implicit;
extern int maxi;  // -1 until the checks choose the model type's default
extern double dpp;
extern int memory;
extern double lambda;
extern std::optional<std::string> predict_file;
extern std::optional<std::string> mean_file;
extern bool quiet;
extern bool bias;
extern std::optional<std::string> init_file;
extern std::string sprog;
extern FeatureSelection fsel;
extern std::string sfile;
extern std::string sargs;
extern std::tuple<int, int, int> sspec;  // burn-in, number of samples, spacing
extern std::string sforcef;
extern std::optional<std::pair<int, int>> curve;  // min, step
extern bool no_id;
extern bool no_ood;
extern int repeat;
extern bool lastweight;
extern bool multilabel;
extern bool bitvec;
extern bool online;
extern bool pa;
extern int norm;  // 0 none, 1 L1, 2 L2
extern std::optional<KernelSpec> kernel;
extern bool tune;
extern ModelType model_type;
extern std::string input_file;
extern std::optional<int> abffs_batch;  // set exactly when fsel is ABFFS

// Puts every setting back to its initial value.
void reset_settings();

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
