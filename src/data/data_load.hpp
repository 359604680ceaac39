// Data files and their loaders, and the loading pipeline that turns an input
// file (or a filespec) into the train, dev and test parts of a run.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"

namespace Data {

// ---- function values that connect the loaders to the driver ----

// Parses the label token of a data line, given the 1-based line number.
template <class L>
using LabelParser = std::function<L(int64_t line, std::string_view token)>;

// Called once for every stored data line (implicit layout): the label, the
// feature ids, and the values (empty without stored values). The views are
// valid for the duration of the call only when predicting.
template <class L>
using InstanceCallback = std::function<void(const L&, IndexView, FloatView)>;

// Explicit layout: one id vector per class, one value vector per class (an
// empty array without stored values).
using ExplicitCallback =
    std::function<void(const Label&, std::span<IndexView>, std::span<FloatView>)>;

// A fresh input positioned at the start of the data, and its release.
using OpenFn = std::function<std::unique_ptr<Util::InChannel>()>;
using CloseFn = std::function<void(std::unique_ptr<Util::InChannel>)>;

// What a loader returns: the parts of the file's three sections.
template <class L>
struct TrainDevTest {
  DataPart<L> train;
  DataPart<L> dev;
  DataPart<L> test;
};

// A loader call with the settings of a model type filled in.
template <class L>
using DataReader =
    std::function<TrainDevTest<L>(bool quiet, const OpenFn& open, const CloseFn& close)>;

// ---- the two loaders ----

// How a loader reads a data file.
struct LoadOptions {
  bool predicting = false;  // -predict: every stored example goes to the callback
  bool no_id = false;       // skip the lines not marked "$$$OUTOFDOMAIN"
  bool no_ood = false;      // skip the lines so marked
  bool quiet = false;
  bool bernoulli = true;  // names only, no values
  bool sampled = false;   // implicit only: the set's sampled flag
  bool bias = true;       // explicit only: every class list gets the bias feature
  bool costs = false;     // explicit only: labels are cost vectors
  bool named = false;     // explicit only: class labels are names
};

template <class L>
TrainDevTest<L> load_implicit(const LoadOptions& o, const OpenFn& open, const CloseFn& close,
                              const LabelParser<L>& parser, const L& default_label,
                              const InstanceCallback<L>& callback);

// After a training load every explicit example has class arrays of the
// file's final class count (classes its line does not list have no
// features); when predicting, the kept example has the count of its line.
TrainDevTest<Label> load_explicit(const LoadOptions& o, const OpenFn& open, const CloseFn& close,
                                  const ExplicitCallback& callback);

// ---- input opening ----

// Standard input can be read only once, while a training load reads its
// input twice: the loaders buffer an input of this kind in memory (and only
// when they read it twice).
class OneShotChannel : public Util::InChannel {
 public:
  explicit OneShotChannel(std::unique_ptr<Util::InChannel> inner) : inner_(std::move(inner)) {}
  bool read_line(std::string_view& line) override { return inner_->read_line(line); }
  bool read_lines(std::string_view& text, size_t want) override {
    return inner_->read_lines(text, want);
  }

 private:
  std::unique_ptr<Util::InChannel> inner_;
};

// The whole remaining text of an input, each line ended by a newline, for
// Util::open_buffer.
std::shared_ptr<const std::string> buffer_input(Util::InChannel& ch);

std::unique_ptr<Util::InChannel> open_h(const std::string& name);
void close_h(const std::string& name, std::unique_ptr<Util::InChannel> ch);

// Gives every explicit example class arrays of the set's class count.
void pad_class_arrays(DataSet& set);

// ---- the loading pipeline ----

// The three kernel-map operations handed down by the driver.
template <class L>
struct KernelMapOps {
  std::function<std::pair<KernelMapPtr, DataSet>(bool by_distance, bool by_class,
                                                 const Kernel& kernel, int d, const DataSet& train,
                                                 const Arry<L>& labels)>
      build;
  std::function<DataSet(const KernelMap& map, const DataSet& train, const DataSet& mapped_train,
                        const DataSet& set)>
      apply;
  // The model-file section of the map, rendered while the names of the
  // original features are still known.
  std::function<std::string(const KernelMap& map, const DataSet& train,
                            const DataSet& mapped_train)>
      print;
};

// Where the examples come from and what the pipeline does to them.
struct Input {
  std::string file;
  bool filespec = false;  // the file is a filespec
  bool quiet = false;
  int norm = 0;  // 0 none, 1 L1, 2 L2
  FeatureSelection fsel{};
  std::optional<KernelSpec> kernel{};
};

template <class L>
struct LoadedData {
  KernelMapPtr kernel_map;         // null unless a kernel map was requested
  std::string kernel_map_section;  // heads the model file; empty without a map
  DataPart<L> train;
  DataPart<L> dev;
  DataPart<L> test;
};

template <class L>
LoadedData<L> load_data(const Input& in, const std::function<int32_t(const L&)>& label2class,
                        const KernelMapOps<L>& kmops, const L& default_label,
                        const DataReader<L>& reader);

}  // namespace Data
