// The random generator and the example store.
#include "util/util_core.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "util/failure.hpp"

namespace Util {

namespace {

// One generator shared by everything that draws from it, with no lock. Until init or seed_rng runs
// it has the library's default seed, hence a fixed sequence.
std::mt19937_64 rng;

// The example store: blocks of at least 16 MiB, bump-allocated, kept until the
// process ends.
struct Store {
  static constexpr size_t block = size_t{16} << 20;
  struct Free {
    // The blocks come from malloc, so they must go back through free, not delete[].
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<unsigned char[], Free>> blocks;
  unsigned char* cur = nullptr;
  size_t left = 0;
  size_t reserved = 0;

  void* alloc(size_t bytes, size_t align) {
    // The masks require align to be a power of two. Example: an address ending in 5 with align 4
    // needs a pad of 3.
    size_t pad = (align - (reinterpret_cast<uintptr_t>(cur) & (align - 1))) & (align - 1);
    if (!cur || pad + bytes > left) {
      // The extra align bytes leave room for padding, so a request larger than a block fits in its
      // own block.
      size_t sz = bytes + align > block ? bytes + align : block;
      // malloc, not new: a refused block must surface as Out_of_memory also
      // under the address sanitizer, whose operator new aborts instead.
      auto* mem = static_cast<unsigned char*>(std::malloc(sz));
      if (!mem) throw std::bad_alloc();
      blocks.emplace_back(mem);
      // The rest of the previous block is abandoned, but the block stays owned, so pointers into
      // it remain valid.
      cur = blocks.back().get();
      left = sz;
      reserved += sz;
      pad = (align - (reinterpret_cast<uintptr_t>(cur) & (align - 1))) & (align - 1);
    }
    unsigned char* p = cur + pad;
    cur = p + bytes;
    left -= pad + bytes;
    return p;
  }
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void init() {
  auto t = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  // seed_seq keeps just 32 bits of each item, so the upper half of the clock is passed separately.
  std::seed_seq seq{static_cast<uint64_t>(t), static_cast<uint64_t>(t) >> 32,
                    static_cast<uint64_t>(getpid()), static_cast<uint64_t>(std::random_device{}())};
  rng.seed(seq);
}

std::mt19937_64& shared_rng() { return rng; }
void seed_rng(uint64_t seed) { rng.seed(seed); }

int64_t rand_int(int64_t n) {
  if (n <= 0) throw vorel::InvalidArgument("Random.int");
  // Both bounds are inclusive, hence n - 1; n = 1 always gives 0.
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

double rand_float() {
  // 53 random bits scaled into [0, 1].
  return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740991.0);
}

void* store_alloc(size_t bytes, size_t align) { return store().alloc(bytes, align); }
// Counts whole blocks, including their unused parts.
size_t store_bytes() { return store().reserved; }
// Frees every block, so all views handed out earlier become dangling.
void reset_store() { store() = Store(); }

double physical_memory() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The memory is uninitialized and the caller must fill it. An empty request does not touch the
// store.
IndexView alloc_ids(size_t n) {
  if (n == 0) return {};
  return {static_cast<int32_t*>(store_alloc(n * sizeof(int32_t), alignof(int32_t))), n};
}
FloatView alloc_values(size_t n) {
  if (n == 0) return {};
  return {static_cast<float*>(store_alloc(n * sizeof(float), alignof(float))), n};
}
// Copies the data, so the view does not depend on the lifetime of src.
IndexView store_ids(std::span<const int32_t> src) {
  IndexView v = alloc_ids(src.size());
  std::copy(src.begin(), src.end(), v.begin());
  return v;
}
FloatView store_values(std::span<const float> src) {
  FloatView v = alloc_values(src.size());
  std::copy(src.begin(), src.end(), v.begin());
  return v;
}

}  // namespace Util
