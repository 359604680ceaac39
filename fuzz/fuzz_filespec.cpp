// Filespec lines: destinations, ranges and weights, then the range checks
// against a file size taken from the first byte.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int64_t n = data[0];
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  return fuzzsupport::run_one([&] {
    for (const auto& e : Data::load_filespec(fuzzsupport::opener(text), fuzzsupport::closer())) {
      if (e.range.all) continue;
      Data::check_range(e.range.items, n, e.file);
      Data::compute_range_size(e.range.items, n);
    }
  });
}
