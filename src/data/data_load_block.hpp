// Internal to the loaders: a block of whole lines cut into ranges that are
// read on the threads. What one range finds depends on nothing before it but
// the section it starts in, so each range records both readings (in the train
// part, and after it) and the caller joins the ranges in line order.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "data/data.hpp"
#include "data/data_load_line.hpp"
#include "util/util_parallel.hpp"
#include "util/util_vocab.hpp"

namespace Data::blocks {

enum Sec { TRAIN = 0, DEV = 1, TEST = 2 };
enum class Kind : uint8_t { Skip, Dev, Test, Data };

struct Filter {
  bool no_id = false;
  bool no_ood = false;
  // Whether a train line is dropped by the domain switches.
  bool drops(std::string_view line) const {
    if (!no_id && !no_ood) return false;
    if (no_id && no_ood) return true;
    return is_ood(line) ? no_ood : no_id;
  }
};

// The explicit layout classifies a line after its trailing "#" marks are gone.
template <bool Explicit>
Kind classify(std::string_view& line, int sec, const Filter& f) {
  if constexpr (Explicit) line = strip_trailing_hashes(line);
  if (line.empty()) return Kind::Skip;
  if (line == "DEV") return Kind::Dev;
  if (line == "TEST") return Kind::Test;
  if (sec == TRAIN && f.drops(line)) return Kind::Skip;
  if (line[0] == '#') return Kind::Skip;
  return Kind::Data;
}

// f(line) for every line of a text of whole lines, without its newline.
template <class F>
void for_lines(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* const e = p + text.size();
  while (p < e) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    f(std::string_view(p, static_cast<size_t>(nl - p)));
    p = nl + 1;
  }
}

// Cuts a text of whole lines into ranges of whole lines of about `bytes`
// each (a longer line is a range of its own).
inline void cut_ranges(std::string_view text, size_t bytes, std::vector<std::string_view>& out) {
  out.clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.size();
    if (text.size() - at > bytes) {
      const void* nl =
          std::memchr(text.data() + at + bytes - 1, '\n', text.size() - (at + bytes - 1));
      end = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    }
    out.push_back(text.substr(at, end - at));
    at = end;
  }
}

// The counting pass over one range.
struct RangeCount {
  int64_t head_train = 0;  // data lines before the range's first section line, in the train part
  int64_t head_other = 0;  // the same lines after the train part
  bool marked = false;     // the range has a section line
  int last = TRAIN;        // the section its last section line opens
  std::array<int64_t, 3> after{0, 0, 0};  // data lines after its first section line

  template <bool Explicit>
  void count(std::string_view range, const Filter& f) {
    *this = RangeCount();
    for_lines(range, [&](std::string_view line) {
      if (!marked) {
        std::string_view l = line;
        const Kind train = classify<Explicit>(l, TRAIN, f);
        l = line;
        const Kind other = train == Kind::Skip ? classify<Explicit>(l, DEV, f) : train;
        if (train == Kind::Dev || train == Kind::Test) {
          marked = true;
          last = train == Kind::Dev ? DEV : TEST;
          return;
        }
        head_train += train == Kind::Data;
        head_other += other == Kind::Data;
        return;
      }
      switch (classify<Explicit>(line, last, f)) {
        case Kind::Skip:
          break;
        case Kind::Dev:
          last = DEV;
          break;
        case Kind::Test:
          last = TEST;
          break;
        case Kind::Data:
          ++after[last];
          break;
      }
    });
  }

  // Adds the range to the section counts; sec: the section it starts in.
  void join(std::array<int64_t, 3>& n, int& sec) const {
    n[sec] += sec == TRAIN ? head_train : head_other;
    if (!marked) return;
    for (int k = 0; k < 3; ++k) n[k] += after[k];
    sec = last;
  }
};

