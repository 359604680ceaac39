// Internal to Kernelmap: the mapped data sets and their coordinates.
#pragma once
#include <cmath>
#include <cstdint>

#include "transform/kernelmap.hpp"

namespace Kernelmap::mapped {

// The ids 1 .. d, stored once and shared by every mapped example.
IndexView dims(int d);

// n examples of d coordinates, all 0.0, with the source's task and weight.
DataSet make_set(const DataSet& src, int64_t n, int d);

// A pivot pair at distance 0 (duplicate examples, say) has no finite
// reciprocal: its coordinate is 0 rather than an infinity or a NaN.
inline float coordinate(bool flat, double inv, double diff) {
  return flat ? 0.0f : static_cast<float>(inv * diff);
}

// Whether a pair's residual distance is only the rounding of the earlier
// float32 coordinates (its pivots coincide once those are projected out,
// which every pair does once the map has more dimensions than the training
// set has directions); such a pair counts as distance 0. Dividing by it
// would blow the rounding up until the residuals overflow. sq: the squared
// distance; kpp, kqq, kpq: the pair's residual kernel values; Kpp, Kqq: its
// kernel values. At rounding level: sq within 2^-20 of Kpp + Kqq, or the
// pivots' own coordinates longer than their residual lengths allow (which
// exact arithmetic rules out). A NaN stays a NaN, for the caller's check.
inline bool at_rounding_level(double sq, double kpp, double kqq, double kpq, double Kpp,
                              double Kqq) {
  if (std::isnan(sq)) return false;
  const double level = 0x1p-20 * (std::fabs(Kpp) + std::fabs(Kqq));
  if (sq <= level) return true;
  const double zp = kpp - kpq, zq = kpq - kqq;
  return zp * zp > sq * (kpp + level) || zq * zq > sq * (kqq + level);
}

}  // namespace Kernelmap::mapped
