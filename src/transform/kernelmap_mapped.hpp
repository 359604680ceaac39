// Internal to Kernelmap: the mapped data sets and their coordinates.
#pragma once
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

}  // namespace Kernelmap::mapped
