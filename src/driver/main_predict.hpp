// Main: the prediction callbacks the loaders call while -predict reads the data.
#pragma once
#include <cstdint>
#include <span>

#include "data/data.hpp"
#include "driver/main_run.hpp"

namespace Main {

// Each scores one example, writes its line and counts it.
void predict_imp_binary(const int32_t& label, IndexView ids, FloatView vals);
void predict_imp_binomial(const double& label, IndexView ids, FloatView vals);
void predict_imp_mc(const Label& label, IndexView ids, FloatView vals);
void predict_exp(const Label& label, std::span<IndexView> ids, std::span<FloatView> vals);

}  // namespace Main
