// Internal to the loaders: what both layouts' loads share around a line's
// parse: the section buffers, the counting pass, and the reading pass over
// blocks of lines on the threads.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.hpp"
#include "data/data_load_block.hpp"
#include "util/failure.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parallel.hpp"

namespace Data::pass {

using blocks::DEV;
using blocks::Filter;
using blocks::Kind;
using blocks::TEST;
using blocks::TRAIN;

// Blocks of lines read at a time, cut into ranges for the threads. The first
// blocks of the reading pass are small, so that the names of a file's first
// lines are known before the large blocks meet them.
constexpr size_t kFirstBlock = size_t{256} << 10, kBlock = size_t{8} << 20;
constexpr size_t kRange = size_t{64} << 10;

// Sizes the sections; never parses, never fails on content.
template <bool Explicit>
std::array<int64_t, 3> count_pass(Util::InChannel& ch, const Filter& f) {
  std::array<int64_t, 3> n{0, 0, 0};
  int sec = TRAIN;
  std::string_view text;
  std::vector<std::string_view> ranges;
  std::vector<blocks::RangeCount> counts;
  while (ch.read_lines(text, kBlock)) {
    blocks::cut_ranges(text, kRange, ranges);
    counts.resize(ranges.size());
    Util::parallel_ranges(static_cast<int64_t>(ranges.size()), 1, [&](int64_t lo, int64_t hi) {
      for (int64_t j = lo; j < hi; ++j) counts[j].template count<Explicit>(ranges[j], f);
    });
    for (const blocks::RangeCount& c : counts) c.join(n, sec);
  }
  return n;
}

template <class L>
struct PartBuffers {
  int64_t n = 0;
  Arry<L> labels;
  Arry<IndexView> ids;
  Arry<FloatView> values;
  Arry<std::span<IndexView>> class_ids;
  Arry<std::span<FloatView>> class_values;
  FloatVec weight;
  Arry<int32_t> task;

  PartBuffers(int64_t count, const L& def, bool is_explicit, bool values_stored) : n(count) {
    labels = Arry<L>::make(n, def);
    if (is_explicit) {
      class_ids = Arry<std::span<IndexView>>::make(n, {});
      if (values_stored) class_values = Arry<std::span<FloatView>>::make(n, {});
    } else {
      ids = Arry<IndexView>::make(n, Util::empty_ia);
      if (values_stored) values = Arry<FloatView>::make(n, Util::empty_ba);
    }
    weight.assign(n, 1.0f);
    task = Arry<int32_t>::make(n, 0);
  }
};

// One example's features as parsed, before they are stored. Explicit: the
// ids of class g are ids[off[g] .. off[g+1]).
struct Parsed {
  std::vector<int32_t> ids;
  std::vector<float> vals;
  std::vector<size_t> off;
  std::vector<IndexView> cids;
  std::vector<FloatView> cvals;
  void clear() {
    ids.clear();
    vals.clear();
    off.clear();
  }
  // Views per class for k classes into this example's own vectors.
  void make_views(size_t k, bool values) {
    cids.assign(k, Util::empty_ia);
    cvals.assign(values ? k : 0, Util::empty_ba);
    for (size_t g = 0; g + 1 < off.size(); ++g) {
      size_t b = off[g], e = off[g + 1];
      cids[g] = IndexView(ids.data() + b, e - b);
      if (values) cvals[g] = FloatView(vals.data() + b, e - b);
    }
  }
};

struct LoadSettings {
  bool predicting;
  Filter filter;
  bool quiet;
  bool values;  // feature values are stored
};

[[noreturn]] inline void changed_input(int64_t line) {
  vorel::fail("the input changed between the counting and the reading pass (line " +
              std::to_string(line) + ")");
}

// Where the reading pass is: the section, the line, the next slot of each
// part, and the section lines' rules.
template <class L>
struct ReadState {
  std::array<PartBuffers<L>, 3>& bufs;
  bool predicting;
  std::array<int64_t, 3> slot{0, 0, 0};
  std::array<bool, 3> seen{false, false, false};
  int sec = TRAIN;
  int64_t lineno = 0;

  void section(Kind k) {
    if (k == Kind::Test) {
      if (sec == TEST) vorel::fail("two 'TEST' lines");
      sec = TEST;
    } else {
      if (sec != TRAIN) vorel::fail("two 'DEV' lines");
      sec = DEV;
    }
  }
  // The slot of the next data line of the current section.
  int64_t next_slot(int64_t at_line) const {
    const int64_t at = predicting ? 0 : slot[sec];
    if (at >= bufs[sec].n) changed_input(at_line);
    return at;
  }
  void stored() {
    seen[sec] = true;
    ++slot[sec];
  }
};

// The reading pass of a training load in the implicit layout, a block at a
// time: the ranges of a block are read on the threads, then joined in line
// order (sections, new names, labels, slots), then copied to the store on
// the threads. A failure is raised after the lines before it are stored.
template <class L, class Impl>
void read_blocks(Util::InChannel& ch, const LoadSettings& s, ReadState<L>& st, Impl& impl) {
  std::vector<std::string_view> ranges;
  std::vector<blocks::RangeRead> reads;
  std::vector<blocks::Span> spans, pieces;
  std::string_view text;
  size_t want = kFirstBlock;
  while (ch.read_lines(text, want)) {
    want = std::min(want * 2, kBlock);
    blocks::cut_ranges(text, kRange, ranges);
    const int64_t nr = static_cast<int64_t>(ranges.size());
    if (reads.size() < ranges.size()) reads.resize(ranges.size());
    Util::parallel_ranges(nr, 1, [&](int64_t lo, int64_t hi) {
      for (int64_t j = lo; j < hi; ++j)
        reads[j].template read<Impl::kExplicit, Impl::kValues>(ranges[j], s.filter);
    });
    std::exception_ptr err;
    spans.clear();
    try {
      for (int64_t j = 0; j < nr; ++j) {
        reads[j].names.prefetch();
        for (blocks::LineRead& q : reads[j].lines) {
          const int64_t lineno = st.lineno + q.lineno;
          const Kind k = st.sec == TRAIN ? q.train : q.other;
          if (k == Kind::Skip) continue;
          if (k != Kind::Data) {
            st.section(k);
            continue;
          }
          const int64_t at = st.next_slot(lineno);
          PartBuffers<L>& b = st.bufs[st.sec];
          float w = 1.0f;
          int32_t task = 0;
          impl.finish(reads[j], q, lineno, b.labels.at(at), w, task);
          b.weight[at] = w;
          b.task.at(at) = task;
          impl.place(b, at, q, spans);
          q.stored = true;
          q.sec = static_cast<uint8_t>(st.sec);
          q.at = at;
          st.stored();
        }
        st.lineno += reads[j].total;
      }
    } catch (...) {
      err = std::current_exception();
    }
    blocks::prefault(spans, pieces);
    Util::parallel_ranges(nr, 1, [&](int64_t lo, int64_t hi) {
      for (int64_t j = lo; j < hi; ++j) impl.copy(reads[j]);
    });
    if (impl.callback)
      for (int64_t j = 0; j < nr; ++j)
        for (const blocks::LineRead& q : reads[j].lines)
          if (q.stored) impl.announce(st.bufs[q.sec], q);
    if (err) std::rethrow_exception(err);
  }
}

}  // namespace Data::pass
