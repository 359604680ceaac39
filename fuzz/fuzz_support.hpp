// Shared pieces of the fuzz targets: the input as a channel, the reset of the
// process-wide tables between inputs, and the one accepted outcome besides
// success, a Failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "data/data.hpp"
#include "data/data_filespec.hpp"
#include "data/data_load.hpp"
#include "util/failure.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parse.hpp"
#include "util/util_vocab.hpp"

namespace fuzzsupport {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Opens the text afresh each time, as the loaders reopen their input.
inline Data::OpenFn opener(std::string_view text) {
  return [t = std::string(text)] { return Util::open_string(t); };
}
inline Data::CloseFn closer() {
  return [](std::unique_ptr<Util::InChannel>) {};
}

// Runs one input; a Failure is how the program rejects bad input, and a
// refused allocation is how it meets tables that fit in memory only on paper
// (the run ends with Out_of_memory). Anything else escapes to the fuzzer as a
// finding.
template <class F>
int run_one(F&& f) {
  static bool started = [] {
    Util::init();
    Data::init();
    return true;
  }();
  (void)started;
  try {
    f();
  } catch (const vorel::Failure&) {
  } catch (const std::bad_alloc&) {
  }
  // The tables and the example store only grow within a run; each input
  // starts from empty ones.
  Util::reset_vocab(0);
  Data::reset_named_classes();
  Util::reset_store();
  return 0;
}

}  // namespace fuzzsupport
