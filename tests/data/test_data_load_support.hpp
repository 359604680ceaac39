// Helpers shared by the loader and filespec tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/data_load.hpp"
#include "support.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_vocab.hpp"

namespace loadtest {

using testsupport::CaptureStderr;
using testsupport::failure_of;

// open/close over a text in memory; every open reads it from the start.
inline Data::OpenFn open_text(const std::string& text) {
  return [text] { return Util::open_string(text); };
}
inline void close_any(std::unique_ptr<Util::InChannel>) {}

inline std::vector<int32_t> ids(IndexView v) { return {v.begin(), v.end()}; }
inline std::vector<float> vals(FloatView v) { return {v.begin(), v.end()}; }
inline std::vector<int32_t> ids_of(const std::vector<std::string>& names) {
  std::vector<int32_t> r;
  for (const auto& n : names) r.push_back(Util::get_vocab(n));
  return r;
}

// A fresh vocabulary and class table for each test.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Util::reset_vocab(0);
    Data::reset_named_classes();
  }
};

inline Data::TrainDevTest<int32_t> load_binary(const std::string& text, bool bernoulli = true,
                                               bool no_id = false, bool no_ood = false) {
  return Data::load_implicit<int32_t>(
      Data::LoadOptions{.no_id = no_id, .no_ood = no_ood, .quiet = true, .bernoulli = bernoulli},
      open_text(text), close_any, Data::read_binary_class, 1, nullptr);
}

}  // namespace loadtest
