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
struct RunState {
  std::optional<Model> predict_model;  // the -predict model; callbacks idle without it
  std::optional<Weights> init_weights;
  std::optional<Weights> mean_weights;
  bool predicting = false;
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
