// The learning curve's prefixes, trainer results as initial weights, and the
// forced-feature files.
#include "driver/main_curve.hpp"

#include <algorithm>
#include <vector>

#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_vocab.hpp"

namespace Main {

// curve_loop multiplies the size by step until it nears the training set's size: a min of 0 would
// stay 0, and a step of 1 would repeat the same size.
std::string curve_error(int64_t min, int64_t step) {
  if (min >= 1 && step >= 2) return "";
  return "-curve " + std::to_string(min) + "," + std::to_string(step) +
         " would never end: the first size must be at least 1 and the step at least 2";
}

CurveCopies take_collections(DataSet& x) {
  CurveCopies c;
  c.task = std::move(x.task);
  c.weight = std::move(x.weight);
  c.ids = std::move(x.ids);
  c.class_ids = std::move(x.class_ids);
  c.values = std::move(x.values);
  c.class_values = std::move(x.class_values);
  // A moved-from collection need not be empty, so those of x are reset explicitly.
  x.task = {};
  x.weight = {};
  x.ids = {};
  x.class_ids = {};
  x.values = {};
  x.class_values = {};
  return c;
}

Arry<int64_t> curve_permutation(int64_t n) {
  Arry<int64_t> perm = Arry<int64_t>::init(n, [](int64_t i) { return i; });
  // Each position draws from the positions not yet fixed, so every order is
  // equally likely and every example equally likely to be in a prefix.
  for (int64_t i = 0; i < n; ++i) {
    // n - i is at least 1, as rand_int requires. With n = 3 the draws come from 0..2, 1..2 and 2
    // alone, giving 3 * 2 * 1 orders.
    int64_t r = i + Util::rand_int(n - i);
    std::swap(perm.at(i), perm.at(r));
  }
  return perm;
}

namespace {

template <class T>
Arry<T> permuted_prefix(const Arry<T>& a, const Arry<int64_t>& perm, int64_t n) {
  if (a.length() == 0) return a;
  return Arry<T>::init(std::min(n, a.length()), [&](int64_t i) { return a.get(perm.get(i)); });
}

}  // namespace

// One perm serves every collection, and prefix_labels too, so examples and labels stay paired.
// Prefixes nest: with perm 2, 0, 1, n = 1 keeps example 2 and n = 2 keeps 2 and 0.
void set_prefix(DataSet& x, const CurveCopies& c, const Arry<int64_t>& perm, int64_t n) {
  x.task = permuted_prefix(c.task, perm, n);
  x.ids = permuted_prefix(c.ids, perm, n);
  x.class_ids = permuted_prefix(c.class_ids, perm, n);
  x.values = permuted_prefix(c.values, perm, n);
  x.class_values = permuted_prefix(c.class_values, perm, n);
  x.weight.clear();
  if (!c.weight.empty()) {
    int64_t len = std::min<int64_t>(n, static_cast<int64_t>(c.weight.size()));
    x.weight.resize(static_cast<size_t>(len));
    for (int64_t i = 0; i < len; ++i) {
      int64_t src = perm.get(i);
      // perm spans the whole training set, so it can point past the end of a shorter weight list.
      if (src >= static_cast<int64_t>(c.weight.size()))
        throw vorel::InvalidArgument("index out of bounds");
      x.weight[i] = c.weight[src];
    }
  }
}

void print_curve_step(int64_t n) {
  std::fprintf(stderr, "\nRUNNING LEARNING CURVE WITH N=%lld\n", static_cast<long long>(n));
  std::fflush(stderr);
}

// Copies w, so the start weights do not depend on the trainer result, which curve_loop replaces at
// the next step.
std::optional<Weights> weights_to_init_vec(std::span<const float> w) {
  Weights r;
  r.is_mat = false;
  r.vec.assign(w.begin(), w.end());
  return r;
}

Weights weights_to_matrix(const DataSet& x, std::span<const float> w) {
  const int64_t F = std::max(0, x.num_features);
  const int64_t K = std::max(0, x.num_classes);
  Weights m;
  m.is_mat = true;
  m.mat.assign(static_cast<size_t>(F), std::vector<double>(static_cast<size_t>(K), 0.0));
  const int64_t len = static_cast<int64_t>(w.size());
  for (int64_t f = 0; f < F; ++f) {
    for (int64_t c = 0; c < K; ++c) {
      // The explicit layout has one block shared by every class.
      int64_t idx = x.implicit ? c * F + f : f;
      // With F = 3, f = 1 and c = 1, the implicit index is 1 * 3 + 1 = 4 and the explicit one is
      // 1. Cells past the end of a short w keep 0.0.
      if (idx < len) m.mat[f][c] = static_cast<double>(w[idx]);
    }
  }
  return m;
}

std::optional<Weights> weights_to_init_mat(const DataSet& x, std::span<const float> w) {
  return weights_to_matrix(x, w);
}

void read_forced_features(const std::string& sforcef) {
  if (sforcef.empty()) return;
  std::vector<std::string_view> names;
  Data::split_char(sforcef, ':', names);
  for (auto n : names) read_forced_file(std::string(n));
}

void read_forced_file(const std::string& name) {
  auto ch = Util::my_open_in(name);
  std::vector<std::string_view> words;
  std::string_view line;
  while (ch->read_line(line)) {
    Data::split_blank(line, words);
    // Called for its side effect: new words take ids in reading order, so the order of files and
    // words decides the numbering.
    for (auto w : words) Util::get_vocab(w);
  }
  Util::my_close_in(name, std::move(ch));
}

}  // namespace Main
