// The loaders' inputs (standard input buffered for the second pass, files
// opened by name) and the padding of explicit examples to the set's classes.
#include <algorithm>
#include <memory>
#include <string>

#include "data/data_load.hpp"
#include "util/util_core.hpp"
#include "util/util_io.hpp"

namespace Data {

// Each line is stored with its own '\n', so lines stay separate in the joined text. Input without
// lines gives an empty string, not a null pointer.
std::shared_ptr<const std::string> buffer_input(Util::InChannel& ch) {
  auto text = std::make_shared<std::string>();
  std::string_view line;
  while (ch.read_line(line)) {
    text->append(line);
    text->push_back('\n');
  }
  return text;
}

std::unique_ptr<Util::InChannel> open_h(const std::string& name) {
  auto ch = Util::my_open_in(name);
  // The wrapper takes over the channel that my_open_in returned; a channel under another name is
  // passed on as it is.
  if (name == "-") return std::make_unique<OneShotChannel>(std::move(ch));
  return ch;
}

void close_h(const std::string& name, std::unique_ptr<Util::InChannel> ch) {
  Util::my_close_in(name, std::move(ch));
}

// Widens only the outer per-class arrays: with 3 classes, an example holding 2 views gets a new
// array of 3 whose first 2 are the old views. Longer arrays are kept.
void pad_class_arrays(DataSet& set) {
  if (set.implicit || set.num_classes <= 0) return;
  const size_t k = static_cast<size_t>(set.num_classes);
  const bool values = set.class_values.length() > 0;
  for (int64_t n = 0; n < set.class_ids.length(); ++n) {
    std::span<IndexView> ids = set.class_ids.get(n);
    if (ids.size() < k) {
      auto wide = Util::alloc_array<IndexView>(k);
      std::copy(ids.begin(), ids.end(), wide.begin());
      set.class_ids.at(n) = wide;
    }
    // The bound on n matters where class_values is shorter than class_ids.
    if (values && n < set.class_values.length()) {
      std::span<FloatView> vals = set.class_values.get(n);
      if (vals.size() < k) {
        auto wide = Util::alloc_array<FloatView>(k);
        std::copy(vals.begin(), vals.end(), wide.begin());
        set.class_values.at(n) = wide;
      }
    }
  }
}

}  // namespace Data
