// Main: the state of one run.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "data/data.hpp"
#include "util/util_core.hpp"

namespace Kernelmap {
class Applier;
}

namespace Main {

// The state of one run: what it loaded before the data, and the prediction
// callbacks' accounting. run() starts from a fresh record.
// What the prediction callbacks take from the settings.
struct PredictOptions {
  int norm = 0;  // 0 none, 1 L1, 2 L2: applied to each implicit example
  bool bias = true;
  bool density = false;  // the model is a density model
  bool bitvec = false;   // class scores stay scores, not probabilities
  bool nc = false;       // classes are written by name
};

struct RunState {
  std::optional<Model> predict_model;  // the -predict model; callbacks idle without it
  std::optional<Weights> init_weights;
  std::optional<Weights> mean_weights;
  bool predicting = false;
  PredictOptions predict;
  double error_sum = 0.0;
  int64_t predicted_count = 0;
  bool z_warned = false;  // the missing normalising constant was reported
  // Vocabulary id of the normalising constant (-1: not seen yet); ids below
  // z_scanned have been looked at, so each example costs O(1) amortised.
  int32_t z_id = -1;
  int32_t z_scanned = 1;
  // Maps each example under the -predict model's kernel map, if it has one.
  std::shared_ptr<Kernelmap::Applier> applier;
};

extern RunState run_state;

// The name under which a density model stores its log normaliser.
inline constexpr const char* z_name = Data::z_name;

}  // namespace Main
