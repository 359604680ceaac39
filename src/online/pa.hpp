// Pa: the passive-aggressive online trainers (binary and class-block), and
// the online training frame that the averaged perceptrons of Perceptron share
// (online/pa_frame.hpp): Pa starts up first, so the frame lives here.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "data/data.hpp"
#include "util/arry.hpp"
#include "util/util_core.hpp"

namespace Pa {

// Whether the two Pa trainers train the bias weights and count the -mean
// model's bias entries. Set by each trainer from its bias argument.
inline bool bias = true;

// Binary labels 0/1; C is the -lambda value. Returns the averaged weights of
// the best epoch on dev plus the -mean weights (slot 0 the bias).
FloatVec optimize(double C, bool lastweight, bool quiet, bool bias, int64_t maxi,
                  const DataSet& trainX, const Arry<int32_t>& trainY, const DataSet& devX,
                  const Arry<int32_t>& devY, const DataSet& testX, const Arry<int32_t>& testY,
                  const std::optional<Weights>& mean);

// Class or cost labels. Returns class-major averaged weights (no mean added).
FloatVec optimize_mc(double C, bool lastweight, bool quiet, bool bias, int64_t maxi,
                     const DataSet& trainX, const Arry<Label>& trainY, const DataSet& devX,
                     const Arry<Label>& devY, const DataSet& testX, const Arry<Label>& testY,
                     const std::optional<Weights>& mean);

// The two-class dimension of trainX and two zero vectors of that length.
std::pair<FloatVec, FloatVec> initializeVectors(const DataSet& trainX);

// The epoch shuffle, in place: position i takes a uniform draw from the
// positions i .. n-1 that are not yet fixed.
void permute(Arry<int64_t>& order);

}  // namespace Pa
