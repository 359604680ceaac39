// Perceptron: the averaged perceptrons (binary, class-block with class or
// cost labels, and bit vectors) and the bit-vector error rate. They run in the
// online frame of Pa, reading this unit's own bias switch.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "data/data.hpp"
#include "online/pa.hpp"
#include "optim/bfgs.hpp"
#include "util/arry.hpp"
#include "util/util_core.hpp"

namespace Perceptron {

// Binary labels 0/1. Returns the averaged weights of the best epoch on dev
// plus the -mean weights (slot 0 the bias).
FloatVec optimize(const Pa::Options& o, const DataSets<int32_t>& d,
                  const std::optional<Weights>& mean);

// Class or cost labels. Returns class-major averaged weights (no mean added).
FloatVec optimize_mc(const Pa::Options& o, const DataSets<Label>& d,
                     const std::optional<Weights>& mean);

// Cost labels of 0, 1 and "x": one yes/no perceptron per class. With o.online,
// examples keep their file order and each one's averaged class scores go to
// standard output as it is trained on.
FloatVec optimize_bitvec(const Pa::Options& o, const DataSets<Label>& d,
                         const std::optional<Weights>& mean);

// Weighted fraction of wrong bits over the classes with a finite cost.
double compute_error_by_wtx(const FloatVec& ws, const Bfgs::ClassScores& scores,
                            const Bfgs::Labels& labels);

std::pair<FloatVec, FloatVec> initializeVectors(const DataSet& trainX);
void permute(Arry<int64_t>& order);

}  // namespace Perceptron
