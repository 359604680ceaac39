// Main: the state of one run and the prediction callbacks the loaders call.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "data/data.hpp"
#include "data/util_core.hpp"

namespace Main {

// ---- what the run loaded before the data ----
extern std::optional<Model> predict_model;  // the -predict model; callbacks idle without it
extern std::optional<Weights> init_weights;
extern std::optional<Weights> mean_weights;
extern bool predicting;

// ---- prediction accounting ----
extern double error_sum;
extern int64_t predicted_count;
extern bool z_warned;  // the missing normalising constant was reported

// Puts the run state back to its start (tests).
void reset_run_state();

// The name under which a density model stores its log normaliser.
inline constexpr const char* z_name = "***NORMALIZING-CONSTANT-Z***";

// ---- prediction callbacks: score one example, write its line, count ----
void predict_imp_binary(const int32_t& label, IndexView ids, FloatView vals);
void predict_imp_binomial(const double& label, IndexView ids, FloatView vals);
void predict_imp_mc(const Label& label, IndexView ids, FloatView vals);
void predict_exp(const Label& label, std::span<IndexView> ids, std::span<FloatView> vals);

}  // namespace Main
