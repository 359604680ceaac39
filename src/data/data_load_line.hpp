// Internal to the loaders: the parse of one data line's directives and
// features, shared by both layouts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/failure.hpp"
#include "util/util_parse.hpp"
#include "util/util_vocab.hpp"

namespace Data::lineparse {

[[noreturn]] inline void fail_line(const char* what, int64_t line) {
  vorel::fail(std::string(what) + std::to_string(line));
}

// The vocabulary refuses "#"; a data line says where it met one.
inline void check_name(std::string_view name, int64_t line) {
  if (name.size() == 1 && name[0] == '#')
    vorel::fail("feature name # on line " + std::to_string(line) + " is not allowed");
}

// Reads the directives after the label; returns the position of the first
// token after them. A directive may start at position 6 at the latest.
inline size_t read_directives(const std::vector<std::string_view>& toks, int64_t line,
                              float& weight, int32_t& task) {
  size_t pos = 1;
  const size_t last = toks.size() - 1;
  while (pos <= 6 && pos <= last) {
    std::string_view t = toks[pos];
    if (t == "$$$WEIGHT") {
      if (pos + 1 > last) fail_line("$$$WEIGHT expects an argument on line ", line);
      weight = Util::finite_float_err("$$$WEIGHT", line, toks[pos + 1]);
      pos += 2;
    } else if (t == "$$$TASK") {
      if (pos + 1 > last) fail_line("$$$TASK expects an argument on line ", line);
      task = static_cast<int32_t>(Util::int_of_string_err(line, toks[pos + 1]));
      pos += 2;
    } else if (t == "$$$OUTOFDOMAIN") {
      task = 1;
      pos += 1;
    } else {
      break;
    }
  }
  return pos;
}

// Feature tokens from position pos: names, or name/value pairs (an odd last
// token is ignored). The line's names are hashed and their vocabulary slots
// announced before the first lookup, so that the cache misses overlap.
// hashes: scratch.
template <bool Values>
void read_features(const std::vector<std::string_view>& toks, size_t pos, int64_t line,
                   std::vector<uint64_t>& hashes, std::vector<int32_t>& ids,
                   std::vector<float>& vals, int32_t& maxf) {
  const size_t n = toks.size();
  constexpr size_t step = Values ? 2 : 1;
  const size_t end = Values ? (n > pos ? n - (n - pos) % 2 : pos) : n;
  hashes.clear();
  for (size_t i = pos; i < end; i += step) {
    uint64_t h = Util::vocab_hash(toks[i]);
    Util::vocab_prefetch(h);
    hashes.push_back(h);
  }
  size_t k = 0;
  for (size_t i = pos; i < end; i += step, ++k) {
    check_name(toks[i], line);
    int32_t id = Util::get_vocab_hashed(toks[i], hashes[k]);
    if constexpr (Values)
      vals.push_back(Util::finite_float_err("feature value", line, toks[i + 1]));
    ids.push_back(id);
    if (id > maxf) maxf = id;
  }
}

}  // namespace Data::lineparse
