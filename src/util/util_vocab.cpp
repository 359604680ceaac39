// The feature vocabulary: one open-addressing table from names to ids, and
// the names by id.
#include "util/util_vocab.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "util/failure.hpp"

namespace Util {

namespace {

// One flat open-addressing table (linear probing, at most half full) from
// name to id. A slot keeps the name's first 8 bytes and a tag made of 24 hash
// bits and the length (capped at 255), so a name of up to 8 bytes is matched
// inside its slot and a longer one is compared with its stored copy only when
// both agree. id 0 marks an empty slot: no name has id 0.
struct Slot {
  uint64_t head;
  uint32_t tag;
  int32_t id;
};

Slot no_slots[1] = {};

// Names by id in chunks that never move, so a name's address stays valid
// while the vocabulary grows.
constexpr int kChunkBits = 14;
constexpr size_t kChunk = size_t{1} << kChunkBits;
constexpr size_t kMinSlots = 1024;

struct Table {
  Slot* slots = no_slots;
  size_t mask = 0;
  size_t used = 0;
  std::vector<std::unique_ptr<std::string[]>> chunks;
  int32_t next = 1;
};

// Lives until the process ends.
constinit Table tab;

inline uint64_t head_of(std::string_view s) {
  if (s.size() < 8) return load_short(s.data(), s.size());
  uint64_t w;
  std::memcpy(&w, s.data(), 8);
  return w;
}

// The slot array: a table past a few megabytes is probed at random, so it
// asks for huge pages to keep address translation out of the way.
constexpr size_t kHuge = size_t{2} << 20;
constexpr size_t kLine = 64;

inline size_t home(uint64_t h, size_t mask) { return h & mask; }

Slot* alloc_slots(size_t n) {
  const size_t bytes = n * sizeof(Slot);
  if (bytes < kHuge) {
    auto* s = static_cast<Slot*>(std::aligned_alloc(kLine, bytes));
    if (!s) throw std::bad_alloc();
    std::memset(s, 0, bytes);
    return s;
  }
  void* m =
      mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t at = (base + kHuge - 1) & ~(kHuge - 1);
  if (at > base) munmap(m, at - base);
  const uintptr_t end = at + bytes;
  if (base + bytes + kHuge > end) munmap(reinterpret_cast<void*>(end), base + bytes + kHuge - end);
  madvise(reinterpret_cast<void*>(at), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<Slot*>(at);
}

void free_slots(Slot* s, size_t n) {
  if (s == no_slots) return;
  const size_t bytes = n * sizeof(Slot);
  if (bytes < kHuge)
    std::free(s);
  else
    munmap(s, bytes);
}

inline uint32_t tag_of(uint64_t h, size_t len) {
  return (static_cast<uint32_t>(h >> 32) & ~uint32_t{0xff}) |
         static_cast<uint32_t>(len < 255 ? len : 255);
}

inline const std::string& name_at(int32_t id) {
  return tab.chunks[static_cast<size_t>(id) >> kChunkBits][static_cast<size_t>(id) & (kChunk - 1)];
}

void place(Slot* slots, size_t mask, const Slot& s, uint64_t h) {
  size_t i = home(h, mask);
  while (slots[i].id != 0) i = (i + 1) & mask;
  slots[i] = s;
}

void grow() {
  const size_t n = tab.slots == no_slots ? kMinSlots : (tab.mask + 1) * 2;
  Slot* fresh = alloc_slots(n);
  if (tab.slots != no_slots) {
    for (size_t i = 0; i <= tab.mask; ++i) {
      const Slot& s = tab.slots[i];
      if (s.id == 0) continue;
      // A short name is its slot's head and length: no need to visit it.
      const size_t len = s.tag & 0xff;
      uint64_t h;
      if (len <= 8) {
        char buf[8];
        std::memcpy(buf, &s.head, 8);
        h = vocab_hash(std::string_view(buf, len));
      } else {
        h = vocab_hash(name_at(s.id));
      }
      place(fresh, n - 1, s, h);
    }
    free_slots(tab.slots, tab.mask + 1);
  }
  tab.slots = fresh;
  tab.mask = n - 1;
}

[[gnu::noinline]] int32_t insert(std::string_view name, uint64_t h) {
  if (name == "#") vorel::fail("feature name # is not allowed");
  if ((tab.used + 1) * 2 > tab.mask + 1) grow();
  const int32_t id = tab.next;
  const size_t c = static_cast<size_t>(id) >> kChunkBits;
  if (c == tab.chunks.size()) tab.chunks.push_back(std::make_unique<std::string[]>(kChunk));
  tab.chunks[c][static_cast<size_t>(id) & (kChunk - 1)].assign(name);
  place(tab.slots, tab.mask, Slot{head_of(name), tag_of(h, name.size()), id}, h);
  ++tab.used;
  ++tab.next;
  return id;
}

}  // namespace

void vocab_prefetch(uint64_t h) { __builtin_prefetch(&tab.slots[home(h, tab.mask)]); }

int32_t find_vocab_hashed(std::string_view name, uint64_t h) {
  const uint64_t head = head_of(name);
  const uint32_t tag = tag_of(h, name.size());
  const Slot* slots = tab.slots;
  const size_t mask = tab.mask;
  for (size_t i = home(h, mask);; i = (i + 1) & mask) {
    const Slot& s = slots[i];
    if (s.id == 0) return 0;
    if (s.head == head && s.tag == tag && (name.size() <= 8 || name_at(s.id) == name)) return s.id;
  }
}

int32_t get_vocab_hashed(std::string_view name, uint64_t h) {
  const int32_t id = find_vocab_hashed(name, h);
  // "#" is never bound, so it always gets this far.
  return id != 0 ? id : insert(name, h);
}

int32_t get_vocab(std::string_view name) { return get_vocab_hashed(name, vocab_hash(name)); }

const std::string* vocab_name(int64_t id) {
  if (id <= 0 || id >= tab.next) return nullptr;
  return &name_at(static_cast<int32_t>(id));
}

std::string get_vocab_str(int64_t id) {
  if (id == 0) return "**BIAS**";
  const std::string* n = vocab_name(id);
  return n ? *n : "**UNKNOWN**";
}

void reset_vocab(int64_t d) {
  free_slots(tab.slots, tab.mask + 1);
  tab.chunks.clear();
  tab.slots = no_slots;
  tab.mask = 0;
  tab.used = 0;
  tab.next = 1;
  char num[24];
  for (int64_t i = 0; i < d; ++i) {
    auto r = std::to_chars(num, num + sizeof(num), i);
    get_vocab(std::string_view(num, static_cast<size_t>(r.ptr - num)));
  }
}

int32_t vocab_next() { return tab.next; }

}  // namespace Util
