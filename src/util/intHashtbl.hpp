// IntHashtbl: a chained hash table with integer keys. A key may be bound
// several times; the newest binding hides the older ones until it is removed.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace IntHashtbl {

// The bucket count never grows past this.
inline constexpr int64_t max_buckets = (int64_t{1} << 54) - 1;

// |53 k + 59|, wrapping like native integer arithmetic.
uint64_t int_hash(int64_t k);
// min(max(1, n), max_buckets).
int64_t bucket_count(int64_t n);
// Thrown by find for a key without a binding.
[[noreturn]] void not_found();

template <class V>
struct Cell {
  int64_t key;
  V value;
};

// A bucket keeps its cells oldest first, so its head (the newest cell) is
// the back of the vector.
template <class V>
using Bucket = std::vector<Cell<V>>;

template <class V>
struct t {
  int64_t size = 0;  // bindings, hidden ones included
  std::vector<Bucket<V>> data;
};

template <class V>
size_t index_of(const t<V>& h, int64_t k) {
  return static_cast<size_t>(int_hash(k) % h.data.size());
}

template <class V>
t<V> create(int64_t n) {
  t<V> h;
  h.data.resize(static_cast<size_t>(bucket_count(n)));
  return h;
}

template <class V>
void clear(t<V>& h) {
  for (auto& b : h.data) b.clear();
  h.size = 0;
}

// An independent table with the same bindings.
template <class V>
t<V> copy(const t<V>& h) {
  return h;
}

// Grows the bucket array to 2n + 1; cells that meet in a new bucket keep
// their relative order.
template <class V>
void resize(t<V>& h) {
  const int64_t old_n = static_cast<int64_t>(h.data.size());
  const int64_t n = std::min(2 * old_n + 1, max_buckets);
  if (n == old_n) return;
  std::vector<Bucket<V>> nd(static_cast<size_t>(n));
  for (auto& b : h.data)
    for (auto& c : b) nd[int_hash(c.key) % static_cast<uint64_t>(n)].push_back(std::move(c));
  h.data = std::move(nd);
}

template <class V>
void add(t<V>& h, int64_t k, V v) {
  h.data[index_of(h, k)].push_back(Cell<V>{k, std::move(v)});
  ++h.size;
  if (h.size > 2 * static_cast<int64_t>(h.data.size())) resize(h);
}

template <class V>
void remove(t<V>& h, int64_t k) {
  auto& b = h.data[index_of(h, k)];
  for (auto c = b.rbegin(); c != b.rend(); ++c)
    if (c->key == k) {
      b.erase(std::next(c).base());
      --h.size;
      return;
    }
}

template <class V>
const V* find_opt(const t<V>& h, int64_t k) {
  const auto& b = h.data[index_of(h, k)];
  for (auto c = b.rbegin(); c != b.rend(); ++c)
    if (c->key == k) return &c->value;
  return nullptr;
}

template <class V>
const V& find(const t<V>& h, int64_t k) {
  const V* v = find_opt(h, k);
  if (!v) not_found();
  return *v;
}

// Newest first.
template <class V>
std::vector<V> find_all(const t<V>& h, int64_t k) {
  std::vector<V> r;
  const auto& b = h.data[index_of(h, k)];
  for (auto c = b.rbegin(); c != b.rend(); ++c)
    if (c->key == k) r.push_back(c->value);
  return r;
}

template <class V>
void replace(t<V>& h, int64_t k, V v) {
  auto& b = h.data[index_of(h, k)];
  for (auto c = b.rbegin(); c != b.rend(); ++c)
    if (c->key == k) {
      c->value = std::move(v);
      return;
    }
  add(h, k, std::move(v));
}

template <class V>
bool mem(const t<V>& h, int64_t k) {
  return find_opt(h, k) != nullptr;
}

// f(k, v) per cell: buckets in index order, each from its head.
template <class V, class F>
void iter(F&& f, const t<V>& h) {
  for (const auto& b : h.data)
    for (auto c = b.rbegin(); c != b.rend(); ++c) f(c->key, c->value);
}

template <class V, class A, class F>
A fold(F&& f, const t<V>& h, A acc) {
  for (const auto& b : h.data)
    for (auto c = b.rbegin(); c != b.rend(); ++c) acc = f(c->key, c->value, std::move(acc));
  return acc;
}

// The bindings in fold order.
template <class V>
std::vector<std::pair<int64_t, V>> to_array(const t<V>& h) {
  std::vector<std::pair<int64_t, V>> r;
  r.reserve(static_cast<size_t>(h.size));
  iter([&](int64_t k, const V& v) { r.emplace_back(k, v); }, h);
  return r;
}

}  // namespace IntHashtbl
