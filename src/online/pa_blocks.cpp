// Class-block kernels over feature-major weights. Every class's sum is a
// float32 sum of the terms w * value (w alone where an example stores no
// value, or in a set without values) in the example's order, the arithmetic
// of the class-major kernels; only the classes share one pass.
#include <xmmintrin.h>

#include <algorithm>

#include "online/pa_frame.hpp"

namespace Pa {

namespace {

// A passing id makes id * Kp the start of a whole stored row, so the vector kernels need one check
// per feature and none per class.
inline bool in_block(int32_t id, int64_t F) { return id >= 0 && id < F; }

// Where the class-major slot c*F + id lives, or -1 outside the K blocks.
inline int64_t stored_slot(const Blocks& b, int32_t id, int c) {
  // With K = 3, F = 5 and Kp = 4, id 2 of class 1 lives at 2 * 4 + 1 = 9.
  if (in_block(id, b.F)) return id * b.Kp + c;
  // An id outside 0 .. F-1 runs on into a neighbouring class block. With K = 3, F = 5 and Kp = 4,
  // id 6 of class 1 gives k = 11, which is slot 1 of class 2, stored at 1 * 4 + 2 = 6. Id -1 of
  // class 0 gives -1 and has no slot.
  const int64_t k = id + c * b.F;
  if (k < 0 || k >= b.F * b.K) return -1;
  return (k % b.F) * b.Kp + k / b.F;
}

// NV vectors of four lanes cover the Kp slots of a row; NV = 0: any count.
template <int NV, bool Bern, int Vecs>
bool rows_sum(const float* const* base, int64_t Kp, int64_t F, IndexView ids, FloatView vals,
              float* const* out) {
  const int nv = NV > 0 ? NV : static_cast<int>(Kp / 4);
  constexpr int kMax = NV > 0 ? NV : 8;
  // The open-ended instance has accumulators for 8 vectors, so up to 32 classes. A wider row
  // returns false and the caller sums class by class instead.
  if (NV == 0 && nv > kMax) return false;
  __m128 acc[Vecs][kMax];
  for (int v = 0; v < Vecs; ++v)
    for (int k = 0; k < nv; ++k) acc[v][k] = _mm_setzero_ps();
  const size_t n = ids.size();
  // The first m ids have a stored value; the ids after them count 1.0 and take the branch without
  // a multiplication.
  const size_t m = Bern ? 0 : std::min(vals.size(), n);
  for (size_t j = 0; j < n; ++j) {
    const int32_t id = ids[j];
    // Leaving in the middle of the sum is harmless because out is not written until the loop is
    // done.
    if (!in_block(id, F)) return false;
    const int64_t row = id * Kp;
    // Unrolled whole, so that the accumulators stay in registers.
    if (Bern || j >= m) {
#pragma GCC unroll 2
      for (int v = 0; v < Vecs; ++v)
#pragma GCC unroll 8
        for (int k = 0; k < nv; ++k)
          acc[v][k] = _mm_add_ps(acc[v][k], _mm_loadu_ps(base[v] + row + 4 * k));
    } else {
      const __m128 x = _mm_set1_ps(vals[j]);
#pragma GCC unroll 2
      for (int v = 0; v < Vecs; ++v)
#pragma GCC unroll 8
        for (int k = 0; k < nv; ++k)
          acc[v][k] = _mm_add_ps(acc[v][k], _mm_mul_ps(_mm_loadu_ps(base[v] + row + 4 * k), x));
    }
  }
  // Whole vectors are stored, so out needs room for Kp floats, not K: 8 of them for 5 classes.
  for (int v = 0; v < Vecs; ++v)
    for (int k = 0; k < nv; ++k) _mm_storeu_ps(out[v] + 4 * k, acc[v][k]);
  return true;
}

template <bool Bern, int Vecs>
bool rows_sum_any(const float* const* base, int64_t Kp, int64_t F, IndexView ids, FloatView vals,
                  float* const* out) {
  // Kp is a multiple of 4, so the division is exact. 2 to 4 classes take the first case and 13 to
  // 16 the fourth; from 17 on, the count is read at run time.
  switch (Kp / 4) {
    case 1:
      return rows_sum<1, Bern, Vecs>(base, Kp, F, ids, vals, out);
    case 2:
      return rows_sum<2, Bern, Vecs>(base, Kp, F, ids, vals, out);
    case 3:
      return rows_sum<3, Bern, Vecs>(base, Kp, F, ids, vals, out);
    case 4:
      return rows_sum<4, Bern, Vecs>(base, Kp, F, ids, vals, out);
    default:
      return rows_sum<0, Bern, Vecs>(base, Kp, F, ids, vals, out);
  }
}

template <int Vecs>
bool sums(const Blocks& b, const float* const* base, const DataSet& d, int64_t i,
          float* const* out) {
  // The explicit layout has one weight per feature and a different list per class, so there is no
  // row of classes to add up.
  if (!b.implicit) return false;
  const IndexView ids = d.ids.get(i);
  const FloatView vals = Util::or_empty(d.values, i);
  return b.bern ? rows_sum_any<true, Vecs>(base, b.Kp, b.F, ids, vals, out)
                : rows_sum_any<false, Vecs>(base, b.Kp, b.F, ids, vals, out);
}

}  // namespace

// The members are initialised in their declaration order and Kp reads K, so K must stay declared
// before Kp. Rounding up works as (5 + 3) / 4 * 4 = 8 for 5 classes, while 4 classes stay at 4.
Blocks::Blocks(const DataSet& train, bool unit_bias_on)
    : K(std::max(2, train.num_classes)),
      // A set without any feature still has the bias slot of every class.
      F(std::max(1, train.num_features)),
      Kp((static_cast<int64_t>(K) + 3) / 4 * 4),
      implicit(train.implicit),
      bern(train.bernoulli),
      bias_slots(train.implicit && unit_bias_on),
      unit_bias(unit_bias_on) {}

Feats Blocks::feats(const DataSet& d, int64_t i, int c) const {
  auto lists = d.class_ids.get(i);
  // A class beyond the example's lists has no features, so its sum is 0 and moving it changes
  // nothing.
  if (static_cast<size_t>(c) >= lists.size()) return Feats{};
  return Feats{lists[c], Util::or_empty2(d.class_values, i, c), 0};
}

double Blocks::dot(std::span<const float> v, const DataSet& d, int64_t i, int c) const {
  if (!implicit) return Pa::dot(bern, v, feats(d, i, c));
  const IndexView ids = d.ids.get(i);
  const FloatView vals = bern ? FloatView{} : Util::or_empty(d.values, i);
  float s = 0.0f;
  for (size_t j = 0; j < ids.size(); ++j) {
    const int64_t k = stored_slot(*this, ids[j], c);
    // An id with no slot in any block adds nothing to the sum and does not stop it.
    if (k < 0) continue;
    const float w = v[k];
    s += j < vals.size() ? w * vals[j] : w;
  }
  return static_cast<double>(s);
}

bool Blocks::dot_all(std::span<const float> v, const DataSet& d, int64_t i, float* out) const {
  const float* base[1] = {v.data()};
  float* outs[1] = {out};
  return sums<1>(*this, base, d, i, outs);
}

bool Blocks::dot_all2(std::span<const float> v, std::span<const float> v2, const DataSet& d,
                      int64_t i, float* out, float* out2) const {
  // Both vectors must have the same stored layout, since one row offset is used to read the two of
  // them.
  const float* base[2] = {v.data(), v2.data()};
  float* outs[2] = {out, out2};
  return sums<2>(*this, base, d, i, outs);
}

void Blocks::add(std::span<float> v, const DataSet& d, int64_t i, int c, double s) const {
  if (!implicit) return Pa::add(bern, v, feats(d, i, c), s);
  // The step is narrowed once, before the loop, so that every product and sum below is float32
  // arithmetic.
  const float f = static_cast<float>(s);
  const IndexView ids = d.ids.get(i);
  const FloatView vals = bern ? FloatView{} : Util::or_empty(d.values, i);
  for (size_t j = 0; j < ids.size(); ++j) {
    const int64_t k = stored_slot(*this, ids[j], c);
    if (k < 0) continue;
    float& w = v[k];
    w = j < vals.size() ? (vals[j] * f) + w : w + f;
  }
}

bool Blocks::add_pair(std::span<float> v, std::span<float> v2, const DataSet& d, int64_t i, int a,
                      int b, double s, double s2) const {
  if (!implicit || a == b) return false;
  const IndexView ids = d.ids.get(i);
  // All ids are checked before the first write. A false return therefore leaves v and v2
  // untouched, and the caller can make the same moves one class at a time without applying any of
  // them twice.
  for (int32_t id : ids)
    if (!in_block(id, F)) return false;
  const FloatView vals = bern ? FloatView{} : Util::or_empty(d.values, i);
  // Each kernel narrows its own step.
  const float ta = static_cast<float>(s), tb = static_cast<float>(-s);
  const float ua = static_cast<float>(s2), ub = static_cast<float>(-s2);
  for (size_t j = 0; j < ids.size(); ++j) {
    const int64_t row = ids[j] * Kp;
    if (j < vals.size()) {
      const float x = vals[j];
      // Every statement reads its slot afresh, so an id that is listed twice moves its weights
      // twice, just as it counts twice in the sums.
      v[row + a] = (x * ta) + v[row + a];
      v[row + b] = (x * tb) + v[row + b];
      v2[row + a] = (x * ua) + v2[row + a];
      v2[row + b] = (x * ub) + v2[row + b];
    } else {
      v[row + a] = v[row + a] + ta;
      v[row + b] = v[row + b] + tb;
      v2[row + a] = v2[row + a] + ua;
      v2[row + b] = v2[row + b] + ub;
    }
  }
  return true;
}

void Blocks::averaged(std::span<const float> v, std::span<const float> u,
                      std::span<const double> counters, FloatVec& out) const {
  // The explicit layout has a single block shared by all classes, so out needs F entries there and
  // F * K in the implicit one.
  const int blocks = implicit ? K : 1;
  for (int c = 0; c < blocks; ++c) {
    const double div = counters[counters.size() == 1 ? 0 : c];
    for (int64_t f = 0; f < F; ++f) {
      const int64_t k = at(c, f);
      // The padding of the stored rows is left behind here: out is packed class after class. The
      // subtraction and division run in double and are narrowed once at the end.
      out[c * F + f] =
          static_cast<float>(static_cast<double>(v[k]) - static_cast<double>(u[k]) / div);
    }
  }
}

}  // namespace Pa
