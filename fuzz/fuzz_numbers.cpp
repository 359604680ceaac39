// The number parsers of data files and of option arguments, each on the
// whole input; the ones that share a syntax must agree.
#include <cmath>
#include <cstdlib>

#include "driver/main.hpp"
#include "fuzz_support.hpp"

namespace {

template <class F>
bool accepts(F&& f) {
  try {
    f();
    return true;
  } catch (const vorel::Failure&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::as_text(data, size);
  return fuzzsupport::run_one([&] {
    const bool f = accepts([&] { Util::float_of_string_err(1, text); });
    const bool i = accepts([&] { Util::int_of_string_err(1, text); });
    const bool a = accepts([&] { Main::int_of_arg(text); });
    if ((f != Util::parse_float(text).has_value()) || (i != Util::parse_int(text).has_value()))
      std::abort();
    // An option integer is a data-file integer that fits an int.
    if (a && !i) std::abort();
    accepts([&] { Main::float_of_arg(text); });
    accepts([&] { Main::read_sspec(text); });
    accepts([&] { Main::read_cspec(text); });
    accepts([&] { Main::read_kernelspec(text); });
  });
}
