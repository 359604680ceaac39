// The kernel-map section of a model file: written after the map is built,
// read back before prediction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "transform/kernelmap.hpp"
#include "transform/kernelmap_mapped.hpp"
#include "util/util_parse.hpp"
#include "util/util_vocab.hpp"

namespace Kernelmap {

namespace {

// Writes a kernel map as text and reads it back as the pair list plus two small data sets that
// hold just the pivots. printmap renumbers the pivots from training-set indices to 0, 1, 2 and so
// on, then writes a header with the kernel and the pairs, followed by two lines per pivot:
// coordinates, then features. readkernelmap gets the header already read, checks it, and pulls the
// pivot lines from the channel in that same order, so the two must change together. Features are
// written by vocabulary string, not by id.
template <class... A>
void appendf(std::string& out, const char* fmt, A... a) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, fmt, a...);
  // snprintf returns the length it wanted, which can exceed the buffer; the clamp keeps the append
  // to the 63 characters really written.
  out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

}  // namespace

std::string printmap(const KernelMap& map, const DataSet& train, const DataSet& mapped_train) {
  // Pivot numbers by first appearance, p before q.
  std::unordered_map<int64_t, int64_t> number;
  std::vector<int64_t> pivots;
  auto num = [&](int64_t x) {
    // emplace leaves a known pivot's number alone and ignores the new one. Pairs (7, 3) and (3, 9)
    // number 7, 3, 9 as 0, 1, 2 and become (0, 1) and (1, 2).
    auto [it, fresh] = number.emplace(x, static_cast<int64_t>(pivots.size()));
    if (fresh) pivots.push_back(x);
    return it->second;
  };
  std::vector<std::pair<int64_t, int64_t>> nums;
  for (const PivotPair& pp : map.pairs) {
    // Numbered in its own statement because the evaluation order of function arguments is
    // unspecified; inside one call, q could be numbered before p.
    const int64_t a = num(pp.p);
    nums.emplace_back(a, num(pp.q));
  }
  const size_t d = map.pairs.size();
  std::string out;
  appendf(out, "***KERNELMAP*** %d %d %d ", static_cast<int>(d), train.num_features,
          static_cast<int>(pivots.size()));
  switch (map.kernel.kind) {
    case Kernel::Linear:
      // Linear has no parameter, so its triples start one token earlier than those of the other
      // kinds.
      out += "Linear";
      break;
    case Kernel::Poly:
      appendf(out, "Poly %g", map.kernel.param);
      break;
    case Kernel::Rbf:
      appendf(out, "RBF %g", map.kernel.param);
      break;
  }
  for (size_t t = 0; t < d; ++t)
    appendf(out, " %d %d %g", static_cast<int>(nums[t].first), static_cast<int>(nums[t].second),
            map.pairs[t].dist);
  out += '\n';
  for (int64_t x : pivots) {
    FloatView z = mapped_train.values.get(x);
    for (size_t t = 0; t < d; ++t) appendf(out, t == 0 ? "%g" : " %g", static_cast<double>(z[t]));
    out += '\n';
    IndexView ids = train.ids.get(x);
    FloatView v = or_empty(train.values, x);
    for (size_t i = 0; i < ids.size(); ++i) {
      // An id without a stored value is written as 1, so such an example is read back with
      // explicit values.
      const double value = i < v.size() ? static_cast<double>(v[i]) : 1.0;
      if (i > 0) out += ' ';
      out += Util::get_vocab_str(ids[i]);  // whole, past any NUL byte
      appendf(out, " %g", value);
    }
    out += '\n';
  }
  return out;
}

namespace {

[[noreturn]] void invalid(std::string_view line) {
  vorel::fail("invalid kernelmap line: " + std::string(line));
}

// The upper bound lets the reader cast d to int when it asks for the dimension ids.
int64_t count_of(std::string_view tok, std::string_view line) {
  const int64_t v = Util::int_of_string(tok);
  if (v < 0 || v > INT32_MAX)
    vorel::fail("kernelmap line has a count out of range: " + std::string(line));
  return v;
}

// The number of examples comes from ids alone, so vals must have an entry for each of them.
DataSet pivot_set(int64_t num_features, std::vector<IndexView>& ids, std::vector<FloatView>& vals) {
  DataSet s;
  s.bernoulli = false;
  s.implicit = true;
  s.sampled = false;
  s.num_classes = 1;
  s.num_features = static_cast<int>(num_features);
  const int64_t m = static_cast<int64_t>(ids.size());
  s.ids = Arry<IndexView>::init(m, [&](int64_t u) { return ids[u]; });
  s.values = Arry<FloatView>::init(m, [&](int64_t u) { return vals[u]; });
  return s;
}

}  // namespace