// One line of a range in the reading pass of the implicit layout, as far as
// it can be read without the vocabulary growing: its features' ids are
// those of the names known when the block began, and 0 for the others,
// which the caller gives ids in line order.
struct LineRead {
  std::string_view line;
  std::string_view label;
  size_t first = 0, count = 0;        // its ids (and values) in the range's arrays
  size_t new_begin = 0, new_end = 0;  // its unknown names in the range's list
  // The failure its parse met, after `count` names; its message counts lines
  // from the range's start, so the caller parses the line again to fail.
  std::exception_ptr err;
  // Where the caller stores it.
  int32_t* dst_ids = nullptr;
  float* dst_vals = nullptr;
  int64_t at = 0;
  uint32_t lineno = 0;  // in its range, from 1: a range holds fewer lines than 2^32 bytes
  float w = 1.0f;
  int32_t task = 0;
  int32_t maxid = 0;
  Kind train = Kind::Skip, other = Kind::Skip;  // the line in the train part, and after it
  uint8_t sec = TRAIN;
  bool stored = false;
  // Explicit: its class groups' ends in the range's list.
  size_t groups_at = 0;
  uint32_t ngroups = 0;
};

// A name no id was known for, and the entry of its distinct names that it is.
struct NewName {
  size_t at;       // its slot in the range's ids
  uint32_t entry;  // in the range's distinct new names
};

// The range's distinct new names, so that the caller looks each up once.
class NewNames {
 public:
  void clear() {
    if (!names_.empty()) std::fill(slots_.begin(), slots_.end(), 0u);
    names_.clear();
    hashes_.clear();
    ids_.clear();
  }
  uint32_t entry(std::string_view name, uint64_t h) {
    if ((names_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(h >> 20) & mask;; i = (i + 1) & mask) {
      const uint32_t e = slots_[i];
      if (e == 0) {
        names_.push_back(name);
        hashes_.push_back(h);
        ids_.push_back(0);
        slots_[i] = static_cast<uint32_t>(names_.size());
        return slots_[i] - 1;
      }
      if (hashes_[e - 1] == h && names_[e - 1] == name) return e - 1;
    }
  }
  // Announces the entries' vocabulary slots, so that their lookups in line
  // order overlap their cache misses.
  void prefetch() const {
    for (uint64_t h : hashes_) Util::vocab_prefetch(h);
  }
  // The id of an entry, taken from the vocabulary at its first use.
  int32_t id(uint32_t e) {
    int32_t& id = ids_[e];
    if (id == 0) id = Util::get_vocab_hashed(names_[e], hashes_[e]);
    return id;
  }

 private:
  void grow() {
    std::vector<uint32_t> fresh(slots_.empty() ? 1024 : slots_.size() * 2, 0u);
    const size_t mask = fresh.size() - 1;
    for (uint32_t e = 0; e < names_.size(); ++e) {
      size_t i = static_cast<size_t>(hashes_[e] >> 20) & mask;
      while (fresh[i] != 0) i = (i + 1) & mask;
      fresh[i] = e + 1;
    }
    slots_.swap(fresh);
  }
  std::vector<uint32_t> slots_;
  std::vector<std::string_view> names_;
  std::vector<uint64_t> hashes_;
  std::vector<int32_t> ids_;
};

// The reading pass over one range. Explicit lines keep each class group's
// end in `groups`, from the line's groups_at on.
struct RangeRead {
  uint32_t total = 0;  // lines in the range
  std::vector<LineRead> lines;
  std::vector<int32_t> ids;
  std::vector<float> vals;
  std::vector<NewName> fresh;
  std::vector<size_t> groups;
  NewNames names;
  std::vector<std::string_view> toks, parts, group;
  std::vector<uint64_t> hashes;

  // Gives the i-th unknown name its id, in line order; returns the id.
  int32_t resolve(size_t i) {
    const int32_t id = names.id(fresh[i].entry);
    ids[fresh[i].at] = id;
    return id;
  }

  template <bool Explicit, bool Values>
  void read(std::string_view range, const Filter& f) {
    uint32_t lineno = 0;
    lines.clear();
    ids.clear();
    vals.clear();
    fresh.clear();
    groups.clear();
    names.clear();
    for_lines(range, [&](std::string_view line) {
      ++lineno;
      // The line as classified (the explicit layout drops trailing marks).
      std::string_view l = line;
      const Kind train = classify<Explicit>(l, TRAIN, f);
      Kind other = train;
      if (train == Kind::Skip) {
        l = line;
        other = classify<Explicit>(l, DEV, f);
      }
      if (train == Kind::Skip && other == Kind::Skip) return;
      LineRead& r = lines.emplace_back();
      r.lineno = lineno;
      r.line = l;
      r.train = train;
      r.other = other;
      if (other != Kind::Data) return;
      r.first = ids.size();
      r.new_begin = fresh.size();
      try {
        if constexpr (Explicit)
          parse_explicit<Values>(r);
        else
          parse_implicit<Values>(r);
      } catch (...) {
        r.err = std::current_exception();
        // A value that failed leaves its name's slot without one.
        if constexpr (Values) vals.resize(ids.size());
      }
      r.count = ids.size() - r.first;
      r.new_end = fresh.size();
    });
    total = lineno;
  }

