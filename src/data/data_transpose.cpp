#include "data/data_transpose.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace Data {

std::optional<std::vector<SlotBlock>> feature_blocks(const DataSet& X, int64_t slots,
                                                     int64_t blocks) {
  constexpr int64_t kMax = int64_t{std::numeric_limits<uint16_t>::max()} + 1;
  const int64_t n = X.ids.length();
  const bool values = !X.bernoulli;
  std::vector<int64_t> per_slot(static_cast<size_t>(slots), 0);
  std::vector<double> where(values ? static_cast<size_t>(slots) : 0, 0.0);
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    auto ids = X.ids.get(i);
    if (static_cast<int64_t>(ids.size()) >= kMax) return std::nullopt;
    for (size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] < 0 || ids[k] >= slots) continue;
      ++per_slot[ids[k]];
      ++total;
      if (values) where[ids[k]] += static_cast<double>(k) / static_cast<double>(ids.size());
    }
  }
  // Slot order of the cut: id order, or mean relative position in the examples.
  std::vector<int32_t> order(static_cast<size_t>(slots));
  std::iota(order.begin(), order.end(), 0);
  if (values) {
    for (int64_t j = 0; j < slots; ++j)
      if (per_slot[j] > 0) where[j] /= static_cast<double>(per_slot[j]);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return where[a] < where[b]; });
    where = {};
  }
  blocks = std::max<int64_t>(1, blocks);
  std::vector<SlotBlock> out(1);
  std::vector<int32_t> block_of(static_cast<size_t>(slots));
  std::vector<uint16_t> local_of(static_cast<size_t>(slots));
  std::vector<int64_t> size_of(1, 0);
  int64_t done = 0;
  for (int32_t j : order) {
    SlotBlock* b = &out.back();
    const int64_t cut = static_cast<int64_t>(out.size());
    if (!b->slots.empty() &&
        (static_cast<int64_t>(b->slots.size()) >= kMax || done * blocks >= total * cut)) {
      out.emplace_back();
      size_of.push_back(0);
      b = &out.back();
    }
    block_of[j] = static_cast<int32_t>(out.size() - 1);
    local_of[j] = static_cast<uint16_t>(b->slots.size());
    b->slots.push_back(j);
    done += per_slot[j];
    size_of.back() += per_slot[j];
  }
  per_slot = {};
  for (size_t b = 0; b < out.size(); ++b) {
    out[b].count.assign(static_cast<size_t>(n), 0);
    out[b].local.reserve(size_of[b]);
    if (values) out[b].pos.reserve(size_of[b]);
  }
  for (int64_t i = 0; i < n; ++i) {
    auto ids = X.ids.get(i);
    for (size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] < 0 || ids[k] >= slots) continue;
      SlotBlock& b = out[block_of[ids[k]]];
      b.local.push_back(local_of[ids[k]]);
      if (values) b.pos.push_back(static_cast<uint16_t>(k));
      ++b.count[i];
    }
  }
  return out;
}

}  // namespace Data
