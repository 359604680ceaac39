// Separator splitting, the label parsers, named classes and the data-set
// accessors.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cmath>
#include <limits>

#include "data/data.hpp"
#include "util/util_core.hpp"
#include "util/util_numeric.hpp"
#include "util/util_parse.hpp"

namespace Data {

namespace {

// The highest class number seen, not a count, so it is 0 both before any label and when just class
// 0 has come up. Numeric, named and cost labels all raise it. The two maps mirror each other and
// must change together. The source label is an owned string because the tokens it comes from are
// views.
struct NamedClasses {
  int32_t max_class_id = 0;
  std::unordered_map<std::string, int32_t> class_of_name;
  std::unordered_map<int32_t, std::string> name_of_class;
  std::string source_label;
  int64_t source_line = 0;
};

// Built on first use, so it is ready whichever caller comes first.
NamedClasses& named() {
  static NamedClasses n;
  return n;
}

// A number that parses may still be infinite or NaN; the callers test for that themselves.
double label_float(int64_t line, std::string_view tok, const char* ending) {
  auto d = Util::parse_float(tok);
  if (!d) vorel::fail(Util::parse_failure("float_of_string", line, tok, ending));
  return *d;
}

}  // namespace

void init() { named(); }

// The pieces are views into `t`, so its buffer must outlive them. " ab  c" gives "ab" and "c".
void split_blank(std::string_view t, std::vector<std::string_view>& out) {
  out.clear();
  const char* b = t.data();
  const size_t n = t.size();
  size_t i = 0, start = 0;
  bool in_token = false;
#ifdef __SSE2__
  // Sixteen bytes at a time: the token edges of a block are the changes in
  // its mask of blanks, visited in order, with no branch per byte.
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  // The bound keeps each 16-byte load inside the text; the plain loop below takes the up to 15
  // bytes left.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const unsigned blank = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab))));
    // Bit k of `word` says that byte k belongs to a token, and `before` says the same of the byte
    // ahead of it, with in_token standing in for the last block's final byte. They differ just
    // where a token starts or has ended: "ab c" followed by blanks has edges at 0, 2, 3 and 4,
    // which gives the pieces 0-2 and 3-4.
    const unsigned word = ~blank & 0xffffu;
    const unsigned before = ((word << 1) | (in_token ? 1u : 0u)) & 0xffffu;
    for (unsigned edges = word ^ before; edges != 0; edges &= edges - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(edges));
      if (!in_token)
        start = at;
      else
        out.emplace_back(b + start, at - start);
      // Starts and ends alternate, so one flag tells them apart. It also carries a token over into
      // the next block, where `start` still holds because it counts from the start of the text.
      in_token = !in_token;
    }
  }
#endif
  for (; i < n; ++i) {
    const bool blank = b[i] == ' ' || b[i] == '\t';
    if (blank == in_token) {
      if (in_token)
        out.emplace_back(b + start, i - start);
      else
        start = i;
      in_token = !in_token;
    }
  }
  // A token that runs to the end of the text has no blank after it to close it.
  if (in_token) out.emplace_back(b + start, n - start);
}

// One leading separator and an empty last piece are dropped, but empty pieces in between are kept:
// ",a,,b," gives "a", "" and "b".
void split_char(std::string_view t, char sep, std::vector<std::string_view>& out) {
  out.clear();
  if (t.empty()) return;
  size_t i = 0;
  if (t[0] == sep) i = 1;  // a match at the very start is skipped
  size_t s = i;
  for (; i < t.size(); ++i) {
    if (t[i] == sep) {
      out.push_back(t.substr(s, i - s));
      s = i + 1;
    }
  }
  if (s < t.size()) out.push_back(t.substr(s));
}

// A "#" separates only with a blank on both sides, so "a #b" stays whole. A match uses up its
// blanks, so in "a # # b" the second mark has none left before it and the pieces are "a" and "#
// b".
void split_class_sep(std::string_view t, std::vector<std::string_view>& out) {
  out.clear();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t n = t.size();
  size_t piece = 0;  // start of the current piece
  size_t i = 0;
  bool first = true;
  while (i < n) {
    // A match: blanks, "#", blanks, found leftmost and longest.
    if (blank(t[i])) {
      size_t j = i;
      while (j < n && blank(t[j])) ++j;
      if (j < n && t[j] == '#' && j + 1 < n && blank(t[j + 1])) {
        size_t k = j + 1;
        while (k < n && blank(t[k])) ++k;
        // A separator at the very start of the text adds no empty piece.
        if (!(first && i == 0)) out.push_back(t.substr(piece, i - piece));
        first = false;
        piece = k;
        i = k;
        continue;
      }
      // No separator here, so the whole run of blanks is stepped over at once and stays in the
      // piece.
      i = j;
      continue;
    }
    first = false;
    ++i;
  }
  if (piece < n) out.push_back(t.substr(piece));
}

