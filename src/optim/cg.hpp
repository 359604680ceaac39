// Cg: two-class logistic models trained by nonlinear conjugate gradient
// (Hestenes-Stiefel directions, one Newton step along each), and the
// evaluation functions of two-class scorings.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "data/data.hpp"
#include "util/arry.hpp"
#include "util/util_core.hpp"

namespace Cg {

// The settings of one training run.
struct Options {
  bool lastweight = false;  // refused: the two-class trainers keep no best weights
  bool quiet = false;
  bool bias = true;  // slot 0 is a bias weight that every score adds
  int64_t maxi = 100;
  bool tune = false;  // halve lambda while the dev error improves
  double lambda = 1.0;
  double dpp = -99999.0;  // stop when the training pp value changes by no more
};

// Label 0 -> -1.0, label 1 -> +1.0; anything else fails with "b2f: n".
double b2f(int64_t label);

// Evaluation functions: (example weights, scores, labels). Example weights of
// length 0 count 1.0 for every example. Scores are the current linear scores;
// the binomial pair reads them with the trainer's opposite sign convention,
// p(target 1) = 1 / (1 + e^s), and ignores the example weights.
double computeError(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y);
double computePerplexity(std::span<const float> c, std::span<const float> s,
                         const Arry<int32_t>& y);
double computeErrorBinomial(std::span<const float> c, std::span<const float> s,
                            const Arry<double>& t);
double computePerplexityBinomial(std::span<const float> c, std::span<const float> s,
                                 const Arry<double>& t);

// The same functions in two steps: one term per example (on the threads),
// then their fold in example order, which a caller may run elsewhere.
void errorTerms(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y,
                std::vector<double>& out);
double errorFold(std::span<const float> c, std::span<const double> kind);
void perplexityTerms(std::span<const float> c, std::span<const float> s, const Arry<int32_t>& y,
                     std::vector<double>& out);
double perplexityFold(std::span<const float> c, std::span<const double> t);
void errorTermsBinomial(std::span<const float> s, const Arry<double>& t, std::vector<double>& out);
double errorFoldBinomial(std::span<const double> sq);
void perplexityTermsBinomial(std::span<const float> s, const Arry<double>& t,
                             std::vector<double>& out);
double perplexityFoldBinomial(std::span<const double> ll);

struct PRFScores {
  double precision;
  double recall;
  double f1;
};
// A score of at least 0.5 predicts label 1; example weights play no part.
PRFScores computePRF(const Arry<int32_t>& y, std::span<const float> s);

// Trains a binary model (labels 0/1). Returns the weights, slot 0 the bias.
FloatVec compute(const Options& o, const DataSets<int32_t>& d, const std::optional<Weights>& mean,
                 const std::optional<Weights>& init);

// Trains a binomial model (targets in [0, 1]). The returned weights (and the
// mean and init vectors taken) follow the binary convention:
// p(target 1) = 1 / (1 + e^(-score)).
FloatVec computeBinomial(const Options& o, const DataSets<double>& d,
                         const std::optional<Weights>& mean, const std::optional<Weights>& init);

}  // namespace Cg
