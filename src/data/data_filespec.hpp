// Filespecs: which lines of which files make the train, dev and test parts,
// with what weight.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_load.hpp"

namespace Data {

enum class Section { Train, Dev, Test };

// One position (Pos) or an inclusive span (Span); an "end" bound is -1.
struct RangeItem {
  bool is_span = false;
  int64_t first = 0;
  int64_t last = 0;
  static RangeItem Pos(int64_t p) { return {false, p, p}; }
  static RangeItem Span(int64_t f, int64_t l) { return {true, f, l}; }
};

struct FilespecRange {
  bool all = true;
  std::vector<RangeItem> items;  // when not all
};

struct FilespecEntry {
  std::string file;
  FilespecRange range;
  Section dst = Section::Train;
  double weight = 1.0;
};

std::unique_ptr<Util::InChannel> open_entry(const FilespecEntry& e);
void close_entry(const FilespecEntry& e, std::unique_ptr<Util::InChannel> ch);

Section parse_dst(std::string_view token);
// The tokens after the third of a filespec line.
double read_weight(std::span<const std::string_view> rest);
FilespecRange read_range(std::string_view token);
RangeItem read_range_item(std::string_view item);
// Fails unless every item selects examples 1 .. n of the file.
void check_range(const std::vector<RangeItem>& items, int64_t n, const std::string& file);
int64_t compute_range_size(const std::vector<RangeItem>& items, int64_t n);
inline double round_toward_zero(double x) { return x < 0 ? std::ceil(x) : std::floor(x); }

std::vector<FilespecEntry> load_filespec(const OpenFn& open, const CloseFn& close);

template <class L>
TrainDevTest<L> load_data_by_filespec(bool quiet, const L& default_label,
                                      const std::vector<FilespecEntry>& entries,
                                      const DataReader<L>& reader);

}  // namespace Data
