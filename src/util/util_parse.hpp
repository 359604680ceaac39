// Util: the strict number syntax of every data, filespec, model and sample
// file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Util {

// ---- strict number parsing; failures name the line ----
// The text of a failed conversion: msg names the conversion, ending closes
// the quoted text and says what it was read as.
std::string parse_failure(const char* msg, int64_t line, std::string_view text,
                          std::string_view ending);
double float_of_string_err(int64_t line, std::string_view text);
// A number that must be finite: "<what> <text> on line <line> is not a
// finite number" (nan, inf, or beyond the double range such as 1e400), or,
// for a finite double beyond the float range, "... is too large for single
// precision".
[[noreturn]] void fail_not_finite(std::string_view what, std::string_view text, int64_t line,
                                  bool beyond_float = false);
// float_of_string_err for a number stored as float32, which must be finite
// there: beyond the float range it fails with "... is too large for single
// precision".
float finite_float_err(std::string_view what, int64_t line, std::string_view text);
int64_t int_of_string_err(int64_t line, std::string_view text);
// The same syntax without a line: nullopt on failure.
std::optional<double> parse_float(std::string_view text);
std::optional<int64_t> parse_int(std::string_view text);
// The integer syntax itself: optional "-", optional base prefix (0x, 0o,
// 0b), digits with underscores after the first; magnitude below 2^63.
struct IntLiteral {
  bool negative;
  bool prefixed;
  uint64_t magnitude;
};
std::optional<IntLiteral> parse_int_literal(std::string_view text);
// Failure texts of plain conversions: "float_of_string", "int_of_string".
double float_of_string(std::string_view text);
int64_t int_of_string(std::string_view text);

// A plain decimal, [-]digits[.digits] of at most 15 digits: the value
// parse_float gives, read without the general reader; nullopt for any other
// text.
std::optional<double> short_decimal(std::string_view text);

}  // namespace Util
