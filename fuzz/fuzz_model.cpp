// Both model readers on the same text; the first byte chooses the reader.
#include "data/data_model.hpp"
#include "fuzz_support.hpp"
#include "transform/kernelmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool multiclass = data[0] & 1;
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  return fuzzsupport::run_one([&] {
    // As the driver hands it to the readers.
    const Data::KernelMapReader kmreader =
        [](Util::InChannel& ch, std::string_view line) -> std::pair<LoadedKernelMapPtr, int> {
      auto km = std::make_shared<LoadedKernelMap>(Kernelmap::readkernelmap(ch, line));
      return {km, static_cast<int>(km->map.pairs.size())};
    };
    auto ch = Util::open_string(std::string(text));
    if (multiclass)
      Data::read_multiclass_model(kmreader, *ch);
    else
      Data::read_twoclass_model(kmreader, *ch);
  });
}
