// Data files in the explicit layout (one feature group per class); the first
// byte chooses the loader's switches.
#include "fuzz_support.hpp"

namespace {

// A class number c gives every example c + 1 class slots: from a few
// thousand up to the int range, a few thousand short lines make a real load
// of gigabytes that the fuzzer's memory limit cannot tell from a leak. Such
// inputs are skipped; larger numbers fail to parse and stay in.
bool huge_class_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
           text[i] != ':')
      ++i;
    auto v = Util::parse_int(text.substr(start, i - start));
    if (v && *v >= 4096 && *v <= 2147483647) return true;
    ++i;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);
  if (huge_class_number(text)) return 0;
  return fuzzsupport::run_one([&] {
    const bool predicting = mode & 2;
    Data::ExplicitCallback cb;
    if (predicting) cb = [](const Label&, std::span<IndexView>, std::span<FloatView>) {};
    Data::load_explicit(Data::LoadOptions{.predicting = predicting,
                                          .no_id = (mode & 4) != 0,
                                          .no_ood = (mode & 8) != 0,
                                          .quiet = true,
                                          .bernoulli = (mode & 1) != 0,
                                          .bias = (mode & 16) != 0,
                                          .costs = (mode & 32) != 0,
                                          .named = (mode & 64) != 0},
                        fuzzsupport::opener(text), fuzzsupport::closer(), cb);
  });
}
