// Filespec files: their lines, the example ranges they take from each data
// file, and the train, dev and test sets assembled from them.
#include "data/data_filespec.hpp"

#include <cmath>
#include <cstdio>

#include "data/data_load.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parse.hpp"
#include "util/util_print.hpp"

namespace Data {

namespace {

std::string range_failure(const char* what, const std::string& bounds, const std::string& file,
                          int64_t n) {
  return std::string(what) + bounds + " in file '" + file + "' (file size = " + std::to_string(n) +
         ")";
}

// Appends a set (and its labels) to a destination's optional set.
template <class L>
void concat_datav2(std::optional<DataPart<L>>& dst, DataPart<L>&& part) {
  // The first part for a destination is taken over whole, with nothing to join.
  if (!dst) {
    dst = std::move(part);
    return;
  }
  // Sets and labels are joined in the same order, earlier part first, so label i still belongs to
  // example i.
  std::vector<DataSet> sets;
  sets.push_back(std::move(dst->set));
  sets.push_back(std::move(part.set));
  std::vector<Arry<L>> labels;
  labels.push_back(std::move(dst->labels));
  labels.push_back(std::move(part.labels));
  dst->set = concat_datav(std::move(sets));
  dst->labels = Arry<L>::concat(std::move(labels));
}

// A destination that no entry names counts as 0 and so never decides the maximum.
template <class L>
int numf(const std::optional<DataPart<L>>& d) {
  return d ? d->set.num_features : 0;
}

template <class L>
DataPart<L> from_some2(std::optional<DataPart<L>>&& d, int f) {
  DataPart<L> r;
  if (d) {
    r = std::move(*d);
    // Every filled destination gets the common feature count, even if its own files used fewer
    // features.
    r.set.num_features = f;
    pad_class_arrays(r.set);
    return r;
  }
  r.set.bernoulli = true;
  r.set.implicit = true;
  r.set.sampled = false;
  r.set.num_classes = 1;
  r.set.num_features = f + 1;
  return r;
}

// A copy of one example's per-class lists, each list stored anew.
template <class View, class Store>
std::span<View> store_lists(std::span<View> lists, Store store) {
  // Both levels are copied, the array of lists and each list in it; copying only the outer array
  // would leave the lists shared.
  auto copy = Util::alloc_array<View>(lists.size());
  for (size_t g = 0; g < lists.size(); ++g) copy[g] = store(lists[g]);
  return copy;
}

// Copies example n of src to position m of dst. A later copy of the same
// example gets vectors of its own, so that in-place rewrites of one copy
// never show through the other.
void setx(const DataSet& src, int64_t n, DataSet& dst, int64_t m, bool fresh) {
  if (src.implicit) {
    IndexView ids = src.ids.get(n);
    dst.ids.at(m) = fresh ? ids : Util::store_ids(ids);
    // A set without values has an empty `values` array. select_range then leaves the destination's
    // array empty too, so this test also guards the write.
    if (n < src.values.length()) {
      FloatView v = src.values.get(n);
      dst.values.at(m) = fresh ? v : Util::store_values(v);
    }
  } else {
    std::span<IndexView> c = src.class_ids.get(n);
    dst.class_ids.at(m) = fresh ? c : store_lists(c, Util::store_ids);
    if (n < src.class_values.length()) {
      std::span<FloatView> v = src.class_values.get(n);
      dst.class_values.at(m) = fresh ? v : store_lists(v, Util::store_values);
    }
  }
  // dat_wt gives 1.0 for a source without weights, so the destination's weight vector is filled
  // either way.
  dst.weight[m] = static_cast<float>(dat_wt(src, n));
  dst.task.at(m) = src.task.get(n);
}

// Positions are used here without a bounds check, so the items must have passed check_range
// against the same set. Order and repeats are kept: "2,4-end" on 5 examples gives size 3 and takes
// indices 1, 3 and 4.
template <class L>
DataPart<L> select_range(DataPart<L>&& all, const std::vector<RangeItem>& items) {
  const DataSet& src = all.set;
  const int64_t n = dat_N(src);
  const int64_t size = compute_range_size(items, n);
  DataPart<L> r;
  DataSet& d = r.set;
  d.bernoulli = src.bernoulli;
  d.implicit = src.implicit;
  d.sampled = src.sampled;
  d.num_classes = src.num_classes;
  d.num_features = src.num_features;
  d.task = Arry<int32_t>::make(size, 0);
  d.weight.assign(size, 1.0f);
  if (src.implicit) {
    d.ids = Arry<IndexView>::make(size, Util::empty_ia);
    if (src.values.length() > 0) d.values = Arry<FloatView>::make(size, Util::empty_ba);
  } else {
    d.class_ids = Arry<std::span<IndexView>>::make(size, {});
    if (src.class_values.length() > 0) d.class_values = Arry<std::span<FloatView>>::make(size, {});
  }
  r.labels = Arry<L>::make(size, L{});
  // Marks source examples already copied once. The first copy shares the source's vectors and each
  // later one gets its own.
  std::vector<bool> taken(n, false);
  int64_t m = 0;
  for (const RangeItem& it : items) {
    int64_t first = it.first;
    int64_t last = it.is_span ? (it.last == -1 ? n : it.last) : it.first;
    // Positions count from 1 and include both ends, while `m` runs on across the items. A span
    // such as 5-4 makes no pass at all.
    for (int64_t p = first; p <= last; ++p, ++m) {
      int64_t i = p - 1;
      // Must come before the mark is set, or the first copy would already count as a repeat.
      setx(src, i, d, m, !taken[i]);
      taken[i] = true;
      r.labels.at(m) = all.labels.get(i);
    }
  }
  return r;
}

}  // namespace

std::unique_ptr<Util::InChannel> open_entry(const FilespecEntry& e) { return open_h(e.file); }

void close_entry(const FilespecEntry& e, std::unique_ptr<Util::InChannel> ch) {
  close_h(e.file, std::move(ch));
}

Section parse_dst(std::string_view t) {
  if (t == "train") return Section::Train;
  if (t == "dev") return Section::Dev;
  if (t == "test") return Section::Test;
  vorel::fail("destinations in filespecs must be one of 'train', 'dev' or 'test'...'" +
              std::string(t) + "' not allowed");
}

// `rest` holds the tokens from the fourth on. None means 1.0, "weight 0.5" means 0.5, and a lone
// "weight" or an extra token fails.
double read_weight(std::span<const std::string_view> rest) {
  if (rest.empty()) return 1.0;
  if (rest.size() == 2 && rest[0] == "weight") return Util::float_of_string(rest[1]);
  vorel::fail("filespec error: expecting 'weight ...', got '" + std::string(rest[0]) + " ...'");
}

// "7" is a position and "3-8" a span, while "1-2-3" splits into three pieces and fails.
RangeItem read_range_item(std::string_view item) {
  std::vector<std::string_view> pieces;
  split_char(item, '-', pieces);
  if (pieces.size() == 1) return RangeItem::Pos(Util::int_of_string(pieces[0]));
  if (pieces.size() == 2) {
    // -1 stands for the end of the file, whose size is not known yet. No piece can contain a minus
    // sign, since "-" is the separator.
    if (pieces[1] == "end") return RangeItem::Span(Util::int_of_string(pieces[0]), -1);
    int64_t last = Util::int_of_string(pieces[1]);
    return RangeItem::Span(Util::int_of_string(pieces[0]), last);
  }
  vorel::fail("cannot parse range: '" + std::string(item) + "'");
}

FilespecRange read_range(std::string_view t) {
  // A fresh range already means the whole file, so `all` is cleared only when items follow.
  FilespecRange r;
  if (t == "all") return r;
  r.all = false;
  std::vector<std::string_view> items;
  split_char(t, ',', items);
  for (auto it : items) r.items.push_back(read_range_item(it));
  return r;
}

// Positions run from 1 to n, so for an empty file every item fails. With n = 5, "5-4" passes as an
// empty span, but "4-2" and "6-end" fail.
void check_range(const std::vector<RangeItem>& items, int64_t n, const std::string& file) {
  for (const RangeItem& it : items) {
    if (!it.is_span) {
      if (it.first < 1 || it.first > n)
        vorel::fail(range_failure(
            "filespec contains an invalid position: ", std::to_string(it.first), file, n));
      continue;
    }
    bool end = it.last == -1;
    int64_t last = end ? n : it.last;
    // A span ending more than one before its start would select a negative
    // number of examples.
    bool ok = it.first >= 1 && it.first <= n && last <= n && last >= it.first - 1;
    if (!ok)
      vorel::fail(range_failure("filespec contains an invalid range: ",
                                std::to_string(it.first) + "-" + std::to_string(it.last), file, n));
  }
}

// Counts repeats each time, so "1-3,2" gives 4. The sum matches what select_range fills only for
// items that passed check_range, since a span ending further back would subtract.
int64_t compute_range_size(const std::vector<RangeItem>& items, int64_t n) {
  int64_t size = 0;
  for (const RangeItem& it : items) {
    if (!it.is_span)
      size += 1;
    else
      size += (it.last == -1 ? n : it.last) - it.first + 1;
  }
  return size;
}

std::vector<FilespecEntry> load_filespec(const OpenFn& open, const CloseFn& close) {
  auto ch = open();
  std::vector<FilespecEntry> entries;
  std::vector<std::string_view> toks;
  int64_t lineno = 0;
  std::string_view line;
  while (ch->read_line(line)) {
    ++lineno;
    split_blank(line, toks);
    // A blank line has no tokens and fails here as well. The test also makes toks[1], toks[2] and
    // the subspan below valid.
    if (toks.size() < 3) vorel::fail("error reading filespec on line " + std::to_string(lineno));
    FilespecEntry e;
    // With exactly three tokens the subspan is empty and the weight is 1.0.
    e.weight = read_weight(std::span<const std::string_view>(toks).subspan(3));
    e.dst = parse_dst(toks[1]);
    e.range = read_range(toks[2]);
    // The tokens are views into the line just read, so the name is copied to outlive the next
    // read.
    e.file = std::string(toks[0]);
    entries.push_back(std::move(e));
  }
  close(std::move(ch));
  return entries;
}

// Each entry's file is read whole, merged into one set, reweighted, cut to its range and appended
// to its destination. The feature count is settled only after the last entry, because any file may
// raise it.
template <class L>
TrainDevTest<L> load_data_by_filespec(bool quiet, const L& default_label,
                                      const std::vector<FilespecEntry>& entries,
                                      const DataReader<L>& reader) {
  (void)default_label;
  if (!quiet) {
    std::fputs("Loading data from filespec...", stderr);
    std::fflush(stderr);
  }
  std::optional<DataPart<L>> dst[3];
  for (const FilespecEntry& e : entries) {
    if (!quiet) {
      std::fputs(".", stderr);
      std::fflush(stderr);
    }
    TrainDevTest<L> parts = reader(
        true, [&e] { return open_entry(e); },
        [&e](std::unique_ptr<Util::InChannel> ch) { close_entry(e, std::move(ch)); });
    DataPart<L> all;
    // The reader's own split is undone, in the order train, dev, test, and ranges count through
    // the result: with 100 train and 10 dev examples, position 101 is the first dev example. The
    // labels are joined in the same order to stay aligned.
    all.set = concat_datav(
        {std::move(parts.train.set), std::move(parts.dev.set), std::move(parts.test.set)});
    all.labels = Arry<L>::concat(
        {std::move(parts.train.labels), std::move(parts.dev.labels), std::move(parts.test.labels)});
    if (e.weight != 1.0) {
      const int64_t n = dat_N(all.set);
      // An empty vector means weight 1.0 throughout, so it is written out before it can be scaled.
      if (all.set.weight.empty()) all.set.weight.assign(n, 1.0f);
      // Starts from the entry's weight so that a bad one is noticed even when the file has no
      // examples. The loop catches products too large for a float: 1e39 is finite as a double but
      // not after narrowing.
      bool finite = std::isfinite(e.weight);
      for (float& w : all.set.weight) {
        w = static_cast<float>(static_cast<double>(w) * e.weight);
        finite &= std::isfinite(w);
      }
      if (!finite) Util::note_non_finite_input();
    }
    // Cutting comes after the scaling, so selected examples carry their new weights. The check
    // must precede select_range, which indexes by these positions.
    if (!e.range.all) {
      check_range(e.range.items, dat_N(all.set), e.file);
      all = select_range(std::move(all), e.range.items);
    }
    // The section's numeric value is the index, and the code below relies on 0, 1 and 2 being
    // train, dev and test.
    concat_datav2(dst[static_cast<int>(e.dst)], std::move(all));
  }
  int f = std::max({numf(dst[0]), numf(dst[1]), numf(dst[2])});
  if (!quiet) {
    auto count = [](const std::optional<DataPart<L>>& d) {
      return d ? static_cast<long long>(d->labels.length()) : 0LL;
    };
    std::fprintf(stderr, " %lld train, %lld dev, %lld test\n", count(dst[0]), count(dst[1]),
                 count(dst[2]));
    std::fflush(stderr);
  }
  return {from_some2(std::move(dst[0]), f), from_some2(std::move(dst[1]), f),
          from_some2(std::move(dst[2]), f)};
}

// The template's body is in this source file, so each label type used elsewhere needs an explicit
// instantiation here; a new one would otherwise fail to link.
template TrainDevTest<int32_t> load_data_by_filespec<int32_t>(bool, const int32_t&,
                                                              const std::vector<FilespecEntry>&,
                                                              const DataReader<int32_t>&);
template TrainDevTest<double> load_data_by_filespec<double>(bool, const double&,
                                                            const std::vector<FilespecEntry>&,
                                                            const DataReader<double>&);
template TrainDevTest<Label> load_data_by_filespec<Label>(bool, const Label&,
                                                          const std::vector<FilespecEntry>&,
                                                          const DataReader<Label>&);

}  // namespace Data
