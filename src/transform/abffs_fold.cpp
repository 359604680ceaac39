// What-if likelihoods of all candidates at once, for the score passes after
// the first.
#include <algorithm>
#include <cstring>

#include "transform/abffs.hpp"
#include "util/util_parallel.hpp"

namespace Abffs {

namespace {

// Vector types of the compiler: one IEEE operation per lane, nothing fused
// (-ffp-contract=off). Where the processor has AVX2 a second copy of the fold
// uses it; every lane computes what the scalar step would.
typedef double v4d __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VOREL_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VOREL_WIDE_CLONES
#endif

struct ChunkIn {
  const int64_t* rows;  // the current members' rows, in error-set order
  int64_t M;
  int64_t R;
  const int64_t* seg;  // (class, first, end) triples
  int64_t nseg;
  const double* add;
  const double* norm;
  const int64_t* off;  // this chunk's row offsets
  const int32_t* sp_pos;
  const double* sp_add;
  const double* sp_norm;
};

// Folds one chunk's positions over every member. An entry's own step starts
// from the value before the example, so it is taken aside and written back
// after the common steps.
VOREL_WIDE_CLONES void fold_chunk(const ChunkIn& in, double* ll, double* held) {
  for (int64_t j = 0; j < in.M; ++j) {
    const int64_t r = in.rows[j];
    const int64_t e0 = in.off[r], e1 = in.off[r + 1];
    for (int64_t e = e0; e < e1; ++e)
      held[e - e0] = (in.sp_add[e] + ll[in.sp_pos[e]]) - in.sp_norm[e];
    for (int64_t t = 0; t < in.nseg; ++t) {
      const int64_t c = in.seg[3 * t], a = in.seg[3 * t + 1], b = in.seg[3 * t + 2];
      const double s = in.add[c * in.R + r], z = in.norm[c * in.R + r];
      const v4d vs = {s, s, s, s}, vz = {z, z, z, z};
      int64_t p = a;
      for (; p + 4 <= b; p += 4) {
        v4d x;
        std::memcpy(&x, ll + p, sizeof x);
        x = (vs + x) - vz;
        std::memcpy(ll + p, &x, sizeof x);
      }
      for (; p < b; ++p) ll[p] = (s + ll[p]) - z;
    }
    for (int64_t e = e0; e < e1; ++e) ll[in.sp_pos[e]] = held[e - e0];
  }
}

}  // namespace

WhatIfFold::WhatIfFold(const Frozen& m, const ErrorSet& errors, std::span<const Candidate> cands)
    : m_(m), K_(m.scores->width()), R_(static_cast<int64_t>(errors.size())) {
  const int64_t P = static_cast<int64_t>(cands.size());
  std::vector<int64_t> cls_start(static_cast<size_t>(K_) + 1, 0);
  for (const Candidate& c : cands) {
    if (c.y < 0 || c.y >= K_) throw vorel::InvalidArgument("index out of bounds");
    ++cls_start[static_cast<size_t>(c.y) + 1];
  }
  for (int c = 0; c < K_; ++c) cls_start[c + 1] += cls_start[c];
  pos_.resize(cands.size());
  cls_.resize(cands.size());
  wv_.resize(cands.size());
  std::vector<int32_t> feature_of(cands.size());
  std::vector<int64_t> fill(cls_start.begin(), cls_start.end() - 1);
  for (int64_t k = 0; k < P; ++k) {
    const int64_t p = fill[cands[k].y]++;
    pos_[k] = static_cast<int32_t>(p);
    cls_[p] = cands[k].y;
    wv_[p] = cands[k].wv;
    feature_of[p] = cands[k].g;
  }

  // A few chunks per thread even out a busy machine; below a few hundred
  // positions a chunk's bookkeeping outweighs its folding.
  const int64_t per = 4 * std::max(1, Util::num_threads());
  chunk_ = std::max<int64_t>(256, (P + per - 1) / per);
  const int64_t Q = P > 0 ? (P + chunk_ - 1) / chunk_ : 0;
  seg_start_.push_back(0);
  for (int64_t q = 0; q < Q; ++q) {
    const int64_t lo = q * chunk_, hi = std::min(P, lo + chunk_);
    for (int c = 0; c < K_; ++c) {
      const int64_t a = std::max(lo, cls_start[c]), b = std::min(hi, cls_start[c + 1]);
      if (a < b) segs_.insert(segs_.end(), {c, a, b});
    }
    seg_start_.push_back(static_cast<int64_t>(segs_.size() / 3));
  }

  const auto members = errors.members();
  example_of_.assign(members.begin(), members.end());
  row_of_.assign(static_cast<size_t>(m.scores->length()), -1);
  for (int64_t r = 0; r < R_; ++r) row_of_[static_cast<size_t>(members[r])] = r;
  // Entries counted per (chunk, row), then placed; positions are visited in
  // order, so each row's come out ascending.
  sp_off_.assign(static_cast<size_t>(Q * (R_ + 1) + 1), 0);
  const auto slot = [&](int64_t p, int64_t r) { return (p / chunk_) * (R_ + 1) + r; };
  for (int64_t p = 0; p < P; ++p)
    for (int32_t j : m.examples->of(feature_of[p]))
      if (errors.contains(j)) ++sp_off_[static_cast<size_t>(slot(p, row_of_[j]) + 1)];
  for (size_t s = 1; s < sp_off_.size(); ++s) sp_off_[s] += sp_off_[s - 1];
  sp_pos_.resize(static_cast<size_t>(sp_off_.back()));
  std::vector<int64_t> at(sp_off_.begin(), sp_off_.end() - 1);
  for (int64_t p = 0; p < P; ++p)
    for (int32_t j : m.examples->of(feature_of[p]))
      if (errors.contains(j))
        sp_pos_[static_cast<size_t>(at[static_cast<size_t>(slot(p, row_of_[j]))]++)] =
            static_cast<int32_t>(p);
  sp_add_.resize(sp_pos_.size());
  sp_norm_.resize(sp_pos_.size());
  add_.resize(static_cast<size_t>(K_ * R_));
  norm_.resize(static_cast<size_t>(K_ * R_));
  seen_.resize(static_cast<size_t>((K_ + 1) * R_));
  taken_.assign(static_cast<size_t>(R_), 0);
  ll_.resize(cands.size());
}

// Row r's steps as compute_likelihood takes them: the raised score when the
// true class is the candidate's, and the normaliser after the rise.
void WhatIfFold::prepare(int64_t r) {
  const int64_t i = example_of_[static_cast<size_t>(r)];
  const auto s = (*m_.scores)[i];
  const int32_t l = m_.labels[i];
  const double Z = m_.log_norms[i];
  for (int c = 0; c < K_; ++c) {
    add_[c * R_ + r] = l == c ? s[c] + 0.0 : s[l];
    norm_[c * R_ + r] = changed_norm(Z, s[c], 0.0);
  }
  const int64_t Q = static_cast<int64_t>(seg_start_.size()) - 1;
  for (int64_t q = 0; q < Q; ++q) {
    const int64_t* off = &sp_off_[static_cast<size_t>(q * (R_ + 1) + r)];
    for (int64_t e = off[0]; e < off[1]; ++e) {
      const int32_t p = sp_pos_[e];
      const int32_t y = cls_[p];
      const double wv = wv_[p];
      sp_add_[e] = l == y ? s[y] + wv : s[l];
      sp_norm_[e] = changed_norm(Z, s[y], wv);
    }
  }
  double* seen = &seen_[static_cast<size_t>(r * (K_ + 1))];
  std::copy(s.begin(), s.end(), seen);
  seen[K_] = Z;
  taken_[r] = 1;
}

void WhatIfFold::fold(const ErrorSet& errors, double log_prior) {
  const auto members = errors.members();
  const int64_t M = static_cast<int64_t>(members.size());
  rows_.resize(static_cast<size_t>(M));
  stale_.clear();
  for (int64_t j = 0; j < M; ++j) {
    const int64_t r = row_of_[static_cast<size_t>(members[j])];
    if (r < 0) throw vorel::InvalidArgument("WhatIfFold.fold");
    rows_[j] = r;
    const auto s = (*m_.scores)[members[j]];
    const double* seen = &seen_[static_cast<size_t>(r * (K_ + 1))];
    const bool same = taken_[r] && std::memcmp(seen, s.data(), sizeof(double) * K_) == 0 &&
                      std::memcmp(seen + K_, &m_.log_norms[members[j]], sizeof(double)) == 0;
    if (!same) stale_.push_back(r);
  }
  Util::parallel_ranges(static_cast<int64_t>(stale_.size()), 64, [&](int64_t lo, int64_t hi) {
    for (int64_t t = lo; t < hi; ++t) prepare(stale_[t]);
  });

  for (size_t p = 0; p < ll_.size(); ++p) ll_[p] = log_prior - (m_.lambda / 2) * wv_[p] * wv_[p];
  const int64_t Q = static_cast<int64_t>(seg_start_.size()) - 1;
  Util::parallel_ranges(Q, 1, [&](int64_t lo, int64_t hi) {
    std::vector<double> held(static_cast<size_t>(chunk_));
    for (int64_t q = lo; q < hi; ++q) {
      const ChunkIn in{rows_.data(),
                       M,
                       R_,
                       segs_.data() + 3 * seg_start_[q],
                       seg_start_[q + 1] - seg_start_[q],
                       add_.data(),
                       norm_.data(),
                       &sp_off_[static_cast<size_t>(q * (R_ + 1))],
                       sp_pos_.data(),
                       sp_add_.data(),
                       sp_norm_.data()};
      fold_chunk(in, ll_.data(), held.data());
    }
  });
}

}  // namespace Abffs
