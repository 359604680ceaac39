// Internal to Cg: the example kernels of the two-class trainer (dot products
// and additions over one example's features, four examples at a time with
// their entries fetched ahead) and the block-wise d·x of a whole set.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "data/data.hpp"
#include "data/data_transpose.hpp"
#include "util/fastdot.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"

namespace Cg::kernels {

inline double weight_of(const DataSet& X, int64_t i) { return Data::dat_wt(X, i); }

template <bool Bern>
inline std::span<const float> values_of(const DataSet& X, int64_t i) {
  if constexpr (Bern) {
    return {};
  } else {
    return Util::or_empty(X.values, i);
  }
}

// v·x_i over the features of example i (without the bias).
template <bool Bern>
inline double dotExample(std::span<const float> v, const DataSet& X, int64_t i) {
  if constexpr (Bern)
    return Fastdot::c_mult_dense_sparse(v, X.ids.get(i), 0);
  else
    return Fastdot::c_mult_dense_sparse_val(v, X.ids.get(i), values_of<false>(X, i), 0);
}

// How many examples ahead of their reads the entries are fetched: each
// example's arrays lie apart from the last one's, which the hardware does not
// foresee.
inline constexpr int64_t kAhead = 8;

// Asks for the cache lines of example i's ids and values.
template <bool Bern>
inline void prefetchExample(const DataSet& X, int64_t i) {
  auto ids = X.ids.get(i);
  for (size_t k = 0; k < ids.size(); k += 16) __builtin_prefetch(ids.data() + k);
  if constexpr (!Bern) {
    auto vals = values_of<false>(X, i);
    for (size_t k = 0; k < vals.size(); k += 16) __builtin_prefetch(vals.data() + k);
  }
}

// f(i, v·x_i) for every example of [lo, hi), four examples at a time.
template <bool Bern, class F>
inline void dotExamples(std::span<const float> v, const DataSet& X, int64_t lo, int64_t hi, F&& f) {
  int64_t i = lo;
  for (; i + 4 <= hi; i += 4) {
    for (int64_t a = i + kAhead; a < std::min(i + kAhead + 4, hi); ++a) prefetchExample<Bern>(X, a);
    std::span<const int32_t> ids[4];
    std::span<const float> vals[4];
    for (int l = 0; l < 4; ++l) {
      ids[l] = X.ids.get(i + l);
      vals[l] = values_of<Bern>(X, i + l);
    }
    double out[4];
    Fastdot::c_mult_dense_sparse_val4(v, ids, vals, out);
    for (int l = 0; l < 4; ++l) f(i + l, out[l]);
  }
  for (; i < hi; ++i) f(i, dotExample<Bern>(v, X, i));
}

template <bool Bern>
inline void addExample(std::span<float> v, const DataSet& X, int64_t i, double s) {
  if constexpr (Bern)
    Fastdot::c_add_dense_sparse(v, X.ids.get(i), s, 0);
  else
    Fastdot::c_add_dense_sparse_val(v, X.ids.get(i), values_of<false>(X, i), s, 0);
}

// Calls f.template operator()<Bern>() with the data set's value kind fixed.
template <class F>
inline void with_kind(const DataSet& X, F&& f) {
  if (X.bernoulli)
    f.template operator()<true>();
  else
    f.template operator()<false>();
}

inline int64_t count(const DataSet& X) { return X.ids.length(); }

// Examples per thread below which a loop is not worth spreading, and the
// feature entries below which the gradient is not.
inline constexpr int64_t kGrain = 1024;
inline constexpr int64_t kGradientGrain = int64_t{1} << 14;
// Mean entries of an example in a block from which d·x is taken block-wise.
inline constexpr int64_t kTileEntries = 8;

inline int64_t entries(const DataSet& X) {
  int64_t e = 0;
  for (int64_t i = 0; i < X.ids.length(); ++i) e += static_cast<int64_t>(X.ids.get(i).size());
  return e;
}

// d·x_i of a set's examples from its entries in blocks of slots, chunk by
// chunk, block after block: each example's float32 sum takes its terms in the
// kernel's order. Pays when each example has enough entries in each block.
class BlockDots {
 public:
  static bool worth(const std::optional<Data::FeatureBlocks>& fb, int64_t n) {
    return fb && fb->in_order &&
           fb->entries >= kTileEntries * n * static_cast<int64_t>(fb->blocks.size());
  }
  void use(const Data::FeatureBlocks* fb) {
    fb_ = fb;
    dperm_.resize(fb->order.size());
  }
  explicit operator bool() const { return fb_ != nullptr; }

  // f(lo, sums, m) for every chunk of m examples from lo, on the threads.
  template <bool Bern, class F>
  void run(std::span<const float> d, int64_t n, F&& f) {
    run<Bern>(d, n, f, nullptr);
  }
  // The same, and fold(lo, m) on the caller chunk after chunk, in order.
  template <bool Bern, class F, class G>
  void run(std::span<const float> d, int64_t n, F&& f, G&& fold) {
    constexpr int64_t kChunk = Data::FeatureBlocks::kChunk;
    for (size_t k = 0; k < dperm_.size(); ++k) dperm_[k] = d[fb_->order[k]];
    auto chunk = [&](int64_t c) {
      const int64_t lo = c * kChunk;
      const int64_t m = std::min(n, lo + kChunk) - lo;
      float acc[kChunk] = {};
      for (const Data::SlotBlock& blk : fb_->blocks) {
        const float* dl = dperm_.data() + blk.offset;
        const uint16_t* loc = blk.local.data();
        const uint16_t* cnt = blk.count.data() + lo;
        const int64_t e0 = blk.chunk_start[c];
        if constexpr (Bern)
          Fastdot::tile_dots(dl, loc, cnt, e0, m, Fastdot::PlainValues{}, acc);
        else
          fb_->with_values(blk,
                           [&](auto vals) { Fastdot::tile_dots(dl, loc, cnt, e0, m, vals, acc); });
      }
      f(lo, acc, m);
    };
    const int64_t chunks = (n + kChunk - 1) / kChunk;
    if constexpr (std::is_null_pointer_v<std::decay_t<G>>)
      Util::parallel_tasks(chunks, chunk);
    else
      Util::parallel_tasks_folded(chunks, chunk, [&](int64_t c) {
        fold(c * kChunk, std::min(n, (c + 1) * kChunk) - c * kChunk);
      });
  }

 private:
  const Data::FeatureBlocks* fb_ = nullptr;
  FloatVec dperm_;  // d in the blocks' slot order
};

}  // namespace Cg::kernels