std::string_view strip_trailing_hashes(std::string_view l) {
  // The first match of "[ \t]*#*[ \t]*$": the earliest start from which the
  // rest is blanks, then "#" marks, then blanks.
  size_t e = l.size();
  while (e > 0 && (l[e - 1] == ' ' || l[e - 1] == '\t')) --e;
  while (e > 0 && l[e - 1] == '#') --e;
  while (e > 0 && (l[e - 1] == ' ' || l[e - 1] == '\t')) --e;
  // Only one run of marks goes: "1 2 # ## " becomes "1 2 #". A line of blanks and one such run
  // becomes empty.
  return l.substr(0, e);
}

bool is_ood(std::string_view line) { return line.find("$$$OUTOFDOMAIN") != std::string_view::npos; }

int32_t& max_class_id() { return named().max_class_id; }
std::unordered_map<std::string, int32_t>& class_of_name() { return named().class_of_name; }
std::unordered_map<int32_t, std::string>& name_of_class() { return named().name_of_class; }
// Assigns over the single object, so references handed out earlier stay valid and see the emptied
// tables.
void reset_named_classes() { named() = NamedClasses(); }

void note_class_source(std::string_view label, int64_t line) {
  named().source_label.assign(label);
  named().source_line = line;
}

// `bytes` is a double, so a huge product of classes and features does not wrap around before the
// comparison.
void check_class_tables(int64_t classes, double bytes) {
  const double phys = Util::physical_memory();
  if (bytes <= phys) return;
  const NamedClasses& n = named();
  auto mb = [](double b) {
    return std::to_string(static_cast<long long>(std::ceil(b / 1048576.0)));
  };
  vorel::fail(std::to_string(classes) + " classes (from the label " + n.source_label + " on line " +
              std::to_string(n.source_line) + ") need " + mb(bytes) +
              " MB of per-class tables, more than the " + mb(phys) + " MB of physical memory");
}

int32_t read_binary_class(int64_t line, std::string_view tok) {
  double d = label_float(line, tok, "\" as a float for binary class number");
  // This has to come before the threshold: NaN < 0.5 is false and would turn into class 1.
  if (!std::isfinite(d)) Util::fail_not_finite("binary class number", tok, line);
  // Both the 0/1 and the -1/1 conventions work: -1 and 0 give 0, while 0.5 and 1 give 1.
  return d < 0.5 ? 0 : 1;
}

double read_binomial_class(int64_t line, std::string_view tok) {
  double d = label_float(line, tok, "\" as a float for binomial class value");
  if (!std::isfinite(d)) Util::fail_not_finite("binomial class value", tok, line);
  // Values are clamped to [0, 1], so -0.2 becomes 0 and 1.7 becomes 1. NaN would slip through both
  // tests, hence the check above.
  if (d < 0.0) return 0.0;
  if (d > 1.0) return 1.0;
  return d;
}

Label read_multiclass(bool nc, int64_t line, std::string_view tok) {
  NamedClasses& n = named();
  if (!nc) {
    auto v = Util::parse_int(tok);
    if (!v)
      vorel::fail(
          Util::parse_failure("int_of_string", line, tok, "\" as an int for multiclass class"));
    // Negative numbers all fall into class 0.
    int64_t c = *v < 0 ? 0 : *v;
    // The limit keeps c + 1, the number of classes that c implies, within an int32_t.
    if (c > std::numeric_limits<int32_t>::max() - 1)
      vorel::fail("class number " + std::string(tok) + " on line " + std::to_string(line) +
                  " is too large");
    if (c > n.max_class_id) {
      n.max_class_id = static_cast<int32_t>(c);
      note_class_source(tok, line);
    }
    return Label::Class(static_cast<int32_t>(c));
  }
  std::string name(tok);
  auto it = n.class_of_name.find(name);
  if (it != n.class_of_name.end()) return Label::Class(it->second);
  // The size before insertion is the next free number, so names are numbered in order of first
  // appearance: "yes", "no", "yes" gives 0, 1, 0.
  int32_t c = static_cast<int32_t>(n.class_of_name.size());
  n.class_of_name.emplace(name, c);
  n.name_of_class[c] = name;
  if (c > n.max_class_id) {
    n.max_class_id = c;
    note_class_source(tok, line);
  }
  return Label::Class(c);
}

