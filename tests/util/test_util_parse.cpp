// The number syntax of data files and option arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"
#include "util/util_parse.hpp"

using testsupport::failure_with_kind;

TEST(UtilParse, FloatsInStrtodSyntaxAfterUnderscoresGo) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double expect;
  };
  // Underscores go before the number is read, so "1_e_3" is 1e3. A leading blank or tab is
  // accepted, and values out of range become infinity or zero instead of failing. In hex the
  // exponent is a power of two: 0x1.8p1 is 1.5 * 2 = 3.
  const Case ok[] = {
      {"1_000", 1000.0},
      {"1e3", 1000.0},
      {" 2.5", 2.5},
      {"\t2.5", 2.5},
      {"0x1p4", 16.0},
      {"0x10", 16.0},
      {"-0x1.8p1", -3.0},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E-2", 0.01},
      {"1_e_3", 1000.0},
      {"_1_", 1.0},
      {"0.1", 0.1},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"00012", 12.0},
      // Long texts take a different path than short ones.
      {"0." + std::string(80, '0') + "1", 1e-81},
      {std::string(70, '_') + "2" + std::string(70, '_'), 2.0},
      {"1" + std::string(70, '0'), 1e70},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, so all three readers must agree with the compiler's own reading of
    // the literal to the last bit.
    EXPECT_EQ(Util::float_of_string_err(1, c.text), c.expect);
    EXPECT_EQ(Util::parse_float(c.text), c.expect);
    EXPECT_EQ(Util::float_of_string(c.text), c.expect);
  }
  // NaN compares unequal even to itself, so these texts cannot sit in the table above.
  for (std::string t : {"nan", "NaN", "-nan", "nan(123)", "N_A_N"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(std::isnan(Util::float_of_string_err(1, t)));
  }
  // Negative zero equals zero under ==, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(Util::float_of_string_err(1, "-0")));

  // Nothing may be left over after the number, not even a blank, and something must be left once
  // the underscores are gone. The entry with a NUL is built with its length, so the byte is part
  // of the text and must not end it quietly.
  const std::string bad[] = {"",
                             "_",
                             "__",
                             "2.5x",
                             "2.5 ",
                             "abc",
                             "1e",
                             "0x",
                             "--1",
                             "1,5",
                             "1.2.3",
                             " ",
                             "inf x",
                             "+-1",
                             "0x1p",
                             "e5",
                             std::string("1\0", 2),
                             "1" + std::string(80, '0') + "z"};
  for (const auto& t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(Util::parse_float(t).has_value());
    // The message quotes the text as it was passed in, with its underscores and any NUL byte, and
    // is compared whole.
    EXPECT_EQ(failure_with_kind([&] { Util::float_of_string_err(7, t); }),
              "Failure:error: \"float_of_string\" occured on line 7 when trying to parse \"" + t +
                  "\" as a float");
    EXPECT_EQ(failure_with_kind([&] { Util::float_of_string(t); }), "Failure:float_of_string");
  }
  EXPECT_EQ(failure_with_kind([] { Util::float_of_string_err(7, "abc"); }),
            "Failure:error: \"float_of_string\" occured on line 7 when trying to parse \"abc\" as "
            "a float");
}

// The quick reader of plain decimals gives strtod's bits, and leaves every
// other text to the general reader.
TEST(UtilParse, ShortDecimalsReadAsStrtodReadsThem) {
  // The fixed seed makes every run test the same texts, so a failure can be repeated.
  std::mt19937_64 g(5);
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.0",
                                    "5.",
                                    ".5",
                                    "007.500",
                                    "0.1",
                                    "0.3",
                                    "0.30000000000000004",
                                    "123456789012345",
                                    "9.99999999999999",
                                    "0.000000000000001",
                                    "1234567890123456"};
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(g() % 16);
    std::string t = g() % 4 == 0 ? "-" : "";
    // The point goes in front of digit number `point`. With 3 digits, 0 gives ".ddd", 1 gives
    // "d.dd", and 3 is never reached in the loop, which leaves a whole number.
    const int point = static_cast<int>(g() % (digits + 1));
    for (int k = 0; k < digits; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + g() % 10);
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const double want = std::strtod(t.c_str(), nullptr);
    const std::optional<double> got = Util::parse_float(t);
    // This has to be an ASSERT, as the next lines read through the optional.
    ASSERT_TRUE(got.has_value()) << t;
    // Comparing bytes instead of values tells -0 from 0, which == would not.
    EXPECT_EQ(std::memcmp(&*got, &want, sizeof want), 0) << t;
    // The quick reader may decline any of these texts, but an answer it does give must have the
    // same bits.
    const std::optional<double> quick = Util::short_decimal(t);
    if (quick) {
      EXPECT_EQ(std::memcmp(&*quick, &want, sizeof want), 0) << t;
    }
  }
  // Several of these, such as "1e3", "+3" and "1_0", are good numbers to parse_float. The quick
  // reader must still turn them down, and with them the sixteen digits without a point.
  for (std::string t :
       {"", "-", ".", "-.", "1e3", "+3", "1.2.3", " 1", "1_0", "0x10", "inf", "1234567890123456"})
    EXPECT_FALSE(Util::short_decimal(t).has_value()) << t;
}

