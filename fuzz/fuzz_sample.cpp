// Sample lines of a density sampler, with and without values.
#include "fuzz_support.hpp"
#include "optim/wsemlm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool names_only = data[0] & 1;
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  return fuzzsupport::run_one([&] {
    // Names become vocabulary numbers in the process-wide table, which run_one empties after the
    // input.
    const Wsemlm::NameMapper mapper = [](std::string_view name) { return Util::get_vocab(name); };
    // The same Sample is passed for every line of the input, not a new one per line.
    Wsemlm::Sample s;
    auto ch = Util::open_string(std::string(text));
    std::string_view line;
    while (ch->read_line(line)) Wsemlm::parse_sample_line(line, mapper, names_only, s);
  });
}
