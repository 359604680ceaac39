// The loading pipeline around the readers: one data file or a filespec, then
// normalisation, feature selection and the kernel map.
#include <cstdio>

#include "data/data_filespec.hpp"
#include "data/data_load.hpp"
#include "data/data_select.hpp"
#include "util/util_io.hpp"
#include "util/util_vocab.hpp"

namespace Data {

// Feature selection and the kernel map are both derived from the training set, after
// normalisation, so they work on normalised values. The parts are moved into the result only at
// the end, once each step has replaced or changed them in place.
template <class L>
LoadedData<L> load_data(const Input& in, const std::function<int32_t(const L&)>& label2class,
                        const KernelMapOps<L>& kmops, const L& default_label,
                        const DataReader<L>& reader) {
  const FeatureSelection& fsel = in.fsel;
  const std::optional<KernelSpec>& kernel = in.kernel;
  const bool quiet = in.quiet;
  const int norm = in.norm;
  const std::string& input_file = in.file;
  // Refused before any file is read.
  if (kernel && (!kmops.build || !kmops.apply || !kmops.print))
    vorel::fail("no kernel-map operations were given");

  TrainDevTest<L> parts;
  if (in.filespec) {
    auto entries = load_filespec(
        [&] { return open_h(input_file); },
        [&](std::unique_ptr<Util::InChannel> ch) { close_h(input_file, std::move(ch)); });
    parts = load_data_by_filespec(quiet, default_label, entries, reader);
  } else {
    // The reader gets functions instead of an open channel, so it can open the input again for a
    // second pass.
    parts = reader(
        quiet, [&] { return open_h(input_file); },
        [&](std::unique_ptr<Util::InChannel> ch) { close_h(input_file, std::move(ch)); });
  }

  // Explicit sets are refused by norm_data itself.
  if (norm != 0) {
    norm_data(norm, parts.train.set);
    norm_data(norm, parts.dev.set);
    norm_data(norm, parts.test.set);
  }

  // Selection is handed the training set only; NoFS and ABFFS change nothing at this point.
  switch (fsel.kind) {
    case FeatureSelection::MinFC:
      fselect_by_fcount(fsel.n, parts.train.set);
      break;
    case FeatureSelection::BNS: {
      // label2class is needed for BNS alone; an empty function would throw here if there are
      // labels to map.
      Arry<int32_t> classes = parts.train.labels.map([&](const L& l) { return label2class(l); });
      fselect_by_bns(fsel.n, parts.train.set, classes);
      break;
    }
    case FeatureSelection::NoFS:
    case FeatureSelection::ABFFS:
      break;
  }

  LoadedData<L> r;
  if (kernel) {
    if (!quiet) std::fputs("computing kernel map...", stderr);
    // The mapped training set is kept apart from the original, which print and both apply calls
    // still take.
    auto [map, mapped] = kmops.build(kernel->by_distance, kernel->by_class, kernel->kernel,
                                     kernel->d, parts.train.set, parts.train.labels);
    if (!map) vorel::fail("the kernel map could not be built");
    r.kernel_map_section = kmops.print(*map, parts.train.set, mapped);
    // Dev and test must be mapped before parts.train.set is overwritten below, since apply takes
    // the training set in both its original and its mapped form.
    DataSet dev = kmops.apply(*map, parts.train.set, mapped, parts.dev.set);
    DataSet test = kmops.apply(*map, parts.train.set, mapped, parts.test.set);
    if (!quiet) std::fputs("\n", stderr);
    // The reset waits until print and apply are done with the original features.
    Util::reset_vocab(kernel->d);
    parts.train.set = std::move(mapped);
    parts.dev.set = std::move(dev);
    parts.test.set = std::move(test);
    r.kernel_map = std::move(map);
  }
  r.train = std::move(parts.train);
  r.dev = std::move(parts.dev);
  r.test = std::move(parts.test);
  return r;
}

// The template's body is in this source file, so other files can link only against the label types
// instantiated here; a new label type needs its own line.
#define VOREL_LOAD_DATA(L)                                                                   \
  template LoadedData<L> load_data<L>(const Input&, const std::function<int32_t(const L&)>&, \
                                      const KernelMapOps<L>&, const L&, const DataReader<L>&);
VOREL_LOAD_DATA(int32_t)
VOREL_LOAD_DATA(double)
VOREL_LOAD_DATA(Label)
#undef VOREL_LOAD_DATA

}  // namespace Data
