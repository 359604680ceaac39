// Model files: the weight writers and the two readers.
#pragma once
#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "data/data.hpp"
#include "util/util_io.hpp"

namespace Data {

// Reads a kernel-map section from the channel, given its first line; returns
// the map and its number of dimensions d, whose names "0" .. d-1 the weight
// lines after it use.
using KernelMapReader =
    std::function<std::pair<LoadedKernelMapPtr, int>(Util::InChannel&, std::string_view)>;

Model read_twoclass_model(const KernelMapReader& kmreader, Util::InChannel& ch);
Model read_multiclass_model(const KernelMapReader& kmreader, Util::InChannel& ch);
// The reader of the model type named as on the command line ("binary",
// "multiclass", ...).
Model read_model(const KernelMapReader& kmreader, Util::InChannel& ch, std::string_view model_type);
// One line per feature with one weight per class (class-major w).
void printMatrixVocab(const DataSet& trainX, std::span<const float> w, bool raw);
void printNames();

}  // namespace Data
