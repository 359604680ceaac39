#include "data/data_transpose.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <queue>

#include "data/util_numeric.hpp"

namespace Data {

namespace {

constexpr int64_t kMax = int64_t{std::numeric_limits<uint16_t>::max()} + 1;

// The distinct values of a set by their bits (so -0.0 and NaNs keep theirs),
// numbered in order of appearance; gives up past 2^16 of them.
class ValueCodes {
 public:
  ValueCodes() : keys_(kSlots), codes_(kSlots, kEmpty) {}

  // The code of v, or -1 once there are too many values to code.
  int64_t code(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    size_t h = (bits * 0x9E3779B1u) >> (32 - kLog);
    while (codes_[h] != kEmpty) {
      if (keys_[h] == bits) return codes_[h];
      h = (h + 1) & (kSlots - 1);
    }
    if (static_cast<int64_t>(table.size()) >= kMax) return -1;
    keys_[h] = bits;
    codes_[h] = static_cast<int32_t>(table.size());
    table.push_back(v);
    return codes_[h];
  }

  std::vector<float> table;

 private:
  static constexpr int kLog = 18;  // four slots per possible code
  static constexpr size_t kSlots = size_t{1} << kLog;
  static constexpr int32_t kEmpty = -1;
  std::vector<uint32_t> keys_;
  std::vector<int32_t> codes_;
};

inline bool inside(int32_t id, int64_t slots) { return id >= 0 && id < slots; }

// Code bytes for the set's values: 1 or 2 when their table is that small,
// else 4 (raw floats); the table is left in `codes`.
int code_width(const DataSet& X, int64_t slots, ValueCodes& codes) {
  const int64_t n = X.ids.length();
  for (int64_t i = 0; i < n; ++i) {
    auto ids = X.ids.get(i);
    auto vals = Util::or_empty(X.values, i);
    for (size_t k = 0; k < ids.size(); ++k) {
      if (!inside(ids[k], slots)) continue;
      if (codes.code(k < vals.size() ? vals[k] : 1.0f) < 0) return 4;
    }
  }
  return codes.table.size() <= 256 ? 1 : 2;
}

// The distinct pairs (a, b) of ids that follow each other in an example,
// up to a bound on their number.
class PairSet {
 public:
  explicit PairSet(size_t limit) : limit_(limit), keys_(1024, kEmpty) {}

  // False once the set would outgrow its bound.
  bool add(int32_t a, int32_t b) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) |
                         static_cast<uint32_t>(b);
    size_t h = slot_of(key);
    while (keys_[h] != kEmpty) {
      if (keys_[h] == key) return true;
      h = (h + 1) & (keys_.size() - 1);
    }
    if (size_ >= limit_) return false;
    keys_[h] = key;
    if (++size_ * 2 > keys_.size()) grow();
    return true;
  }

  template <class F>
  void each(F&& f) const {
    for (uint64_t k : keys_)
      if (k != kEmpty) f(static_cast<int32_t>(k >> 32), static_cast<int32_t>(k & 0xffffffffu));
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  size_t slot_of(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<uint64_t> old(keys_.size() * 2, kEmpty);
    old.swap(keys_);
    for (uint64_t k : old) {
      if (k == kEmpty) continue;
      size_t h = slot_of(k);
      while (keys_[h] != kEmpty) h = (h + 1) & (keys_.size() - 1);
      keys_[h] = k;
    }
  }
  size_t limit_;
  size_t size_ = 0;
  std::vector<uint64_t> keys_;
};

// A slot order in which the ids of examples [0, n) come in their stored
// order: a topological order of "a comes right before b in some example",
// lowest id first among the free ones, so sorted examples give id order.
// None when the examples disagree or their pairs are too many to sort cheaply.
std::optional<std::vector<int32_t>> stored_order(const DataSet& X, int64_t n, int64_t slots,
                                                 int64_t entries) {
  auto each_pair = [&](auto&& f) {
    for (int64_t i = 0; i < n; ++i) {
      int32_t last = -1;
      for (int32_t id : X.ids.get(i)) {
        if (!inside(id, slots)) continue;
        if (last >= 0 && id != last && !f(last, id)) return false;
        last = id;
      }
    }
    return true;
  };
  std::vector<int32_t> order(static_cast<size_t>(slots));
  if (each_pair([](int32_t a, int32_t b) { return a < b; })) {
    for (int64_t j = 0; j < slots; ++j) order[j] = static_cast<int32_t>(j);
    return order;
  }
  PairSet pairs(static_cast<size_t>(std::max<int64_t>(1024, entries / 16)));
  if (!each_pair([&](int32_t a, int32_t b) { return pairs.add(a, b); })) return std::nullopt;
  std::vector<int64_t> first(static_cast<size_t>(slots + 1), 0);
  std::vector<int32_t> indegree(static_cast<size_t>(slots), 0);
  pairs.each([&](int32_t a, int32_t b) {
    ++first[a + 1];
    ++indegree[b];
  });
  for (int64_t j = 0; j < slots; ++j) first[j + 1] += first[j];
  std::vector<int32_t> next(static_cast<size_t>(first[slots]));
  std::vector<int64_t> fill(first.begin(), first.end() - 1);
  pairs.each([&](int32_t a, int32_t b) { next[fill[a]++] = b; });
  fill = {};
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> free;
  for (int64_t j = 0; j < slots; ++j)
    if (indegree[j] == 0) free.push(static_cast<int32_t>(j));
  size_t done = 0;
  while (!free.empty()) {
    const int32_t a = free.top();
    free.pop();
    order[done++] = a;
    for (int64_t k = first[a]; k < first[a + 1]; ++k)
      if (--indegree[next[k]] == 0) free.push(next[k]);
  }
  if (done < order.size()) return std::nullopt;  // a cycle
  return order;
}

// The same for the whole set; examples whose words come in no fixed order
// show a cycle within their first few hundred, so those are tried first.
std::optional<std::vector<int32_t>> stored_order(const DataSet& X, int64_t slots, int64_t entries) {
  constexpr int64_t kTrial = 512;
  const int64_t n = X.ids.length();
  if (n > 2 * kTrial && !stored_order(X, kTrial, slots, entries)) return std::nullopt;
  return stored_order(X, n, slots, entries);
}

}  // namespace

