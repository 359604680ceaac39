// Both model readers on the same text; the first byte chooses the reader.
#include "data/data_model.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool multiclass = data[0] & 1;
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  return fuzzsupport::run_one([&] {
    const Data::KernelMapReader kmreader = [](Util::InChannel&, std::string_view) -> std::pair<LoadedKernelMapPtr, int> {
      vorel::fail("kernel maps are not available yet");
    };
    auto ch = Util::open_string(std::string(text));
    if (multiclass)
      Data::read_multiclass_model(kmreader, *ch);
    else
      Data::read_twoclass_model(kmreader, *ch);
  });
}
