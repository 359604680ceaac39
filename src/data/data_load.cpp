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

#include "data/data_load_line.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parallel.hpp"
#include "util/util_parse.hpp"
#include "util/util_vocab.hpp"

namespace Data {

namespace {

using namespace lineparse;

enum Sec { TRAIN = 0, DEV = 1, TEST = 2 };
enum class Kind { Skip, Dev, Test, Data };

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

// Sizes the sections; never parses, never fails on content.
template <bool Explicit>
std::array<int64_t, 3> count_pass(Util::InChannel& ch, const Filter& f) {
  std::array<int64_t, 3> n{0, 0, 0};
  int sec = TRAIN;
  std::string_view line;
  while (ch.read_line(line)) {
    switch (classify<Explicit>(line, sec, f)) {
      case Kind::Skip:
        break;
      case Kind::Dev:
        sec = DEV;
        break;
      case Kind::Test:
        sec = TEST;
        break;
      case Kind::Data:
        ++n[sec];
        break;
    }
  }
  return n;
}

// The part of a data line's parse that needs no shared state (tokens,
// directives, name hashes, values), done on the threads ahead of the part
// that must go line after line (name lookups, the label, the store).
struct PreParsed {
  size_t at = 0, len = 0;  // the line in its batch's text
  std::string_view line;
  int64_t lineno = 0;
  int sec = TRAIN;
  std::vector<std::string_view> toks;
  size_t pos = 0;
  float w = 1.0f;
  int32_t task = 0;
  std::vector<uint64_t> hashes;
  std::vector<float> vals;
  // The failure the line's parse met, and how many of its names the
  // line-by-line parse looks up before it meets that failure.
  std::exception_ptr err;
  size_t lookups = 0;
};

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

[[noreturn]] void changed_input(int64_t line) {
  vorel::fail("the input changed between the counting and the reading pass (line " +
              std::to_string(line) + ")");
}

// Data lines gathered for a two-step parse: pre on the threads, then the
// caller's in-order finish, so that the set, the vocabulary and the first
// failure are those of a line-by-line read.
class LineBatch {
 public:
  LineBatch() : lines_(kLines) {}

  // Keeps a copy of the line; true once the batch is full.
  bool add(std::string_view line, int64_t lineno, int sec) {
    PreParsed& q = lines_[used_++];
    q.at = text_.size();
    q.len = line.size();
    q.lineno = lineno;
    q.sec = sec;
    text_.append(line);
    return used_ == kLines || text_.size() >= kBytes;
  }

  // pre(q) for every line on the threads, then finish(q) line after line.
  template <class Pre, class Finish>
  void flush(Pre&& pre, Finish&& finish) {
    for (size_t j = 0; j < used_; ++j)
      lines_[j].line = std::string_view(text_.data() + lines_[j].at, lines_[j].len);
    Util::parallel_ranges(static_cast<int64_t>(used_), 8, [&](int64_t lo, int64_t hi) {
      for (int64_t j = lo; j < hi; ++j) pre(lines_[j]);
    });
    const size_t n = used_;
    used_ = 0;
    for (size_t j = 0; j < n; ++j) finish(lines_[j]);
    text_.clear();
  }

