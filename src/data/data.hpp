// Data: labels, the data set and its accessors, the records that settings and
// model files share (feature selection, kernel specs, weights), separator
// splitting and the named classes. The loaders (data_load.hpp), normalisation
// and feature selection (data_select.hpp) and model files (data_model.hpp)
// have headers of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util/arry.hpp"
#include "util/util_core.hpp"

// ---- labels ----
// A multiclass label: a class number, or one cost per class (+inf forbids a
// class). Costs live in the process-wide store.
struct Label {
  bool is_costs = false;
  int32_t cls = 0;
  std::span<const double> costs{};
  static Label Class(int32_t c) { return Label{false, c, {}}; }
  static Label Costs(std::span<const double> c) { return Label{true, 0, c}; }
};

// ---- the data set ----
struct DataSet {
  bool bernoulli = true;
  bool implicit = true;
  bool sampled = false;
  int num_classes = 1;
  int num_features = 0;
  Arry<int32_t> task;
  FloatVec weight;  // length 0: every instance weighs 1.0
  Arry<IndexView> ids;
  Arry<std::span<IndexView>> class_ids;
  Arry<FloatView> values;
  Arry<std::span<FloatView>> class_values;
};

template <class L>
struct DataPart {
  DataSet set;
  Arry<L> labels;
};

// The three data sets a trainer sees, each with its labels; dev and test may
// be empty.
template <class L>
struct DataSets {
  const DataSet& trX;
  const Arry<L>& trY;
  const DataSet& dvX;
  const Arry<L>& dvY;
  const DataSet& tsX;
  const Arry<L>& tsY;
};

// ---- settings types shared with the driver ----
struct FeatureSelection {
  enum Kind { NoFS, MinFC, BNS, ABFFS } kind = NoFS;
  int n = 0;
};

struct Kernel {
  enum Kind { Linear, Poly, Rbf } kind = Linear;
  double param = 0.0;  // degree (Poly) or width (Rbf)
};

struct KernelSpec {
  Kernel kernel;
  int d = 0;
  bool by_distance = false;
  bool by_class = false;
};

// Kernel maps are built by the transform layer; the data layer only carries
// them.
struct KernelMap;
struct LoadedKernelMap;
using KernelMapPtr = std::shared_ptr<KernelMap>;
using LoadedKernelMapPtr = std::shared_ptr<LoadedKernelMap>;

// ---- model files ----
struct Weights {
  bool is_mat = false;
  FloatVec vec;                          // Vec: index = feature id, 0 = bias
  std::vector<std::vector<double>> mat;  // Mat: rows by feature id, entries by class
};

struct Model {
  LoadedKernelMapPtr kernel_map;  // null when the file has no kernel-map section
  Weights weights;
  // After a kernel-map section names are dimension numbers, so a density
  // model's normalising constant gets the slot after the last dimension
  // (-1: the file has none there).
  int64_t z_slot = -1;
};

namespace Data {

// The name under which a density model stores its log normaliser.
inline constexpr const char* z_name = "***NORMALIZING-CONSTANT-Z***";

// ---- separator patterns and splitting ----
// Splits on runs of blanks and tabs; no empty piece arises.
void split_blank(std::string_view text, std::vector<std::string_view>& out);
// Splits on every occurrence of a one-character separator (",", ":", "-").
void split_char(std::string_view text, char sep, std::vector<std::string_view>& out);
// Splits on "[ \t]+#[ \t]+" (class groups of an explicit line).
void split_class_sep(std::string_view text, std::vector<std::string_view>& out);
// Removes the first match of "[ \t]*#*[ \t]*$".
std::string_view strip_trailing_hashes(std::string_view line);
// Whether the line contains "$$$OUTOFDOMAIN".
bool is_ood(std::string_view line);

// ---- named classes ----
int32_t& max_class_id();
std::unordered_map<std::string, int32_t>& class_of_name();
std::unordered_map<int32_t, std::string>& name_of_class();
void reset_named_classes();  // for tests
// Records the label (and its line) that last raised the class count.
void note_class_source(std::string_view label, int64_t line);
// Fails, naming the class count and that label, when `bytes` of per-class
// tables exceed the machine's physical memory: such a run could only thrash
// until it is killed.
void check_class_tables(int64_t classes, double bytes);

// ---- label parsers ----
int32_t read_binary_class(int64_t line, std::string_view tok);
double read_binomial_class(int64_t line, std::string_view tok);
Label read_multiclass(bool named, int64_t line, std::string_view tok);
Label read_multilabel(int64_t line, std::string_view tok);
// The class of a class label; a cost label fails.
int32_t lab(const Label& l);
// The class of a class label, or a cost label's cheapest class (the lowest
// number among equal costs).
int32_t multilabel2class(const Label& l);

// ---- data-set accessors ----
// The number of examples.
int64_t dat_N(const DataSet& d);
// The length of a weight vector for the set: one block of num_features per
// class (at least two blocks) when implicit, one shared block when explicit.
int64_t dat_F(const DataSet& d);
inline double dat_wt(const DataSet& d, int64_t n) {
  return d.weight.empty() ? 1.0 : static_cast<double>(d.weight[n]);
}
DataSet concat_datav(std::vector<DataSet> sets);

void init();

}  // namespace Data
