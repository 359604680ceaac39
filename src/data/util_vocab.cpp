/*
 * Gives each feature name an int32 id, counting up from 1, in one table shared by the whole
 * process, and turns text into numbers under a strict syntax. get_vocab adds names as it meets
 * them, while the id-to-name lookups only read. The parsers return nullopt on bad text; the
 * failing conversions wrap them and add just the message.
 */
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "data/util.hpp"

namespace Util {

namespace {

struct StrHash {
  using is_transparent = void;
  // Not noexcept: the table then keeps each hash code and never recomputes one.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct StrEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// names points at the keys stored inside ids. The map's nodes stay put when it rehashes, so these
// pointers survive growth, but erasing a key would leave its slot dangling.
struct Vocab {
  std::unordered_map<std::string, int32_t, StrHash, StrEq> ids;
  std::vector<const std::string*> names{nullptr};  // by id; slot 0 is the bias
  int32_t next = 1;
};

Vocab& vocab() {
  static Vocab v;
  return v;
}

std::string parse_failure(const char* msg, int64_t line, std::string_view text, const char* as) {
  std::string m = "error: \"";
  m += msg;
  m += "\" occured on line ";
  m += std::to_string(line);
  m += " when trying to parse \"";
  m.append(text);
  m += "\" as ";
  m += as;
  return m;
}

}  // namespace

int32_t get_vocab(std::string_view name) {
  if (name == "#") vorel::fail("");
  Vocab& v = vocab();
  auto it = v.ids.find(name);
  if (it != v.ids.end()) return it->second;
  int32_t id = v.next++;
  // The name is copied into the table here, so callers may pass a view into a line buffer that is
  // soon overwritten.
  auto ins = v.ids.emplace(std::string(name), id).first;
  if (v.names.size() <= static_cast<size_t>(id)) v.names.resize(id + 1, nullptr);
  v.names[id] = &ins->first;
  return id;
}

const std::string* vocab_name(int64_t id) {
  const Vocab& v = vocab();
  if (id <= 0 || static_cast<uint64_t>(id) >= v.names.size()) return nullptr;
  return v.names[id];
}

std::string get_vocab_str(int64_t id) {
  if (id == 0) return "**BIAS**";
  const std::string* n = vocab_name(id);
  return n ? *n : "**UNKNOWN**";
}

void reset_vocab(int64_t d) {
  Vocab& v = vocab();
  v.ids.clear();
  v.names.assign(1, nullptr);
  v.next = 1;
  // Ids start at 1, so d = 3 gives "0", "1" and "2" the ids 1, 2 and 3 and leaves next at 4.
  for (int64_t i = 0; i < d; ++i) get_vocab(std::to_string(i));
}

int32_t vocab_next() { return vocab().next; }

std::optional<double> parse_float(std::string_view text) {
  char small[64];
  std::string big;
  const char* p;
  size_t n = 0;
  bool plain = text.size() < sizeof(small) && text.find('_') == std::string_view::npos;
  if (plain) {
    // Common case: a plain decimal, read exactly (correctly rounded like strtod).
    double d;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // A partial or out-of-range read falls through to strtod: 0x1p3 stops from_chars at the x but
    // gives 8 below.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty() &&
        text[0] != 'i' && text[0] != 'I' && text[0] != 'n' && text[0] != 'N')
      return d;
  }
  if (text.size() < sizeof(small)) {
    for (char c : text)
      if (c != '_') small[n++] = c;
    small[n] = '\0';
    p = small;
  } else {
    for (char c : text)
      if (c != '_') big.push_back(c);
    n = big.size();
    p = big.c_str();
  }
  if (n == 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(p, &end);
  // The end must fall right after the n kept characters, so trailing text or an embedded zero byte
  // is rejected. Only the position is tested: 1e999 passes and gives infinity.
  if (end != p + n || end == p) return std::nullopt;
  return d;
}

std::optional<int64_t> parse_int(std::string_view t) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && t[i] == '-') {
    neg = true;
    ++i;
  }
  int base = 10;
  if (i + 1 < t.size() && t[i] == '0') {
    char c = t[i + 1];
    if (c == 'x' || c == 'X') base = 16;
    else if (c == 'o' || c == 'O') base = 8;
    else if (c == 'b' || c == 'B') base = 2;
    if (base != 10) i += 2;
  }
  // Decimal text may reach 2^62 so that -2^62 can be read; the prefixed forms may fill 63 bits.
  const uint64_t limit = base == 10 ? (uint64_t{1} << 62) : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      if (!any) return std::nullopt;
      continue;
    }
    int dgt;
    if (c >= '0' && c <= '9') dgt = c - '0';
    else if (c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
    else return std::nullopt;
    if (dgt >= base) return std::nullopt;
    // Tests the bound before multiplying, so v never wraps. In decimal, after 461168601842738790 a
    // digit 4 gives exactly 2^62 and passes, while a 5 lowers the quotient to 461168601842738789
    // and fails.
    if (v > (limit - dgt) / base) return std::nullopt;
    v = v * base + dgt;
    any = true;
  }
  if (!any) return std::nullopt;
  int64_t r;
  if (base == 10) {
    // -2^62 .. 2^62 - 1
    if (!neg && v == (uint64_t{1} << 62)) return std::nullopt;
    r = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  } else {
    // The 63 bits read as a signed 63-bit value.
    int64_t s = v >= (uint64_t{1} << 62) ? static_cast<int64_t>(v | (uint64_t{1} << 63))
                                         : static_cast<int64_t>(v);
    // 0x7fffffffffffffff has bit 62 set, so it becomes -1, and with a minus sign 1.
    // -0x4000000000000000 gives 2^62, one more than decimal text can reach.
    r = neg ? -s : s;
  }
  return r;
}

double float_of_string_err(int64_t line, std::string_view text) {
  auto d = parse_float(text);
  if (!d) vorel::fail(parse_failure("float_of_string", line, text, "a float"));
  return *d;
}

int64_t int_of_string_err(int64_t line, std::string_view text) {
  auto v = parse_int(text);
  if (!v) vorel::fail(parse_failure("int_of_string", line, text, "an int"));
  return *v;
}

double float_of_string(std::string_view text) {
  auto d = parse_float(text);
  if (!d) vorel::fail("float_of_string");
  return *d;
}

int64_t int_of_string(std::string_view text) {
  auto v = parse_int(text);
  if (!v) vorel::fail("int_of_string");
  return *v;
}

}  // namespace Util