 private:
  static constexpr size_t kLines = 4096, kBytes = size_t{1} << 20;
  std::string text_;
  std::vector<PreParsed> lines_;
  size_t used_ = 0;
};

// The load of one input in either layout: counting pass, buffers, reading
// pass. Layout specifics come from Impl (parse and commit of a data line).
template <class L, bool Explicit, class Impl>
TrainDevTest<L> run_load(const LoadSettings& s, const OpenFn& open, const CloseFn& close,
                         const L& def, Impl& impl) {
  auto ch = open();
  std::shared_ptr<const std::string> buffered;
  std::array<int64_t, 3> counts{1, 1, 1};
  if (!s.predicting) {
    if (!s.quiet) {
      std::fputs("Scanning file...", stderr);
      std::fflush(stderr);
    }
    if (dynamic_cast<OneShotChannel*>(ch.get())) {
      buffered = buffer_input(*ch);
      close(std::move(ch));
      ch = Util::open_buffer(buffered);
    }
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
  if constexpr (Explicit) impl.examples = counts[0] + counts[1] + counts[2];
  std::array<int64_t, 3> slot{0, 0, 0};
  std::array<bool, 3> seen{false, false, false};
  int sec = TRAIN;
  int64_t lineno = 0;
  std::string_view line;
  // Stores a data line of section k: parse(label, weight, task) reads it.
  auto store = [&](int k, int64_t at_line, auto&& parse) {
    PartBuffers<L>& b = bufs[k];
    int64_t at = s.predicting ? 0 : slot[k];
    if (at >= b.n) changed_input(at_line);
    float w = 1.0f;
    int32_t task = 0;
    parse(b.labels.at(at), w, task);
    b.weight[at] = w;
    b.task.at(at) = task;
    impl.commit(b, at, k, s.predicting);
    seen[k] = true;
    ++slot[k];
  };
  // Training loads of the implicit layout parse on the threads, a batch at a
  // time; a section line or a failing read first finishes the lines before it.
  constexpr bool kTwoStep = requires { Impl::kTwoStep; };
  std::optional<LineBatch> batch;
  if (kTwoStep && !s.predicting && Util::num_threads() > 1) batch.emplace();
  auto finish_batch = [&] {
    if constexpr (kTwoStep) {
      if (!batch) return;
      batch->flush([](PreParsed& q) { Impl::pre(q); },
                   [&](PreParsed& q) {
                     store(q.sec, q.lineno, [&](L& label, float& w, int32_t& task) {
                       impl.finish(q, label, w, task);
                     });
                   });
    }
  };
  for (;;) {
    bool more;
    try {
      more = ch->read_line(line);
    } catch (...) {
      finish_batch();
      throw;
    }
    if (!more) break;
    ++lineno;
    switch (classify<Explicit>(line, sec, s.filter)) {
      case Kind::Skip:
        break;
      case Kind::Test:
        finish_batch();
        if (sec == TEST) vorel::fail("two 'TEST' lines");
        sec = TEST;
        break;
      case Kind::Dev:
        finish_batch();
        if (sec != TRAIN) vorel::fail("two 'DEV' lines");
        sec = DEV;
        break;
      case Kind::Data:
        if (batch) {
          if (batch->add(line, lineno, sec)) finish_batch();
        } else {
          store(sec, lineno, [&](L& label, float& w, int32_t& task) {
            impl.parse(line, lineno, label, w, task);
          });
        }
    }
  }
  finish_batch();
  if (!s.predicting)
    for (int k = 0; k < 3; ++k)
      if (slot[k] != counts[k]) changed_input(lineno);
  if (!s.quiet) {
    std::fputs("done\n", stderr);
    std::fflush(stderr);
  }
  if (buffered)
    ch.reset();
  else
    close(std::move(ch));
  if (s.predicting)
    for (int k = 0; k < 3; ++k)
      if (seen[k]) impl.keep_last(bufs[k], k);
  std::array<DataPart<L>, 3> parts;
  for (int k = 0; k < 3; ++k) {
    DataSet& d = parts[k].set;
    impl.fill_set(d);
    d.task = std::move(bufs[k].task);
    d.weight = std::move(bufs[k].weight);
    d.ids = std::move(bufs[k].ids);
    d.values = std::move(bufs[k].values);
    d.class_ids = std::move(bufs[k].class_ids);
    d.class_values = std::move(bufs[k].class_values);
    if constexpr (Explicit)
      if (!s.predicting) pad_class_arrays(d);
    parts[k].labels = std::move(bufs[k].labels);
  }
  return {std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

template <class L, bool Values>
struct ImplicitImpl {
  const LabelParser<L>& parser;
  const InstanceCallback<L>& callback;
  bool bernoulli;
  bool sampled;
  int32_t maxf = 0;
  PreParsed one;  // the line parse works on
  Parsed p;
  std::array<Parsed, 3> last;  // predicting: the last example of each section

  ImplicitImpl(const LabelParser<L>& lp, const InstanceCallback<L>& cb, bool bern, bool samp)
      : parser(lp), callback(cb), bernoulli(bern), sampled(samp) {}

  // Both steps at once, for a line read on its own.
  void parse(std::string_view line, int64_t lineno, L& label, float& w, int32_t& task) {
    one.line = line;
    one.lineno = lineno;
    pre(one);
    finish(one, label, w, task);
  }

  // A line's parse in two steps: pre on any thread, then finish in line
  // order; they fail where a line-by-line parse fails.
  static constexpr bool kTwoStep = true;
  static constexpr size_t kStep = Values ? 2 : 1;

  static void pre(PreParsed& q) {
    q.err = nullptr;
    q.lookups = 0;
    q.hashes.clear();
    q.vals.clear();
    q.w = 1.0f;
    q.task = 0;
    try {
      split_blank(q.line, q.toks);
      if (q.toks.empty()) fail_line("missing label on line ", q.lineno);
      q.pos = read_directives(q.toks, q.lineno, q.w, q.task);
      const size_t n = q.toks.size(), pos = q.pos;
      const size_t end = Values ? (n > pos ? n - (n - pos) % 2 : pos) : n;
      for (size_t i = pos; i < end; i += kStep) q.hashes.push_back(Util::vocab_hash(q.toks[i]));
      // Each name is looked up before its value is read.
      for (size_t i = pos; i < end; i += kStep) {
        check_name(q.toks[i], q.lineno);
        ++q.lookups;
        if constexpr (Values)
          q.vals.push_back(Util::finite_float_err("feature value", q.lineno, q.toks[i + 1]));
      }
    } catch (...) {
      q.err = std::current_exception();
    }
  }

  void finish(PreParsed& q, L& label, float& w, int32_t& task) {
    p.clear();
    for (size_t k = 0; k < q.lookups; ++k) Util::vocab_prefetch(q.hashes[k]);
    for (size_t k = 0; k < q.lookups; ++k) {
      int32_t id = Util::get_vocab_hashed(q.toks[q.pos + k * kStep], q.hashes[k]);
      p.ids.push_back(id);
      if (id > maxf) maxf = id;
    }
    if (q.err) std::rethrow_exception(q.err);
    if constexpr (Values) p.vals.swap(q.vals);
    w = q.w;
    task = q.task;
    label = parser(q.lineno, q.toks[0]);
  }

  void commit(PartBuffers<L>& b, int64_t at, int sec, bool predicting) {
    IndexView ids;
    FloatView vals = Util::empty_ba;
    if (predicting) {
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

  void keep_last(PartBuffers<L>& b, int sec) {
    b.ids.at(0) = Util::store_ids(last[sec].ids);
    if constexpr (Values) b.values.at(0) = Util::store_values(last[sec].vals);
  }

  void fill_set(DataSet& d) const {
    d.bernoulli = bernoulli;
    d.implicit = true;
    d.sampled = sampled;
    d.num_classes = 1;
    d.num_features = maxf + 1;
  }
};

template <bool Values>
struct ExplicitImpl {
  const ExplicitCallback& callback;
  bool bernoulli;
  bool bias;
  bool costs;
  bool named;
  int32_t maxf = 0;
  int64_t num_classes = 0;
  int64_t examples = 0;           // of all three sections, known before the reading pass
  std::vector<int32_t> bias_ids;  // by class, looked up on first use
  std::vector<std::string_view> groups, toks;
  std::vector<uint64_t> hashes;
  Parsed p;
  std::array<Parsed, 3> last;

  ExplicitImpl(const ExplicitCallback& cb, bool bern, bool b, bool c, bool nc)
      : callback(cb), bernoulli(bern), bias(b), costs(c), named(nc) {}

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

  void parse(std::string_view line, int64_t lineno, Label& label, float& w, int32_t& task) {
    split_class_sep(line, groups);
    if (groups.empty()) fail_line("missing label on line ", lineno);
    split_blank(groups[0], toks);
    if (toks.empty()) fail_line("missing label on line ", lineno);
    label = costs ? read_multilabel(lineno, toks[0]) : read_multiclass(named, lineno, toks[0]);
    read_directives(toks, lineno, w, task);
    const size_t ng = groups.size() - 1;
    int64_t k = std::max<int64_t>(num_classes, static_cast<int64_t>(ng));
    // A class number c needs c + 1 classes.
    k = std::max<int64_t>(k, label.is_costs ? static_cast<int64_t>(label.costs.size())
                                            : static_cast<int64_t>(label.cls) + 1);
    if (k > num_classes) {
      note_class_source(toks[0], lineno);
      // Every example gets one slot per class.
      const double slot = sizeof(IndexView) + (Values ? sizeof(FloatView) : 0);
      check_class_tables(k, static_cast<double>(examples) * static_cast<double>(k) * slot);
    }
    num_classes = k;
    p.clear();
    p.off.push_back(0);
    for (size_t g = 0; g < ng; ++g) {
      if (bias) {
        int32_t id = bias_id(g);
        p.ids.push_back(id);
        if constexpr (Values) p.vals.push_back(1.0f);
        if (id > maxf) maxf = id;
      }
      split_blank(groups[g + 1], toks);
      read_features<Values>(toks, 0, lineno, hashes, p.ids, p.vals, maxf);
      p.off.push_back(p.ids.size());
    }
  }

  void commit(PartBuffers<Label>& b, int64_t at, int sec, bool predicting) {
    const size_t k = static_cast<size_t>(num_classes);
    std::span<IndexView> cids;
    std::span<FloatView> cvals;
    if (predicting) {
      std::swap(p, last[sec]);
      last[sec].make_views(k, Values);
      cids = last[sec].cids;
      cvals = last[sec].cvals;
    } else {
      cids = Util::alloc_array<IndexView>(k);
      if constexpr (Values) cvals = Util::alloc_array<FloatView>(k);
      for (size_t g = 0; g + 1 < p.off.size(); ++g) {
        size_t s = p.off[g], e = p.off[g + 1];
        cids[g] = Util::store_ids(std::span<const int32_t>(p.ids.data() + s, e - s));
        if constexpr (Values)
          cvals[g] = Util::store_values(std::span<const float>(p.vals.data() + s, e - s));
      }
      b.class_ids.at(at) = cids;
      if constexpr (Values) b.class_values.at(at) = cvals;
    }
    if (callback) callback(b.labels.get(at), cids, cvals);
  }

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
