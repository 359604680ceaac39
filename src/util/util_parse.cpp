// The number syntax of data, filespec, model and sample files.
#include "util/util_parse.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "util/failure.hpp"

namespace Util {

// Reads numbers from text as doubles or 64-bit integers and words the failures. parse_float and
// parse_int answer nullopt on bad text, which the wrappers turn into a failure, with or without a
// line number. Floats go to short_decimal first, then from_chars, then strtod, each taking what
// the one before did not settle. Integers go through parse_int_literal for sign, prefix and
// digits, and parse_int then applies the signed range.
std::string parse_failure(const char* msg, int64_t line, std::string_view text,
                          std::string_view ending) {
  std::string m = "error: \"";
  m += msg;
  m += "\" occured on line ";
  m += std::to_string(line);
  m += " when trying to parse \"";
  m.append(text);
  m.append(ending);
  return m;
}

std::optional<double> parse_float(std::string_view text) {
  char small[64];
  std::string big;
  const char* p;
  size_t n = 0;
  if (auto d = short_decimal(text)) return d;
  bool plain = text.size() < sizeof(small) && text.find('_') == std::string_view::npos;
  if (plain) {
    // Common case: a plain decimal, read exactly (correctly rounded like strtod).
    double d;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // The whole text must be consumed. Out-of-range text such as 1e400 gives an error code here
    // and goes on to strtod, which returns infinity instead of refusing it.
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
  // strtod stops at the first character it cannot use, an embedded NUL included, so a stop
  // anywhere but the end means the text is not one number.
  if (end != p + n || end == p) return std::nullopt;
  return d;
}

std::optional<IntLiteral> parse_int_literal(std::string_view t) {
  size_t i = 0;
  IntLiteral lit{false, false, 0};
  if (i < t.size() && t[i] == '-') {
    lit.negative = true;
    ++i;
  }
  int base = 10;
  if (i + 1 < t.size() && t[i] == '0') {
    char c = t[i + 1];
    if (c == 'x' || c == 'X')
      base = 16;
    else if (c == 'o' || c == 'O')
      base = 8;
    else if (c == 'b' || c == 'B')
      base = 2;
    // A prefix alone, such as 0x, leaves no digit for the loop and is refused after it.
    if (base != 10) i += 2;
  }
  lit.prefixed = base != 10;
  const uint64_t limit = (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool any = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      // An underscore needs an earlier digit of the number: 1_ passes, while _1 and 0x_1 fail.
      if (!any) return std::nullopt;
      continue;
    }
    int dgt;
    if (c >= '0' && c <= '9')
      dgt = c - '0';
    else if (c >= 'a' && c <= 'f')
      dgt = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      dgt = c - 'A' + 10;
    else
      return std::nullopt;
    if (dgt >= base) return std::nullopt;
    // Tested before multiplying, so v stays within 2^63 - 1 and cannot wrap. In base 10 with v =
    // 922337203685477580, a next digit 7 reaches the limit exactly and passes; 8 lowers the
    // quotient to 922337203685477579 and is refused.
    if (v > (limit - dgt) / base) return std::nullopt;
    v = v * base + dgt;
    any = true;
  }
  if (!any) return std::nullopt;
  lit.magnitude = v;
  return lit;
}

std::optional<int64_t> parse_int(std::string_view t) {
  auto lit = parse_int_literal(t);
  if (!lit) return std::nullopt;
  const uint64_t v = lit->magnitude;
  const bool neg = lit->negative;
  // Decimal text is held to the signed 63-bit range, while prefixed text may use all 63 bits as a
  // pattern: 0x7fffffffffffffff has bit 62 set, so bit 63 is set too and the result is -1.
  if (!lit->prefixed) {
    // -2^62 .. 2^62 - 1
    if (v > (uint64_t{1} << 62) || (!neg && v == (uint64_t{1} << 62))) return std::nullopt;
    return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }
  // The 63 bits read as a signed 63-bit value.
  int64_t s = v >= (uint64_t{1} << 62) ? static_cast<int64_t>(v | (uint64_t{1} << 63))
                                       : static_cast<int64_t>(v);
  return neg ? -s : s;
}

double float_of_string_err(int64_t line, std::string_view text) {
  auto d = parse_float(text);
  if (!d) vorel::fail(parse_failure("float_of_string", line, text, "\" as a float"));
  return *d;
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void fail_number(std::string_view what,
                                                        std::string_view text, int64_t line,
                                                        const char* why) {
  std::string m(what);
  m += ' ';
  m.append(text);
  m += " on line ";
  m += std::to_string(line);
  m += why;
  vorel::fail(m);
}

}  // namespace

void fail_not_finite(std::string_view what, std::string_view text, int64_t line,
                     bool beyond_float) {
  fail_number(what, text, line,
              beyond_float ? " is too large for single precision" : " is not a finite number");
}

float finite_float_err(std::string_view what, int64_t line, std::string_view text) {
  const double d = float_of_string_err(line, text);
  const float f = static_cast<float>(d);
  // 1e39 is a finite double but an infinite float, so it is reported as too large for single
  // precision; 1e400 is already infinite as a double and is reported as not finite.
  if (!std::isfinite(f)) fail_not_finite(what, text, line, std::isfinite(d));
  return f;
}

int64_t int_of_string_err(int64_t line, std::string_view text) {
  auto v = parse_int(text);
  if (!v) vorel::fail(parse_failure("int_of_string", line, text, "\" as an int"));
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

std::optional<double> short_decimal(std::string_view text) {
  static constexpr double pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  uint64_t m = 0;
  int digits = 0, after = -1;
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d < 10) {
      // Leading zeros count as well. The cap also keeps after at 15 or less, inside the pow10
      // table.
      if (++digits > 15) return std::nullopt;
      m = m * 10 + d;
      if (after >= 0) ++after;
    } else if (*p == '.' && after < 0) {
      after = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // Below 10^15 the digits are an exact double, so is each power of ten up
  // to 10^15, and one division of the two is correctly rounded: the nearest
  // double, as strtod reads.
  double v = static_cast<double>(m);
  // 12.50 arrives as m = 1250 with after = 2 and gives 12.5; 5. leaves after at 0 and needs no
  // division.
  if (after > 0) v /= pow10[after];
  return negative ? -v : v;
}

}  // namespace Util