LoadedKernelMap readkernelmap(Util::InChannel& ch, std::string_view line_in) {
  const std::string line(line_in);  // the channel reuses its buffer
  std::vector<std::string_view> tok;
  Data::split_blank(line, tok);
  if (tok.size() < 5) invalid(line);
  Kernel kernel;
  // Index of the first triple's first token: 5 after a bare kind, 6 when a parameter follows it.
  size_t next = 5;
  if (tok[4] == "Linear") {
    kernel.kind = Kernel::Linear;
  } else if (tok[4] == "Poly" || tok[4] == "RBF") {
    if (tok.size() < 6) invalid(line);
    kernel.kind = tok[4] == "Poly" ? Kernel::Poly : Kernel::Rbf;
    next = 6;
  } else {
    invalid(line);
  }
  const int64_t d = count_of(tok[1], line);
  const int64_t nf = Util::int_of_string(tok[2]);
  const int64_t m = count_of(tok[3], line);
  // Lines are numbered from the section's header, line 1.
  auto finite = [](const char* what, std::string_view t, double v, int64_t at) {
    if (!std::isfinite(v)) Util::fail_not_finite(what, t, at);
    return v;
  };
  auto finite_float = [](const char* what, std::string_view t, int64_t at) {
    const double v = Util::float_of_string(t);
    const float f = static_cast<float>(v);
    // Tested after narrowing, since 1e300 is finite as a double but not as a float; the last
    // argument tells that case apart.
    if (!std::isfinite(f)) Util::fail_not_finite(what, t, at, std::isfinite(v));
    return f;
  };
  if (next == 6)
    kernel.param = finite("kernelmap parameter", tok[5], Util::float_of_string(tok[5]), 1);

  // Dimensions without a triple keep (0, 0, -1.0); nothing is sized by d or
  // m before the lines that need them have been read.
  const size_t triples = (tok.size() - next) / 3;
  // More triples than dimensions is an error; fewer is accepted, and the resize at the end fills
  // the rest.
  if (static_cast<int64_t>(triples) > d)
    vorel::fail("kernelmap line has " + std::to_string(triples) + " pivot pairs for " +
                std::to_string(d) + " dimensions: " + line);
  std::vector<PivotPair> pairs;
  for (size_t i = 0; i < triples; ++i) {
    const size_t b = next + 3 * i;
    PivotPair pp{Util::int_of_string(tok[b]), Util::int_of_string(tok[b + 1]),
                 finite("kernelmap distance", tok[b + 2], Util::float_of_string(tok[b + 2]), 1)};
    pairs.push_back(pp);
  }
  auto check_pivot = [&](int64_t u) {
    if (u < 0 || u >= m)
      vorel::fail("kernelmap pivot number " + std::to_string(u) + " is not among the section's " +
                  std::to_string(m) + " pivots");
  };
  for (const PivotPair& pp : pairs) {
    check_pivot(pp.p);
    check_pivot(pp.q);
  }
  // The filled-in pairs name pivot 0, so the section must then have at least one pivot: d = 3 with
  // two triples and m = 0 fails here.
  if (static_cast<int64_t>(triples) < d) check_pivot(0);

  std::vector<IndexView> pids, zids;
  std::vector<FloatView> pvals, zvals;
  std::vector<float> nums;
  std::vector<int32_t> fids;
  std::vector<float> fvals;
  std::string_view l;
  IndexView dims;
  for (int64_t u = 0; u < m; ++u) {
    if (!ch.read_line(l)) vorel::fail("not enough lines in kernelmap");
    Data::split_blank(l, tok);
    nums.clear();
    for (std::string_view t : tok)
      nums.push_back(finite_float("kernelmap coordinate", t, 2 + 2 * u));
    if (static_cast<int64_t>(nums.size()) < d)
      vorel::fail("kernelmap pivot " + std::to_string(u) + " has " + std::to_string(nums.size()) +
                  " coordinates for " + std::to_string(d) + " dimensions");
    // Made only after a line with at least d coordinates has been read, so an inflated d in the
    // header fails before anything is built from it.
    if (u == 0) dims = mapped::dims(static_cast<int>(d));
    zids.push_back(dims);
    zvals.push_back(Util::store_values(nums));

    // Overwrites l, so the coordinates must already be parsed and stored.
    if (!ch.read_line(l)) vorel::fail("not enough lines in kernelmap");
    Data::split_blank(l, tok);
    fids.clear();
    fvals.clear();
    // Tokens go in pairs of string and value, kept in file order; a blank line gives a pivot
    // without features.
    for (size_t i = 0; i + 1 < tok.size(); i += 2) {
      fids.push_back(Util::get_vocab(tok[i]));
      fvals.push_back(finite_float("kernelmap feature value", tok[i + 1], 3 + 2 * u));
    }
    pids.push_back(Util::store_ids(fids));
    pvals.push_back(Util::store_values(fvals));
  }

  LoadedKernelMap km;
  km.map.kernel = kernel;
  km.map.pairs = std::move(pairs);
  // Can only grow the list, as more than d triples were refused above.
  km.map.pairs.resize(static_cast<size_t>(d));
  // The clamp keeps the sum within int: nf = 10 gives 11, any negative nf gives 0, and a huge one
  // gives INT32_MAX.
  km.pivots = pivot_set(std::clamp<int64_t>(nf, -1, INT32_MAX - 1) + 1, pids, pvals);
  // Mapped ids run from 1 to d, so d + 1 is the first bound above them all.
  km.mapped_pivots = pivot_set(d + 1, zids, zvals);
  return km;
}

}  // namespace Kernelmap