std::optional<FeatureBlocks> feature_blocks(const DataSet& X, int64_t slots, int64_t blocks) {
  const int64_t n = X.ids.length();
  FeatureBlocks out;
  std::vector<int64_t> per_slot(static_cast<size_t>(slots), 0);
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    auto ids = X.ids.get(i);
    if (static_cast<int64_t>(ids.size()) >= kMax) return std::nullopt;
    for (int32_t id : ids) {
      if (!inside(id, slots)) continue;
      ++per_slot[id];
      ++total;
    }
  }
  out.entries = total;
  if (auto order = stored_order(X, slots, total)) {
    out.order = std::move(*order);
    out.in_order = true;
  } else {
    out.order.resize(static_cast<size_t>(slots));
    for (int64_t j = 0; j < slots; ++j) out.order[j] = static_cast<int32_t>(j);
  }
  // Runs of the order of about total / blocks entries each.
  blocks = std::max<int64_t>(1, blocks);
  std::vector<int32_t> block_of(static_cast<size_t>(slots));
  std::vector<uint16_t> local_of(static_cast<size_t>(slots));
  std::vector<int64_t> size_of(1, 0);
  out.blocks.emplace_back();
  int64_t done = 0;
  for (int64_t k = 0; k < slots; ++k) {
    const int32_t j = out.order[k];
    SlotBlock* b = &out.blocks.back();
    const int64_t cut = static_cast<int64_t>(out.blocks.size());
    if (!b->slots.empty() &&
        (static_cast<int64_t>(b->slots.size()) >= kMax || done * blocks >= total * cut)) {
      out.blocks.emplace_back();
      b = &out.blocks.back();
      b->offset = k;
      size_of.push_back(0);
    }
    block_of[j] = static_cast<int32_t>(out.blocks.size() - 1);
    local_of[j] = static_cast<uint16_t>(b->slots.size());
    b->slots.push_back(j);
    done += per_slot[j];
    size_of.back() += per_slot[j];
  }
  per_slot = {};

  ValueCodes codes;
  if (!X.bernoulli) {
    out.code_bytes = code_width(X, slots, codes);
  }
  for (size_t b = 0; b < out.blocks.size(); ++b) {
    SlotBlock& blk = out.blocks[b];
    blk.count.assign(static_cast<size_t>(n), 0);
    blk.local.reserve(size_of[b]);
    if (out.code_bytes == 1) blk.code8.reserve(size_of[b]);
    if (out.code_bytes == 2) blk.code16.reserve(size_of[b]);
    if (out.code_bytes == 4) blk.raw.reserve(size_of[b]);
    blk.chunk_start.reserve(static_cast<size_t>(n / FeatureBlocks::kChunk + 1));
  }
  for (int64_t i = 0; i < n; ++i) {
    if (i % FeatureBlocks::kChunk == 0)
      for (SlotBlock& blk : out.blocks)
        blk.chunk_start.push_back(static_cast<int64_t>(blk.local.size()));
    auto ids = X.ids.get(i);
    auto vals = Util::or_empty(X.values, i);
    for (size_t k = 0; k < ids.size(); ++k) {
      if (!inside(ids[k], slots)) continue;
      SlotBlock& blk = out.blocks[block_of[ids[k]]];
      blk.local.push_back(local_of[ids[k]]);
      ++blk.count[i];
      if (out.code_bytes == 0) continue;
      const float v = k < vals.size() ? vals[k] : 1.0f;
      if (out.code_bytes == 4)
        blk.raw.push_back(v);
      else if (out.code_bytes == 2)
        blk.code16.push_back(static_cast<uint16_t>(codes.code(v)));
      else
        blk.code8.push_back(static_cast<uint8_t>(codes.code(v)));
    }
  }
  if (out.code_bytes == 1 || out.code_bytes == 2) out.table = std::move(codes.table);
  return out;
}

}  // namespace Data
