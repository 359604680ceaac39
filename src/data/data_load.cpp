// The data-file readers: a counting pass that sizes each section, then a
// reading pass that parses labels and features into the example store, for
// the implicit and explicit layouts.
#include "data/data_load.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "data/data_load_block.hpp"
#include "data/data_load_line.hpp"
#include "data/data_load_pass.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parallel.hpp"
#include "util/util_parse.hpp"
#include "util/util_vocab.hpp"

namespace Data {

namespace {

using namespace lineparse;
using blocks::DEV;
using blocks::Filter;
using blocks::Kind;
using blocks::TEST;
using blocks::TRAIN;
using namespace pass;

// The load of one input in either layout: counting pass, buffers, reading
// pass. Layout specifics come from Impl (parse and commit of a data line).
template <class L, bool Explicit, class Impl>
TrainDevTest<L> run_load(const LoadSettings& s, const OpenFn& open, const CloseFn& close,
                         const L& def, Impl& impl) {
  auto ch = open();
  std::shared_ptr<const std::string> buffered;
  // A prediction skips the counting pass, so each section gets a single slot, the one keep_last
  // fills at the end with the section's last example.
  std::array<int64_t, 3> counts{1, 1, 1};
  if (!s.predicting) {
    if (!s.quiet) {
      std::fputs("Scanning file...", stderr);
      std::fflush(stderr);
    }
    // This kind of input can't be opened a second time, so its text is kept and both passes read
    // from that. The original channel goes back through close at once.
    if (dynamic_cast<OneShotChannel*>(ch.get())) {
      buffered = buffer_input(*ch);
      close(std::move(ch));
      ch = Util::open_buffer(buffered);
    }
    // Counting uses up the channel, so the reading pass needs a new one at the start of the data,
    // either over the kept text or from another open().
    counts = count_pass<Explicit>(*ch, s.filter);
    if (buffered) {
      ch = Util::open_buffer(buffered);
    } else {
      close(std::move(ch));
      ch = open();
    }
    if (!s.quiet) {
      std::fprintf(stderr, "%lld train, %lld dev, %lld test, reading...",
                   static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
                   static_cast<long long>(counts[2]));
      std::fflush(stderr);
    }
  }
  std::array<PartBuffers<L>, 3> bufs{PartBuffers<L>(counts[0], def, Explicit, s.values),
                                     PartBuffers<L>(counts[1], def, Explicit, s.values),
                                     PartBuffers<L>(counts[2], def, Explicit, s.values)};
  // count_classes multiplies by this total to estimate the class tables, so it must be set before
  // the first line is parsed.
  if constexpr (Explicit) impl.examples = counts[0] + counts[1] + counts[2];
  ReadState<L> st{bufs, s.predicting};
  // On one thread and when predicting, the lines are read one at a time; a
  // prediction answers each before the next is read.
  const bool by_line = s.predicting || Util::num_threads() <= 1;
  // With several threads read_blocks does the whole reading pass. The loop below tests by_line
  // before it calls read_line, so it then leaves the channel alone.
  if (!by_line) read_blocks(*ch, s, st, impl);
  std::string_view line;
  while (by_line && ch->read_line(line)) {
    // Skipped lines and section lines count too, so that error messages give the line's number in
    // the file.
    ++st.lineno;
    const Kind k = blocks::classify<Explicit>(line, st.sec, s.filter);
    if (k == Kind::Skip) continue;
    if (k != Kind::Data) {
      // A section line only changes the part that later lines go to; it takes no slot.
      st.section(k);
      continue;
    }
    const int64_t at = st.next_slot(st.lineno);
    PartBuffers<L>& b = bufs[st.sec];
    float w = 1.0f;
    int32_t task = 0;
    // The label is parsed straight into its slot, because commit hands the callback the label from
    // there. The weight and task keep their defaults of 1 and 0 unless the line's directives set
    // them.
    impl.parse(line, st.lineno, b.labels.at(at), w, task);
    b.weight[at] = w;
    b.task.at(at) = task;
    impl.commit(b, at, st.sec, s.predicting);
    st.stored();
  }
  // The buffers were sized by the counting pass, so the reading pass must fill them exactly. If 10
  // train lines were counted and only 9 stored, the input changed in between and the load fails. A
  // prediction has no counts to compare.
  if (!s.predicting)
    for (int k = 0; k < 3; ++k)
      if (st.slot[k] != counts[k]) changed_input(st.lineno);
  if (!s.quiet) {
    std::fputs("done\n", stderr);
    std::fflush(stderr);
  }
  // A channel over the kept text was made here and is simply dropped; one that came from open()
  // must go back through close. A prediction never buffers, so it takes the second way even for a
  // one-shot input.
  if (buffered)
    ch.reset();
  else
    close(std::move(ch));
  if (s.predicting)
    for (int k = 0; k < 3; ++k)
      if (st.seen[k]) impl.keep_last(bufs[k], k);
  std::array<DataPart<L>, 3> parts;
  // The feature and class counts come from impl, which saw the whole file, so all three sets get
  // the same numbers even if a section is empty.
  for (int k = 0; k < 3; ++k) {
    DataSet& d = parts[k].set;
    impl.fill_set(d);
    d.task = std::move(bufs[k].task);
    d.weight = std::move(bufs[k].weight);
    d.ids = std::move(bufs[k].ids);
    d.values = std::move(bufs[k].values);
    d.class_ids = std::move(bufs[k].class_ids);
    d.class_values = std::move(bufs[k].class_values);
    // The class count can grow while lines are read: an example stored when it was 2 has arrays of
    // 2, though a later line raised it to 3. Padding evens them out, and needs the final count
    // from fill_set and the moved class arrays in place.
    if constexpr (Explicit)
      if (!s.predicting) pad_class_arrays(d);
    parts[k].labels = std::move(bufs[k].labels);
  }
  return {std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

// The layout with one feature list per example. Read line by line, an example goes through parse
// into p and then commit. Read in ranges, it goes through finish, place, copy and announce
// instead, and both ways must give names their ids in the same order.
template <class L, bool Values>
struct ImplicitImpl {
  static constexpr bool kExplicit = false, kValues = Values;
  const LabelParser<L>& parser;
  const InstanceCallback<L>& callback;
  bool bernoulli;
  bool sampled;
  // The highest feature id met in any section; fill_set derives the feature count from it.
  int32_t maxf = 0;
  std::vector<std::string_view> toks;
  std::vector<uint64_t> hashes;
  Parsed p;
  std::array<Parsed, 3> last;  // predicting: the last example of each section

  ImplicitImpl(const LabelParser<L>& lp, const InstanceCallback<L>& cb, bool bern, bool samp)
      : parser(lp), callback(cb), bernoulli(bern), sampled(samp) {}

  // A line read on its own: each name is looked up before its value is read,
  // the label last.
  void parse(std::string_view line, int64_t lineno, L& label, float& w, int32_t& task) {
    // The readers append to p, and after a predicting commit it holds an older example of the
    // section, so it must be emptied first.
    p.clear();
    split_blank(line, toks);
    if (toks.empty()) fail_line("missing label on line ", lineno);
    const size_t pos = read_directives(toks, lineno, w, task);
    read_features<Values>(toks, pos, lineno, hashes, p.ids, p.vals, maxf);
    label = parser(lineno, toks[0]);
  }

  // The line-order end of a line read in a range: the same order again.
  void finish(blocks::RangeRead& r, const blocks::LineRead& q, int64_t lineno, L& label, float& w,
              int32_t& task) {
    // New names get their ids here, so lines must be finished in file order for the numbering to
    // match a line-by-line read. If the known names reach id 5 and a new one gets 9, maxf becomes
    // at least 9.
    for (size_t i = q.new_begin; i < q.new_end; ++i) maxf = std::max(maxf, r.resolve(i));
    if (q.maxid > maxf) maxf = q.maxid;
    // The stored failure counts lines from the start of its range. Parsing again with the file's
    // line number raises the error with the right position; the rethrow covers a second parse that
    // does not throw.
    if (q.err) {
      parse(q.line, lineno, label, w, task);
      std::rethrow_exception(q.err);
    }
    w = q.w;
    task = q.task;
    label = parser(lineno, q.label);
  }

  // Room in the store for a line read in a range; copy fills it.
  void place(PartBuffers<L>& b, int64_t at, blocks::LineRead& q, std::vector<blocks::Span>& spans) {
    // Only the room is reserved here, and its address kept in q for copy. The areas are also added
    // to spans, where adjoining ones merge.
    const IndexView ids = Util::alloc_ids(q.count);
    b.ids.at(at) = ids;
    q.dst_ids = ids.data();
    blocks::add_span(spans, ids.data(), ids.data() + ids.size());
    if constexpr (Values) {
      const FloatView vals = Util::alloc_values(q.count);
      b.values.at(at) = vals;
      q.dst_vals = vals.data();
      blocks::add_span(spans, vals.data(), vals.data() + vals.size());
    }
  }

  // Reads the ids and values back from the store, so it must run after copy. The callback must be
  // set, as it is not tested here.
  void announce(PartBuffers<L>& b, const blocks::LineRead& q) const {
    callback(b.labels.get(q.at), IndexView(q.dst_ids, q.count),
             Values ? FloatView(q.dst_vals, q.count) : Util::empty_ba);
  }

  // Must follow finish, since ids of new names are 0 until resolved. A line with first 10 and
  // count 3 copies entries 10 to 12. Only this range's lines and their own areas are touched, so
  // ranges do not depend on each other.
  static void copy(const blocks::RangeRead& r) {
    for (const blocks::LineRead& q : r.lines) {
      if (!q.stored || q.count == 0) continue;
      std::memcpy(q.dst_ids, r.ids.data() + q.first, q.count * sizeof(int32_t));
      if constexpr (Values)
        std::memcpy(q.dst_vals, r.vals.data() + q.first, q.count * sizeof(float));
    }
  }

  void commit(PartBuffers<L>& b, int64_t at, int sec, bool predicting) {
    IndexView ids;
    FloatView vals = Util::empty_ba;
    if (predicting) {
      // The swap keeps the example for keep_last without copying it and lets p reuse the older
      // vectors. The views must be taken from last[sec] after it.
      std::swap(p, last[sec]);
      ids = IndexView(last[sec].ids);
      if constexpr (Values) vals = FloatView(last[sec].vals);
    } else {
      ids = Util::store_ids(p.ids);
      b.ids.at(at) = ids;
      if constexpr (Values) {
        vals = Util::store_values(p.vals);
        b.values.at(at) = vals;
      }
    }
    if (callback) callback(b.labels.get(at), ids, vals);
  }

  // The vectors in last go away with this object, so the kept example is copied to the store, into
  // the section's only slot.
  void keep_last(PartBuffers<L>& b, int sec) {
    b.ids.at(0) = Util::store_ids(last[sec].ids);
    if constexpr (Values) b.values.at(0) = Util::store_values(last[sec].vals);
  }

  void fill_set(DataSet& d) const {
    d.bernoulli = bernoulli;
    d.implicit = true;
    d.sampled = sampled;
    d.num_classes = 1;
    // Ids index feature tables directly, so a highest id of 7 needs 8 entries; a file without
    // features gives 1.
    d.num_features = maxf + 1;
  }
};

// The layout with one feature list per class. The lists of a line lie end to end in p, with their
// bounds in p.off, until store cuts them apart.
template <bool Values>
struct ExplicitImpl {
  static constexpr bool kExplicit = true, kValues = Values;
  const ExplicitCallback& callback;
  bool bernoulli;
  bool bias;
  bool costs;
  bool named;
  int32_t maxf = 0;
  // Only grows, and covers all sections read so far.
  int64_t num_classes = 0;
  int64_t examples = 0;           // of all three sections, known before the reading pass
  std::vector<int32_t> bias_ids;  // by class, looked up on first use
  std::vector<std::string_view> groups, toks;
  std::vector<uint64_t> hashes;
  Parsed p;
  std::array<Parsed, 3> last;

  ExplicitImpl(const ExplicitCallback& cb, bool bern, bool b, bool c, bool nc)
      : callback(cb), bernoulli(bern), bias(b), costs(c), named(nc) {}

  // Looking up class 2 first also creates the names for classes 0 and 1: "**BIAS**0**",
  // "**BIAS**1**", "**BIAS**2**". A lookup can add to the vocabulary, so the moment of the first
  // call affects the ids of later names.
  int32_t bias_id(size_t g) {
    while (bias_ids.size() <= g) {
      char num[24];
      auto r = std::to_chars(num, num + sizeof(num), bias_ids.size());
      std::string name = "**BIAS**";
      name.append(num, r.ptr);
      name += "**";
      bias_ids.push_back(Util::get_vocab(name));
    }
    return bias_ids[g];
  }

  // The file's class count grows with a line's groups and its label.
  void count_classes(size_t ng, const Label& label, std::string_view token, int64_t lineno) {
    // A line with 2 groups and class number 3 needs 4 classes; one with 2 groups and 5 costs needs
    // 5. The class number is widened before 1 is added, so the largest one can't overflow.
    int64_t k = std::max<int64_t>(num_classes, static_cast<int64_t>(ng));
    // A class number c needs c + 1 classes.
    k = std::max<int64_t>(k, label.is_costs ? static_cast<int64_t>(label.costs.size())
                                            : static_cast<int64_t>(label.cls) + 1);
    if (k > num_classes) {
      note_class_source(token, lineno);
      // Every example gets one slot per class.
      const double slot = sizeof(IndexView) + (Values ? sizeof(FloatView) : 0);
      // Checked only when the count grows, and before any array of the new size is allocated. The
      // product is taken in double so that it can't wrap: 1,000 examples with 50 classes make
      // 50,000 slots.
      check_class_tables(k, static_cast<double>(examples) * static_cast<double>(k) * slot);
    }
    num_classes = k;
  }

  void parse(std::string_view line, int64_t lineno, Label& label, float& w, int32_t& task) {
    split_class_sep(line, groups);
    if (groups.empty()) fail_line("missing label on line ", lineno);
    split_blank(groups[0], toks);
    if (toks.empty()) fail_line("missing label on line ", lineno);
    // Unlike in the implicit layout, the label comes before the features, and finish keeps to that
    // order.
    label = costs ? read_multilabel(lineno, toks[0]) : read_multiclass(named, lineno, toks[0]);
    read_directives(toks, lineno, w, task);
    const size_t ng = groups.size() - 1;
    count_classes(ng, label, toks[0], lineno);
    p.clear();
    // Class g occupies off[g] up to off[g + 1]. With the bias on, groups of 2 and 1 features give
    // offsets 0, 3, 5.
    p.off.push_back(0);
    for (size_t g = 0; g < ng; ++g) {
      if (bias) {
        int32_t id = bias_id(g);
        p.ids.push_back(id);
        if constexpr (Values) p.vals.push_back(1.0f);
        if (id > maxf) maxf = id;
      }
      // This overwrites the tokens of the label group, so the label and directives must have been
      // read by now.
      split_blank(groups[g + 1], toks);
      read_features<Values>(toks, 0, lineno, hashes, p.ids, p.vals, maxf);
      p.off.push_back(p.ids.size());
    }
  }

  // The line-order end of a line read in a range: the label, the class
  // count, then each class group's bias and new names, in the order of the
  // line-by-line parse, which a line that failed goes through again.
  void finish(blocks::RangeRead& r, const blocks::LineRead& q, int64_t lineno, Label& label,
              float& w, int32_t& task) {
    // The failure is handled before any new name is resolved. The second parse looks up bias names
    // and features in turn, and resolving first would put the features ahead of the bias.
    if (q.err) {
      parse(q.line, lineno, label, w, task);
      std::rethrow_exception(q.err);
    }
    label = costs ? read_multilabel(lineno, q.label) : read_multiclass(named, lineno, q.label);
    w = q.w;
    task = q.task;
    count_classes(q.ngroups, label, q.label, lineno);
    p.clear();
    p.off.push_back(0);
    size_t e = q.first, fi = q.new_begin;
    for (size_t g = 0; g < q.ngroups; ++g) {
      if (bias) {
        const int32_t id = bias_id(g);
        p.ids.push_back(id);
        if constexpr (Values) p.vals.push_back(1.0f);
        if (id > maxf) maxf = id;
      }
      // Group ends are positions in the range's ids, which hold no bias entries. With first 10 and
      // ends 12 and 15, the groups are entries 10 to 11 and 12 to 14; with the bias added, p.off
      // becomes 0, 3, 7.
      const size_t end = r.groups[q.groups_at + g];
      // Stops at this group's end, so the next group's bias is looked up before that group's new
      // names. It must come before the insert, which would otherwise copy the 0 placeholders.
      for (; fi < q.new_end && r.fresh[fi].at < end; ++fi) maxf = std::max(maxf, r.resolve(fi));
      p.ids.insert(p.ids.end(), r.ids.begin() + e, r.ids.begin() + end);
      if constexpr (Values) p.vals.insert(p.vals.end(), r.vals.begin() + e, r.vals.begin() + end);
      e = end;
      p.off.push_back(p.ids.size());
    }
    if (q.maxid > maxf) maxf = q.maxid;
  }

  // Stores from p at once, so it must follow finish for the same line, before the next line
  // overwrites p. That leaves nothing for copy to do.
  void place(PartBuffers<Label>& b, int64_t at, blocks::LineRead&, std::vector<blocks::Span>&) {
    store(b, at);
  }
  static void copy(const blocks::RangeRead&) {}
  void announce(PartBuffers<Label>& b, const blocks::LineRead& q) const {
    callback(b.labels.get(q.at), b.class_ids.get(q.at),
             Values ? b.class_values.get(q.at) : std::span<FloatView>());
  }

  void commit(PartBuffers<Label>& b, int64_t at, int sec, bool predicting) {
    if (!predicting) {
      store(b, at);
      if (callback)
        callback(b.labels.get(at), b.class_ids.get(at),
                 Values ? b.class_values.get(at) : std::span<FloatView>());
      return;
    }
    std::swap(p, last[sec]);
    // The views are built after the swap, on the vectors that stay in last; the callback and later
    // keep_last read them.
    last[sec].make_views(static_cast<size_t>(num_classes), Values);
    if (callback) callback(b.labels.get(at), last[sec].cids, last[sec].cvals);
  }

  // The parsed example into the store, one id (and value) array per class.
  void store(PartBuffers<Label>& b, int64_t at) {
    const size_t k = static_cast<size_t>(num_classes);
    auto cids = Util::alloc_array<IndexView>(k);
    std::span<FloatView> cvals;
    if constexpr (Values) cvals = Util::alloc_array<FloatView>(k);
    // Covers only the groups the line lists. count_classes has made k at least that number, so g
    // stays inside the arrays.
    for (size_t g = 0; g + 1 < p.off.size(); ++g) {
      size_t s = p.off[g], e = p.off[g + 1];
      cids[g] = Util::store_ids(std::span<const int32_t>(p.ids.data() + s, e - s));
      if constexpr (Values)
        cvals[g] = Util::store_values(std::span<const float>(p.vals.data() + s, e - s));
    }
    b.class_ids.at(at) = cids;
    if constexpr (Values) b.class_values.at(at) = cvals;
  }

  // Copies both the lists and the arrays of views over them, since both belong to last. Their
  // length is the class count when that example was read.
  void keep_last(PartBuffers<Label>& b, int sec) {
    Parsed& l = last[sec];
    auto cids = Util::alloc_array<IndexView>(l.cids.size());
    for (size_t g = 0; g < l.cids.size(); ++g) cids[g] = Util::store_ids(l.cids[g]);
    b.class_ids.at(0) = cids;
    if constexpr (Values) {
      auto cvals = Util::alloc_array<FloatView>(l.cvals.size());
      for (size_t g = 0; g < l.cvals.size(); ++g) cvals[g] = Util::store_values(l.cvals[g]);
      b.class_values.at(0) = cvals;
    }
  }

  void fill_set(DataSet& d) const {
    d.bernoulli = bernoulli;
    d.implicit = false;
    d.sampled = false;
    d.num_classes = static_cast<int>(num_classes);
    d.num_features = maxf + 1;
  }
};

}  // namespace

template <class L>
TrainDevTest<L> load_implicit(const LoadOptions& o, const OpenFn& open, const CloseFn& close,
                              const LabelParser<L>& parser, const L& default_label,
                              const InstanceCallback<L>& callback) {
  // The flag that sets s.values also picks the template argument below, so the buffers and the
  // parser agree on whether values are stored.
  LoadSettings s{o.predicting, Filter{o.no_id, o.no_ood}, o.quiet, !o.bernoulli};
  if (o.bernoulli) {
    ImplicitImpl<L, false> impl(parser, callback, o.bernoulli, o.sampled);
    return run_load<L, false>(s, open, close, default_label, impl);
  }
  ImplicitImpl<L, true> impl(parser, callback, o.bernoulli, o.sampled);
  return run_load<L, false>(s, open, close, default_label, impl);
}

TrainDevTest<Label> load_explicit(const LoadOptions& o, const OpenFn& open, const CloseFn& close,
                                  const ExplicitCallback& callback) {
  LoadSettings s{o.predicting, Filter{o.no_id, o.no_ood}, o.quiet, !o.bernoulli};
  // The default label is of the kind the file's labels are.
  const Label def = o.costs ? Label::Costs({}) : Label::Class(0);
  if (o.bernoulli) {
    ExplicitImpl<false> impl(callback, o.bernoulli, o.bias, o.costs, o.named);
    return run_load<Label, true>(s, open, close, def, impl);
  }
  ExplicitImpl<true> impl(callback, o.bernoulli, o.bias, o.costs, o.named);
  return run_load<Label, true>(s, open, close, def, impl);
}

// The template's body is in this source file, so a label type used from elsewhere must be
// instantiated here or the program fails to link.
template TrainDevTest<int32_t> load_implicit<int32_t>(const LoadOptions&, const OpenFn&,
                                                      const CloseFn&, const LabelParser<int32_t>&,
                                                      const int32_t&,
                                                      const InstanceCallback<int32_t>&);
template TrainDevTest<double> load_implicit<double>(const LoadOptions&, const OpenFn&,
                                                    const CloseFn&, const LabelParser<double>&,
                                                    const double&, const InstanceCallback<double>&);
template TrainDevTest<Label> load_implicit<Label>(const LoadOptions&, const OpenFn&, const CloseFn&,
                                                  const LabelParser<Label>&, const Label&,
                                                  const InstanceCallback<Label>&);

}  // namespace Data
