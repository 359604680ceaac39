// Util: the feature vocabulary, names to ids from 1 upwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Util {

// ---- vocabulary ----
int32_t get_vocab(std::string_view name);
// The n < 8 bytes at p as a little-endian word, without reading past them.
// Whole loads only: a word assembled from byte stores would stall the load
// that follows.
inline uint64_t load_short(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto b = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
  return b(0) | (b(n >> 1) << (8 * (n >> 1))) | (b(n - 1) << (8 * (n - 1)));
}
// Bulk lookups: hash a line's names first and announce their slots with
// vocab_prefetch, so that the table's cache misses overlap; then
// get_vocab_hashed(name, vocab_hash(name)) is get_vocab(name).
inline uint64_t vocab_hash(std::string_view s) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<uint64_t>(s.size()) << 56);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0x9fb21c651e98df25ULL;
    h ^= h >> 29;
  }
  if (i < s.size()) h = (h ^ load_short(s.data() + i, s.size() - i)) * 0x9fb21c651e98df25ULL;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}
void vocab_prefetch(uint64_t h);
int32_t get_vocab_hashed(std::string_view name, uint64_t h);
// The id of a name, or 0 when it has none yet; never adds it, so any number
// of threads may look up at once while no thread adds.
int32_t find_vocab_hashed(std::string_view name, uint64_t h);
std::string get_vocab_str(int64_t id);
// The name of an id, or null when it has none (0 included); the address
// stays valid as the vocabulary grows, until reset_vocab.
const std::string* vocab_name(int64_t id);
void reset_vocab(int64_t d);
int32_t vocab_next();

}  // namespace Util