Label read_multilabel(int64_t line, std::string_view tok) {
  // Both buffers keep their capacity from one label to the next. The next call overwrites them, so
  // the label returned must not point into them.
  thread_local std::vector<std::string_view> pieces;
  thread_local std::vector<double> costs;
  split_char(tok, ':', pieces);
  costs.clear();
  for (auto p : pieces) {
    if (p == "x") {
      costs.push_back(std::numeric_limits<double>::infinity());
      continue;
    }
    auto d = Util::parse_float(p);
    if (!d)
      vorel::fail(Util::parse_failure("float_of_string", line, tok, "\" as multilabel array"));
    costs.push_back(*d);
  }
  // Position is the class number: "0:x:2.5" has costs 0, +inf and 2.5, so m is 2. With no pieces m
  // is -1 and raises nothing.
  int32_t m = static_cast<int32_t>(costs.size()) - 1;
  if (m > named().max_class_id) {
    named().max_class_id = m;
    note_class_source(tok, line);
  }
  auto store = Util::alloc_array<double>(costs.size());
  std::copy(costs.begin(), costs.end(), store.begin());
  return Label::Costs(store);
}

int32_t lab(const Label& l) {
  if (l.is_costs) vorel::fail("lab ML");
  return l.cls;
}

int32_t multilabel2class(const Label& l) {
  if (!l.is_costs) return l.cls;
  // The strict comparison keeps the first of equal costs: +inf, 1, 1 gives class 1. An empty cost
  // list gives 0.
  int32_t best = 0;
  for (size_t i = 1; i < l.costs.size(); ++i)
    if (l.costs[i] < l.costs[best]) best = static_cast<int32_t>(i);
  return best;
}

int64_t dat_N(const DataSet& d) { return d.implicit ? d.ids.length() : d.class_ids.length(); }

int64_t dat_F(const DataSet& d) {
  // Widened to 64 bits before the product. With 10 features, an implicit set has length 20 for one
  // class and 30 for three; an explicit one has 10 for any number of classes.
  int64_t f = d.num_features;
  return d.implicit ? std::max<int64_t>(2, d.num_classes) * f : f;
}

// Takes the sets by value because their arrays are moved out. The flags come from the first set,
// while the class and feature counts are the largest found in any of them.
DataSet concat_datav(std::vector<DataSet> sets) {
  if (sets.empty()) throw vorel::InvalidArgument("Data.concat_datav");
  if (sets.size() == 1) return std::move(sets[0]);
  DataSet r;
  r.bernoulli = sets[0].bernoulli;
  r.implicit = sets[0].implicit;
  r.sampled = sets[0].sampled;
  r.num_classes = sets[0].num_classes;
  r.num_features = sets[0].num_features;
  std::vector<Arry<int32_t>> task;
  std::vector<std::span<const float>> weight;
  std::vector<Arry<IndexView>> ids;
  std::vector<Arry<std::span<IndexView>>> cids;
  std::vector<Arry<FloatView>> vals;
  std::vector<Arry<std::span<FloatView>>> cvals;
  for (auto& s : sets) {
    r.num_classes = std::max(r.num_classes, s.num_classes);
    r.num_features = std::max(r.num_features, s.num_features);
    task.push_back(std::move(s.task));
    // Only a view, unlike the arrays moved around it: the weights stay in `sets`, which must live
    // until concat_ba has joined them.
    weight.push_back(s.weight);
    ids.push_back(std::move(s.ids));
    cids.push_back(std::move(s.class_ids));
    vals.push_back(std::move(s.values));
    cvals.push_back(std::move(s.class_values));
  }
  r.weight = Util::concat_ba(weight);
  r.task = Arry<int32_t>::concat(std::move(task));
  r.ids = Arry<IndexView>::concat(std::move(ids));
  r.class_ids = Arry<std::span<IndexView>>::concat(std::move(cids));
  r.values = Arry<FloatView>::concat(std::move(vals));
  r.class_values = Arry<std::span<FloatView>>::concat(std::move(cvals));
  return r;
}

}  // namespace Data
