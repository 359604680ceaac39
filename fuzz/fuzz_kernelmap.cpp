// The kernel-map section of a model file: its first line is the marker line,
// the rest the channel the section reader goes on reading.
#include "fuzz_support.hpp"
#include "transform/kernelmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::as_text(data, size);
  const size_t nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  const std::string rest(nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1));
  return fuzzsupport::run_one([&] {
    auto ch = Util::open_string(rest);
    Kernelmap::readkernelmap(*ch, line);
  });
}
