// Data files in the implicit layout, through the loader with every label
// parser; the first byte chooses the loader's switches.
#include "fuzz_support.hpp"

namespace {

// Runs the loader once for one label type. Bits 0 to 3 of `mode` set bernoulli, predicting, no_id
// and no_ood, so a mode of 5 turns on bernoulli and no_id.
template <class L>
void load(uint8_t mode, std::string_view text, const Data::LabelParser<L>& parser, const L& dflt) {
  const bool predicting = mode & 2;
  Data::InstanceCallback<L> cb;
  // Without predicting the loader gets an empty callback.
  if (predicting) cb = [](const L&, IndexView, FloatView) {};
  Data::load_implicit<L>(Data::LoadOptions{.predicting = predicting,
                                           .no_id = (mode & 4) != 0,
                                           .no_ood = (mode & 8) != 0,
                                           .quiet = true,
                                           .bernoulli = (mode & 1) != 0},
                         fuzzsupport::opener(text), fuzzsupport::closer(), parser, dflt, cb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  return fuzzsupport::run_one([&] {
    // Bits 4 and 5 pick the parser and do not overlap the four bits `load` reads: mode 0x20 gives
    // 2, the multiclass parser.
    switch ((mode >> 4) & 3) {
      case 0:
        load<int32_t>(mode, text, Data::read_binary_class, 1);
        break;
      case 1:
        load<double>(mode, text, Data::read_binomial_class, 1.0);
        break;
      case 2:
        // Bit 6 matters in this case only. The lambda fixes it as `named`, which leaves the (line,
        // token) shape the other parsers already have.
        load<Label>(
            mode, text,
            [named = bool(mode & 64)](int64_t line, std::string_view tok) {
              return Data::read_multiclass(named, line, tok);
            },
            Label::Class(0));
        break;
      default:
        load<Label>(mode, text, Data::read_multilabel, Label::Costs({}));
        break;
    }
  });
}