TEST(UtilParse, IntsWithSignBasesUnderscoresAndThe63BitRange) {
  // This is 4611686018427387903, the largest value of a signed 63-bit integer; the smallest is
  // -max62 - 1.
  const int64_t max62 = (int64_t{1} << 62) - 1;
  struct Case {
    std::string text;
    int64_t expect;
  };
  // Decimals must lie within the signed range, but the other bases may use all 63 bits and wrap.
  // So 0x4000000000000000 is the smallest value, 0x7fffffffffffffff is -1, and a minus in front of
  // that gives 1.
  const Case ok[] = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"-42", -42},
      {"007", 7},
      {"1_000", 1000},
      {"1__2", 12},
      {"1_", 1},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0xf_f", 255},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O7", 7},
      {"0b101", 5},
      {"0B1", 1},
      {"4611686018427387903", max62},
      {"-4611686018427387904", -max62 - 1},
      {"0x3fffffffffffffff", max62},
      {"0x4000000000000000", -max62 - 1},  // the 63 bits read as a signed value
      {"0x7fffffffffffffff", -1},
      {"-0x7fffffffffffffff", 1},
      {"0o777777777777777777777", -1},
      {"0b" + std::string(63, '1'), -1},
      {"0" + std::string(40, '0') + "5", 5},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Util::int_of_string_err(1, c.text), c.expect);
    EXPECT_EQ(Util::parse_int(c.text), c.expect);
    EXPECT_EQ(Util::int_of_string(c.text), c.expect);
  }
  // Unlike floats, ints take no plus sign and no leading blank. An underscore may follow a digit
  // but not come before the first one, be it after a sign or a base prefix. The last hex and
  // binary numbers need 64 bits, one more than fits.
  const std::string bad[] = {"",
                             "-",
                             "+5",
                             " 5",
                             "5 ",
                             "_1",
                             "-_1",
                             "0x",
                             "0x_1",
                             "0b",
                             "0b2",
                             "0o8",
                             "0xg",
                             "12a",
                             "1.0",
                             "1e3",
                             "--1",
                             "0u5",
                             "4611686018427387904",
                             "-4611686018427387905",
                             "9223372036854775807",
                             "99999999999999999999999",
                             "0x8000000000000000",
                             "0xffffffffffffffff",
                             "0b1" + std::string(63, '0'),
                             std::string("1\0", 2)};
  for (const auto& t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(Util::parse_int(t).has_value());
    // The line number is too large for 32 bits, so it also checks that the number reaches the
    // message uncut.
    EXPECT_EQ(
        failure_with_kind([&] { Util::int_of_string_err(123456789012, t); }),
        "Failure:error: \"int_of_string\" occured on line 123456789012 when trying to parse \"" +
            t + "\" as an int");
    EXPECT_EQ(failure_with_kind([&] { Util::int_of_string(t); }), "Failure:int_of_string");
  }
}

TEST(UtilParse, FailuresAsTheFatalLineShowsThem) {
  using namespace std::string_literals;
  struct Case {
    std::string shown, expect;
  };
  // The message is shown in quotes with its special characters escaped. Bytes without a short
  // escape appear as three decimal digits, so 0x7f becomes \127 and NUL becomes \000. Not_found
  // carries no message and gets no brackets.
  const Case cases[] = {
      {vorel::describe(vorel::Failure("plain")), "Failure(\"plain\")"},
      {vorel::describe(vorel::Failure("")), "Failure(\"\")"},
      {vorel::describe(vorel::SysError("f: No such file or directory")),
       "Sys_error(\"f: No such file or directory\")"},
      {vorel::describe(vorel::InvalidArgument("index out of bounds")),
       "Invalid_argument(\"index out of bounds\")"},
      {vorel::describe(vorel::NotFound()), "Not_found"},
      {vorel::describe(vorel::Failure("q\"b\\n\nt\tr\rx\x01\x7f"s + '\0' + "end")),
       "Failure(\"q\\\"b\\\\n\\nt\\tr\\rx\\001\\127\\000end\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expect);
  // A token with a NUL byte keeps the whole message.
  try {
    // The s suffix keeps the length of the literal, while a plain C string would end at the NUL
    // and pass as the number 1.
    Util::float_of_string_err(2, "1\0z"s);
    FAIL();
  } catch (const vorel::Failure& f) {
    // The quotes inside the message are escaped when it is shown, hence the doubled escapes in the
    // expected text.
    EXPECT_EQ(vorel::describe(f),
              "Failure(\"error: \\\"float_of_string\\\" occured on line 2 when trying to parse "
              "\\\"1\\000z\\\" as a float\")");
  }
}