 private:
  template <bool Values>
  void parse_implicit(LineRead& r) {
    using namespace lineparse;
    split_blank(r.line, toks);
    if (toks.empty()) fail_line("missing label on line ", r.lineno);
    r.label = toks[0];
    features<Values>(toks, read_directives(toks, r.lineno, r.w, r.task), r);
  }

  // The label is read by the caller, in line order; a failure here sends
  // the caller to the line-by-line parse, which meets the label first.
  template <bool Values>
  void parse_explicit(LineRead& r) {
    using namespace lineparse;
    split_class_sep(r.line, parts);
    if (parts.empty()) fail_line("missing label on line ", r.lineno);
    split_blank(parts[0], toks);
    if (toks.empty()) fail_line("missing label on line ", r.lineno);
    r.label = toks[0];
    read_directives(toks, r.lineno, r.w, r.task);
    r.groups_at = groups.size();
    r.ngroups = static_cast<uint32_t>(parts.size() - 1);
    for (size_t g = 1; g < parts.size(); ++g) {
      split_blank(parts[g], group);
      features<Values>(group, 0, r);
      groups.push_back(ids.size());
    }
  }

  // Each name is checked and looked up before its value is read, as the
  // line-by-line parse does.
  template <bool Values>
  void features(const std::vector<std::string_view>& t, size_t pos, LineRead& r) {
    using namespace lineparse;
    constexpr size_t step = Values ? 2 : 1;
    const size_t n = t.size();
    const size_t end = Values ? (n > pos ? n - (n - pos) % 2 : pos) : n;
    hashes.clear();
    for (size_t i = pos; i < end; i += step) {
      const uint64_t h = Util::vocab_hash(t[i]);
      Util::vocab_prefetch(h);
      hashes.push_back(h);
    }
    size_t k = 0;
    for (size_t i = pos; i < end; i += step, ++k) {
      check_name(t[i], r.lineno);
      const int32_t id = Util::find_vocab_hashed(t[i], hashes[k]);
      if (id == 0)
        fresh.push_back({ids.size(), names.entry(t[i], hashes[k])});
      else if (id > r.maxid)
        r.maxid = id;
      ids.push_back(id);
      if constexpr (Values)
        vals.push_back(Util::finite_float_err("feature value", r.lineno, t[i + 1]));
    }
  }
};

// Store areas that a block's lines are copied to, in order.
struct Span {
  char* b;
  char* e;
};

inline void add_span(std::vector<Span>& spans, const void* b, const void* e) {
  char* cb = static_cast<char*>(const_cast<void*>(b));
  char* ce = static_cast<char*>(const_cast<void*>(e));
  if (cb == ce) return;
  if (!spans.empty() && spans.back().e == cb)
    spans.back().e = ce;
  else
    spans.push_back({cb, ce});
}

// Faults in the fresh pages of the spans before the copy, each 2 MiB stretch
// on one thread: threads that fault pages of one stretch at once queue on its
// page-table lock. Writes only bytes of the spans, which nothing holds yet.
inline void prefault(const std::vector<Span>& spans, std::vector<Span>& pieces) {
  constexpr uintptr_t kStretch = uintptr_t{2} << 20, kPage = 4096;
  pieces.clear();
  for (const Span& s : spans)
    for (char* b = s.b; b < s.e;) {
      char* e = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(b) | (kStretch - 1)) + 1);
      if (e > s.e) e = s.e;
      pieces.push_back({b, e});
      b = e;
    }
  Util::parallel_tasks(static_cast<int64_t>(pieces.size()), [&](int64_t k) {
    for (char* p = pieces[k].b; p < pieces[k].e;
         p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) | (kPage - 1)) + 1))
      *static_cast<volatile char*>(p) = 0;
  });
}

}  // namespace Data::blocks
