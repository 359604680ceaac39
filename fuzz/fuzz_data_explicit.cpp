// Data files in the explicit layout (one feature group per class); the first
// byte chooses the loader's switches.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  return fuzzsupport::run_one([&] {
    const bool predicting = mode & 2;
    Data::ExplicitCallback cb;
    if (predicting) cb = [](const Label&, std::span<IndexView>, std::span<FloatView>) {};
    Data::load_explicit(predicting, mode & 4, mode & 8, true, mode & 16, mode & 1,
                        fuzzsupport::opener(text), fuzzsupport::closer(), cb, mode & 32, mode & 64);
  });
}
