#include "data/data_transpose.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <queue>

#include "util/util_numeric.hpp"
#include "util/util_parallel.hpp"

namespace Data {

namespace {

constexpr int64_t kMax = int64_t{std::numeric_limits<uint16_t>::max()} + 1;

// The distinct values of a set by their bits (so -0.0 and NaNs keep theirs),
// numbered in order of appearance; gives up past 2^16 of them. The table
// grows with the values, so that a set of few values is coded from cache.
class ValueCodes {
 public:
  ValueCodes() : keys_(kFirst), codes_(kFirst, kEmpty) {}

  // The code of v, or -1 once there are too many values to code.
  int64_t code(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    size_t h = slot(bits);
    while (codes_[h] != kEmpty) {
      if (keys_[h] == bits) return codes_[h];
      h = (h + 1) & (keys_.size() - 1);
    }
    if (static_cast<int64_t>(table.size()) >= kMax) return -1;
    keys_[h] = bits;
    codes_[h] = static_cast<int32_t>(table.size());
    table.push_back(v);
    if (table.size() * 4 > keys_.size()) grow();
    return static_cast<int64_t>(table.size()) - 1;
  }

  // The code of a value already numbered.
  int64_t find(float v) const {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    size_t h = slot(bits);
    while (keys_[h] != bits || codes_[h] == kEmpty) h = (h + 1) & (keys_.size() - 1);
    return codes_[h];
  }

  std::vector<float> table;

