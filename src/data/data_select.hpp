// Normalisation of feature values and feature selection on a training set.
#pragma once
#include <unordered_set>
#include <utility>

#include "data/data.hpp"
#include "util/util_core.hpp"

namespace Data {

using RemovalSet = std::unordered_set<int32_t>;

// kind 1: L1, any other non-zero kind: L2. The result is the given values,
// scaled in place, or a buffer that the next call reuses.
FloatView norm_data1(int kind, IndexView ids, FloatView values);
void norm_data(int kind, DataSet& set);
void fselect_by_fcount(int k, DataSet& set);
void fselect_by_bns(int k, DataSet& set, const Arry<int32_t>& classes);
void apply_removal(const RemovalSet& removal, DataSet& set);
std::pair<IndexView, FloatView> filter(const RemovalSet& removal, IndexView ids, FloatView values);
double erfinv(double y);
// The inverse of the standard normal distribution function.
double normal_cdf_inverse(double p);
// A rational approximation, absolute error below 3e-7.
double erf(double x);

}  // namespace Data
