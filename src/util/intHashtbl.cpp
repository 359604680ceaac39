// The integer-keyed hash table: hashing, binding, lookup and removal.
#include "util/intHashtbl.hpp"

#include "util/failure.hpp"

namespace IntHashtbl {

uint64_t int_hash(int64_t k) {
  // Unsigned arithmetic wraps where signed would overflow.
  uint64_t h = static_cast<uint64_t>(k) * 53u + 59u;
  return static_cast<int64_t>(h) < 0 ? 0u - h : h;
}

int64_t bucket_count(int64_t n) { return std::min(std::max<int64_t>(1, n), max_buckets); }

void not_found() { throw vorel::NotFound(); }

}  // namespace IntHashtbl
