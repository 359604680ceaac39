// Model files: the two-class and multiclass readers and the weight writers.
#include "data/data_model.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/util_core.hpp"
#include "util/util_io.hpp"
#include "util/util_parse.hpp"
#include "util/util_print.hpp"
#include "util/util_vocab.hpp"

namespace Data {

namespace {

[[noreturn]] void malformed(int64_t line) {
  vorel::fail("malformed feature/value pair on line " + std::to_string(line));
}

// What the weight lines' names mean: vocabulary names, or, after a kernel-map
// section, the numbers of the map's dimensions.
struct Names {
  bool numeric = false;
  int dims = 0;

  int64_t id(std::string_view name, int64_t line) const {
    if (name == "**BIAS**") return 0;
    if (!numeric) {
      if (name == "#")
        vorel::fail("feature name # on line " + std::to_string(line) + " is not allowed");
      return Util::get_vocab(name);
    }
    int64_t v = Util::int_of_string(name);
    // -1 is one below the first dimension: the bias slot.
    if (v < -1 || v >= dims)
      vorel::fail("feature " + std::string(name) + " on line " + std::to_string(line) +
                  " is not a dimension of the kernel map (it has " + std::to_string(dims) +
                  " dimensions)");
    return v + 1;
  }
};

// Runs the kernel-map reader on a marker line; the line is copied first since
// the reader goes on reading from the same channel.
void read_section(const KernelMapReader& kmreader, Util::InChannel& ch, std::string_view line,
                  LoadedKernelMapPtr& km, Names& names) {
  std::string header(line);
  auto [map, dims] = kmreader(ch, header);
  km = std::move(map);
  names.numeric = true;
  names.dims = dims;
}

using Pieces = std::vector<std::string_view>;

// Reads a model's lines: a marker line hands the channel to the kernel-map
// reader, every other line goes to weight_line with its pieces, its number
// and what its names mean. Returns the map, if there was one.
template <class F>
LoadedKernelMapPtr read_model_lines(const KernelMapReader& kmreader, Util::InChannel& ch,
                                    F&& weight_line) {
  LoadedKernelMapPtr km;
  Names names;
  Pieces tok;
  std::string_view line;
  int64_t lineno = 0;
  while (ch.read_line(line)) {
    ++lineno;
    split_blank(line, tok);
    if (tok.empty()) malformed(lineno);
    if (tok[0] == "***KERNELMAP***") {
      read_section(kmreader, ch, line, km, names);
      continue;
    }
    weight_line(tok, lineno, names);
  }
  return km;
}

}  // namespace

Model read_twoclass_model(const KernelMapReader& kmreader, Util::InChannel& ch) {
  FloatVec w(1024, 0.0f);
  Model m;
  m.kernel_map =
      read_model_lines(kmreader, ch, [&](const Pieces& tok, int64_t lineno, const Names& names) {
        if (tok.size() != 2) malformed(lineno);
        int64_t id;
        if (names.numeric && tok[0] == z_name) {
          id = names.dims + 1;  // beyond every mapped example's ids
          m.z_slot = id;
        } else {
          id = names.id(tok[0], lineno);
        }
        const float v = Util::finite_float_err("weight", lineno, tok[1]);
        if (id >= static_cast<int64_t>(w.size())) w.resize(static_cast<size_t>(2 * id), 0.0f);
        w[id] = v;
      });
  m.weights.is_mat = false;
  m.weights.vec = std::move(w);
  return m;
}

Model read_multiclass_model(const KernelMapReader& kmreader, Util::InChannel& ch) {
  std::vector<std::vector<double>> rows;
  std::vector<double> vals;
  Model m;
  m.kernel_map =
      read_model_lines(kmreader, ch, [&](const Pieces& tok, int64_t lineno, const Names& names) {
        if (tok[0] == "***NAMEDLABELSIDS***") {
          int32_t& mc = max_class_id();
          mc = 0;
          for (size_t i = 1; i < tok.size(); ++i) {
            std::string name(tok[i]);
            class_of_name()[name] = mc;
            name_of_class()[mc] = std::move(name);
            ++mc;
          }
          --mc;
          if (tok.size() > 1) note_class_source(tok.back(), lineno);
          return;
        }
        int64_t id = names.id(tok[0], lineno);
        vals.clear();
        for (size_t i = 1; i < tok.size(); ++i) {
          vals.push_back(Util::float_of_string_err(lineno, tok[i]));
          if (!std::isfinite(vals.back())) Util::fail_not_finite("weight", tok[i], lineno);
        }
        const size_t k = vals.size();
        if (id >= static_cast<int64_t>(rows.size()))
          rows.resize(static_cast<size_t>(2 * (id + 4)), std::vector<double>(k, 0.0));
        std::vector<double>& row = rows[id];
        // Rows are sized by the line that created them; a longer line lengthens
        // its row, the missing entries meaning weight 0 as before.
        if (row.size() < k) row.resize(k, 0.0);
        for (size_t c = 0; c < k; ++c) row[c] = vals[c];
      });
  m.weights.is_mat = true;
  m.weights.mat = std::move(rows);
  return m;
}

Model read_model(const KernelMapReader& kmreader, Util::InChannel& ch,
                 std::string_view model_type) {
  if (model_type == "binary" || model_type == "binomial" || model_type == "density" ||
      model_type == "perceptron")
    return read_twoclass_model(kmreader, ch);
  if (model_type == "multiclass" || model_type == "multitron")
    return read_multiclass_model(kmreader, ch);
  vorel::fail("'" + std::string(model_type) + "' is not a valid optimization type");
}

void printMatrixVocab(const DataSet& trainX, std::span<const float> w, bool raw) {
  const int64_t F = trainX.num_features;
  const int64_t K = trainX.num_classes;
  auto differs = [&](int64_t f) {
    const double b = w[f];
    for (int64_t c = 1; c < K; ++c)
      if (std::fabs(static_cast<double>(w[c * F + f]) - b) > 1e-10) return true;
    return false;
  };
  // Checked before the first line so that a bad call writes no partial model.
  Util::check_finite_weights(w);
  if (K > 1) {
    if (static_cast<int64_t>(w.size()) < F * K)
      vorel::fail("printMatrixVocab: " + std::to_string(w.size()) + " weights for " +
                  std::to_string(F) + " features and " + std::to_string(K) + " classes");
    for (int64_t f = 1; f < F; ++f)
      if (!Util::vocab_name(f) && differs(f))
        vorel::fail("printMatrixVocab: feature id " + std::to_string(f) + " has no name");
  }
  std::string line;
  for (int64_t f = 0; f < F; ++f) {
    if (K > 1 && differs(f)) {
      line.clear();
      line.append(f == 0 ? std::string_view("**BIAS**") : std::string_view(*Util::vocab_name(f)));
      line.push_back('\t');
      const double base = raw ? 0.0 : static_cast<double>(w[f]);
      Util::append_fixed20(line, static_cast<double>(w[f]) - base);
      for (int64_t c = 1; c < K; ++c) {
        line.push_back(' ');
        Util::append_fixed20(line, static_cast<double>(w[c * F + f]) - base);
      }
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
  }
}

void printNames() {
  const int32_t mc = max_class_id();
  std::vector<const std::string*> table(mc >= 0 ? static_cast<size_t>(mc) + 1 : 0, nullptr);
  for (const auto& [name, id] : class_of_name()) {
    // Ids past the table (left by an earlier, longer list of names) have no
    // column; of two names on one id the later binding wins.
    if (id < 0 || id > mc) continue;
    auto latest = name_of_class().find(id);
    if (table[id] && latest != name_of_class().end() && latest->second != name) continue;
    table[id] = &name;
  }
  std::fputs("***NAMEDLABELSIDS***", stdout);
  for (const std::string* n : table) {
    std::fputc('\t', stdout);
    Util::print_name(n ? std::string_view(*n) : "***UNKNOWNCLASS***");
  }
  std::fputc('\n', stdout);
}

}  // namespace Data
