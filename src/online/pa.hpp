// Pa: the passive-aggressive online trainers (binary and class-block), the
// options of every online trainer, and the online training frame that the
// averaged perceptrons of Perceptron share (online/pa_frame.hpp): Perceptron
// builds on Pa, so the frame lives here.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "data/data.hpp"
#include "util/arry.hpp"
#include "util/util_core.hpp"

namespace Pa {

// The settings of one online training run, for the trainers of Pa and
// Perceptron alike.
struct Options {
  double C = 1.0;  // passive-aggressive only: the -lambda value
  bool lastweight = false;
  bool quiet = false;
  bool bias = true;  // the bias weights train and the -mean model's bias entries count
  int64_t maxi = 20;
  bool online = false;  // bit vectors only: trace every training example
  // Two-class scores add weight 0 whatever `bias` says, as the scores of the
  // two-class logistic models do.
  bool cg_bias = true;
};

// Binary labels 0/1. Returns the averaged weights of the best epoch on dev
// plus the -mean weights (slot 0 the bias).
FloatVec optimize(const Options& o, const DataSets<int32_t>& d, const std::optional<Weights>& mean);

// Class or cost labels. Returns class-major averaged weights (no mean added).
FloatVec optimize_mc(const Options& o, const DataSets<Label>& d,
                     const std::optional<Weights>& mean);

// The two-class dimension of trainX and two zero vectors of that length.
std::pair<FloatVec, FloatVec> initializeVectors(const DataSet& trainX);

// The epoch shuffle, in place: position i takes a uniform draw from the
// positions i .. n-1 that are not yet fixed.
void permute(Arry<int64_t>& order);

}  // namespace Pa
