// Small problems for the online trainers, and control over their shuffles.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "optim/test_bfgs_fixture.hpp"
#include "support.hpp"
#include "util/util_core.hpp"

namespace online_test {

using bfgs_test::costs;
using bfgs_test::inf;
using Ex = testsupport::Example;

// The shared builders with the shape spelled out.
inline DataSet implicit_set(const std::vector<Ex>& ex, int F, int K, bool bern,
                            std::vector<float> weights = {}) {
  return testsupport::implicit_set(
      ex, {.features = F, .classes = K, .bernoulli = bern, .weights = std::move(weights)});
}
inline DataSet explicit_set(const std::vector<std::vector<Ex>>& ex, int F, int K, bool bern) {
  return testsupport::explicit_set(ex, {.features = F, .classes = K, .bernoulli = bern});
}

// Train, dev and test sets with their labels; dev and test empty unless set.
template <class L>
struct Problem {
  DataSet trX;
  Arry<L> trY;
  DataSet dvX{};
  Arry<L> dvY{};
  DataSet tsX{};
  Arry<L> tsY{};
};

inline Arry<int32_t> bits(const std::vector<int32_t>& v) { return testsupport::arry_of(v); }
inline Arry<Label> classes(std::vector<int> v) { return bfgs_test::classes(std::move(v)); }
inline Arry<Label> labels(const std::vector<Label>& v) { return testsupport::arry_of(v); }

// The epoch shuffle as documented: position i swaps with i + a draw in
// [0, n - i), one draw per position.
inline void reference_shuffle(std::vector<int64_t>& o) {
  const int64_t n = static_cast<int64_t>(o.size());
  for (int64_t i = 0; i < n; ++i) std::swap(o[i], o[i + Util::rand_int(n - i)]);
}

// Seeds the shared generator so that the trainer's epochs visit the examples
// in the given orders, one per epoch, each shuffled from the one before.
inline void seed_for_orders(const std::vector<std::vector<int64_t>>& orders) {
  const size_t n = orders.at(0).size();
  for (uint64_t seed = 1; seed < 100000; ++seed) {
    Util::seed_rng(seed);
    std::vector<int64_t> o(n);
    for (size_t i = 0; i < n; ++i) o[i] = static_cast<int64_t>(i);
    bool match = true;
    for (const auto& want : orders) {
      reference_shuffle(o);
      if (o != want) {
        match = false;
        break;
      }
    }
    if (match) {
      Util::seed_rng(seed);
      return;
    }
  }
  ADD_FAILURE() << "no seed gives these orders";
}

inline std::optional<Weights> vec_model(FloatVec v) {
  Weights w;
  w.vec = std::move(v);
  return w;
}

inline std::optional<Weights> mat_model(std::vector<std::vector<double>> rows) {
  Weights w;
  w.is_mat = true;
  w.mat = std::move(rows);
  return w;
}

inline void expect_weights(const std::vector<double>& want, const FloatVec& got,
                           double tol = 1e-6) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(want[k], got[k], tol) << "slot " << k;
}

inline int count_lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return n;
}

}  // namespace online_test