 private:
  static constexpr size_t kFirst = 1024;
  static constexpr int32_t kEmpty = -1;
  size_t slot(uint32_t bits) const {
    return static_cast<size_t>((bits * 0x9E3779B1u) >> (32 - std::countr_zero(keys_.size())));
  }
  void grow() {
    keys_.assign(keys_.size() * 2, 0);
    codes_.assign(codes_.size() * 2, kEmpty);
    for (size_t c = 0; c < table.size(); ++c) {
      const uint32_t bits = std::bit_cast<uint32_t>(table[c]);
      size_t h = slot(bits);
      while (codes_[h] != kEmpty) h = (h + 1) & (keys_.size() - 1);
      keys_[h] = bits;
      codes_[h] = static_cast<int32_t>(c);
    }
  }
  std::vector<uint32_t> keys_;
  std::vector<int32_t> codes_;
};

inline bool inside(int32_t id, int64_t slots) { return id >= 0 && id < slots; }

// Contiguous ranges of examples, one per thread.
std::vector<int64_t> example_ranges(int64_t n) {
  const int64_t t = std::max<int64_t>(1, std::min<int64_t>(Util::num_threads(), n / 1024));
  std::vector<int64_t> at(static_cast<size_t>(t + 1));
  for (int64_t r = 0; r <= t; ++r) at[r] = n * r / t;
  return at;
}

// Code bytes for the set's values: 1 or 2 when their table is that small,
// else 4 (raw floats); the table is left in `codes`. Each range of examples
// numbers its own values; taken range after range, the new ones come in the
// order of their first appearance in the set.
int code_width(const DataSet& X, int64_t slots, const std::vector<int64_t>& ranges,
               ValueCodes& codes) {
  const int64_t R = static_cast<int64_t>(ranges.size()) - 1;
  std::vector<ValueCodes> part(static_cast<size_t>(R));
  std::vector<char> full(static_cast<size_t>(R), 0);
  Util::parallel_tasks(R, [&](int64_t r) {
    for (int64_t i = ranges[r]; i < ranges[r + 1] && !full[r]; ++i) {
      auto ids = X.ids.get(i);
      auto vals = Util::or_empty(X.values, i);
      for (size_t k = 0; k < ids.size(); ++k) {
        if (!inside(ids[k], slots)) continue;
        if (part[r].code(k < vals.size() ? vals[k] : 1.0f) < 0) {
          full[r] = 1;
          break;
        }
      }
    }
  });
  for (int64_t r = 0; r < R; ++r) {
    if (full[r]) return 4;
    for (float v : part[r].table)
      if (codes.code(v) < 0) return 4;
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
    const uint64_t key =
        (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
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
  // f(a, b) for the pairs of examples [lo, hi) until it returns false.
  auto each_pair = [&](int64_t lo, int64_t hi, auto&& f) {
    for (int64_t i = lo; i < hi; ++i) {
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
  const std::vector<int64_t> ranges = example_ranges(n);
  const int64_t R = static_cast<int64_t>(ranges.size()) - 1;
  std::vector<char> sorted(static_cast<size_t>(R), 0);
  Util::parallel_tasks(R, [&](int64_t r) {
    sorted[r] = each_pair(ranges[r], ranges[r + 1], [](int32_t a, int32_t b) { return a < b; });
  });
  if (std::all_of(sorted.begin(), sorted.end(), [](char c) { return c != 0; })) {
    for (int64_t j = 0; j < slots; ++j) order[j] = static_cast<int32_t>(j);
    return order;
  }
  // Each range of examples collects its pairs; their union is the same set.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(1024, entries / 16));
  std::vector<PairSet> part;
  for (int64_t r = 0; r < R; ++r) part.emplace_back(limit);
  std::vector<char> over(static_cast<size_t>(R), 0);
  Util::parallel_tasks(R, [&](int64_t r) {
    over[r] = !each_pair(ranges[r], ranges[r + 1],
                         [&](int32_t a, int32_t b) { return part[r].add(a, b); });
  });
  PairSet pairs(limit);
  for (int64_t r = 0; r < R; ++r) {
    if (over[r]) return std::nullopt;
    bool fits = true;
    part[r].each([&](int32_t a, int32_t b) { fits = fits && pairs.add(a, b); });
    if (!fits) return std::nullopt;
    part[r] = PairSet(0);
  }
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
  int64_t stored = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t len = static_cast<int64_t>(X.ids.get(i).size());
    if (len >= kMax) return std::nullopt;
    stored += len;
  }
  // Each range of examples counts its own slots, when their tables take
  // less room than the ids they count.
  const std::vector<int64_t> count_ranges = example_ranges(n);
  const int64_t CR = static_cast<int64_t>(count_ranges.size()) - 1;
  const bool split = CR > 1 && slots * CR * 8 <= stored;
  std::vector<std::vector<int64_t>> part(split ? static_cast<size_t>(CR) : 0);
  auto count = [&](int64_t lo, int64_t hi, std::vector<int64_t>& c) {
    for (int64_t i = lo; i < hi; ++i)
      for (int32_t id : X.ids.get(i))
        if (inside(id, slots)) ++c[id];
  };
  if (split) {
    Util::parallel_tasks(CR, [&](int64_t r) {
      part[r].assign(static_cast<size_t>(slots), 0);
      count(count_ranges[r], count_ranges[r + 1], part[r]);
    });
    for (const auto& c : part)
      for (int64_t j = 0; j < slots; ++j) per_slot[j] += c[j];
    part = {};
  } else {
    count(0, n, per_slot);
  }
  int64_t total = 0;
  for (int64_t c : per_slot) total += c;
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

  // Each range of examples fills its own stretch of every block's stream:
  // the stretches follow one another in example order.
  const std::vector<int64_t> ranges = example_ranges(n);
  const int64_t R = static_cast<int64_t>(ranges.size()) - 1;
  ValueCodes codes;
  if (!X.bernoulli) out.code_bytes = code_width(X, slots, ranges, codes);
  const size_t B = out.blocks.size();
  std::vector<int64_t> start(static_cast<size_t>(R) * B, 0);
  Util::parallel_tasks(R, [&](int64_t r) {
    int64_t* at = start.data() + r * B;
    for (int64_t i = ranges[r]; i < ranges[r + 1]; ++i)
      for (int32_t id : X.ids.get(i))
        if (inside(id, slots)) ++at[block_of[id]];
  });
  for (size_t b = 0; b < B; ++b) {
    int64_t sum = 0;
    for (int64_t r = 0; r < R; ++r) std::swap(sum, start[r * B + b]), sum += start[r * B + b];
    SlotBlock& blk = out.blocks[b];
    blk.count.assign(static_cast<size_t>(n), 0);
    blk.local.resize(static_cast<size_t>(size_of[b]));
    if (out.code_bytes == 1) blk.code8.resize(static_cast<size_t>(size_of[b]));
    if (out.code_bytes == 2) blk.code16.resize(static_cast<size_t>(size_of[b]));
    if (out.code_bytes == 4) blk.raw.resize(static_cast<size_t>(size_of[b]));
    blk.chunk_start.resize(
        static_cast<size_t>((n + FeatureBlocks::kChunk - 1) / FeatureBlocks::kChunk));
  }
  Util::parallel_tasks(R, [&](int64_t r) {
    int64_t* at = start.data() + r * B;
    for (int64_t i = ranges[r]; i < ranges[r + 1]; ++i) {
      if (i % FeatureBlocks::kChunk == 0)
        for (size_t b = 0; b < B; ++b) out.blocks[b].chunk_start[i / FeatureBlocks::kChunk] = at[b];
      auto ids = X.ids.get(i);
      auto vals = Util::or_empty(X.values, i);
      for (size_t k = 0; k < ids.size(); ++k) {
        if (!inside(ids[k], slots)) continue;
        const int32_t b = block_of[ids[k]];
        SlotBlock& blk = out.blocks[b];
        const int64_t e = at[b]++;
        blk.local[e] = local_of[ids[k]];
        ++blk.count[i];
        if (out.code_bytes == 0) continue;
        const float v = k < vals.size() ? vals[k] : 1.0f;
        if (out.code_bytes == 4)
          blk.raw[e] = v;
        else if (out.code_bytes == 2)
          blk.code16[e] = static_cast<uint16_t>(codes.find(v));
        else
          blk.code8[e] = static_cast<uint8_t>(codes.find(v));
      }
    }
  });
  if (out.code_bytes == 1 || out.code_bytes == 2) out.table = std::move(codes.table);
  return out;
}

}  // namespace Data
