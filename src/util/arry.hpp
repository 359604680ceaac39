// Arry: the container for everything indexed by example number. Elements
// live in chunks of 2^20 so that no block grows with the data set; the length
// is fixed at creation. Access is checked against the length.
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/failure.hpp"
#include "util/intHashtbl.hpp"

template <class T>
class Arry {
 public:
  static constexpr int chunk_shift = 20;
  static constexpr int64_t chunk_size = int64_t{1} << chunk_shift;
  static constexpr int64_t chunk_mask = chunk_size - 1;

  // Arry::empty(): length 0 and no chunk at all.
  Arry() = default;
  static Arry empty() { return Arry(); }

  static Arry make(int64_t n, const T& v) {
    check_len(n);
    Arry a;
    a.len_ = n;
    int64_t c = (n >> chunk_shift) + 1;
    a.chunks_.resize(c);
    for (int64_t k = 0; k < c; ++k)
      a.chunks_[k].assign(k < c - 1 ? chunk_size : (n & chunk_mask), v);
    return a;
  }

  // Element i = f(i), f called once for each i in ascending order.
  template <class F>
  static Arry init(int64_t n, F&& f) {
    check_len(n);
    Arry a;
    a.len_ = n;
    int64_t c = (n >> chunk_shift) + 1;
    a.chunks_.resize(c);
    for (int64_t k = 0; k < c; ++k) {
      int64_t m = k < c - 1 ? chunk_size : (n & chunk_mask);
      auto& ch = a.chunks_[k];
      ch.reserve(m);
      for (int64_t s = 0; s < m; ++s) ch.push_back(f((k << chunk_shift) + s));
    }
    return a;
  }

  int64_t length() const { return len_; }
  size_t num_chunks() const { return chunks_.size(); }

  const T& get(int64_t i) const {
    check(i);
    return chunks_[i >> chunk_shift][i & chunk_mask];
  }
  T& at(int64_t i) {
    check(i);
    return chunks_[i >> chunk_shift][i & chunk_mask];
  }
  void set(int64_t i, T v) { at(i) = std::move(v); }
  const T& operator[](int64_t i) const { return get(i); }
  T& operator[](int64_t i) { return at(i); }

  template <class F>
  auto map(F&& f) const {
    using U = std::decay_t<decltype(f(std::declval<const T&>()))>;
    return Arry<U>::init(len_, [&](int64_t i) { return f(get(i)); });
  }
  template <class F>
  auto mapi(F&& f) const {
    using U = std::decay_t<decltype(f(int64_t{0}, std::declval<const T&>()))>;
    return Arry<U>::init(len_, [&](int64_t i) { return f(i, get(i)); });
  }
  template <class F>
  void iter(F&& f) const {
    for (const auto& ch : chunks_)
      for (const auto& e : ch) f(e);
  }
  template <class F>
  void iteri(F&& f) const {
    int64_t k = 0;
    for (const auto& ch : chunks_) {
      for (size_t s = 0; s < ch.size(); ++s) f((k << chunk_shift) + static_cast<int64_t>(s), ch[s]);
      ++k;
    }
  }
  template <class A, class F>
  A fold_left(F&& f, A acc) const {
    for (const auto& ch : chunks_)
      for (const auto& e : ch) acc = f(std::move(acc), e);
    return acc;
  }
  template <class A, class F>
  A fold_right(F&& f, A acc) const {
    for (auto c = chunks_.rbegin(); c != chunks_.rend(); ++c)
      for (auto e = c->rbegin(); e != c->rend(); ++e) acc = f(*e, std::move(acc));
    return acc;
  }
  Arry copy() const { return *this; }

  // The elements of all parts in order. A single part comes back as it is.
  static Arry concat(std::vector<Arry> parts) {
    if (parts.empty()) throw vorel::InvalidArgument("Arry.concat");
    if (parts.size() == 1) return std::move(parts[0]);
    int64_t total = 0;
    const T* fill = nullptr;
    for (const auto& p : parts) {
      total += p.len_;
      if (!fill && p.len_ > 0) fill = &p.get(0);
    }
    if (total == 0) return make(0, T{});
    Arry r = make(total, *fill);
    int64_t pos = 0;
    for (const auto& p : parts)
      for (int64_t j = 0; j < p.len_; ++j) r.at(pos++) = p.get(j);
    return r;
  }

  // For an Arry of int arrays: element v of the result has as keys the
  // indexes of the elements of a that contain v, for v = 0 .. the largest.
  static std::vector<IntHashtbl::t<std::monostate>> transpose(const Arry& a)
      // The test sits in a requires-expression, where clang also treats a
      // T without [] as unsatisfied rather than as an error.
      requires requires(const T& e) {
    requires std::is_integral_v<std::decay_t<decltype(e[0])>>;
  }
  {
    int64_t m = 0;
    a.iter([&](const T& e) {
      for (auto v : e) m = std::max<int64_t>(m, v);
    });
    std::vector<IntHashtbl::t<std::monostate>> r;
    r.reserve(static_cast<size_t>(m) + 1);
    for (int64_t v = 0; v <= m; ++v) r.push_back(IntHashtbl::create<std::monostate>(5));
    a.iteri([&](int64_t i, const T& e) {
      for (auto v : e) {
        if (v < 0) throw vorel::InvalidArgument("index out of bounds");
        IntHashtbl::replace(r[static_cast<size_t>(v)], i, std::monostate{});
      }
    });
    return r;
  }

 private:
  static void check_len(int64_t n) {
    if (n < 0) throw vorel::InvalidArgument("Arry.make");
  }
  void check(int64_t i) const {
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(len_))
      throw vorel::InvalidArgument("index out of bounds");
  }

  int64_t len_ = 0;
  std::vector<std::vector<T>> chunks_;
};
