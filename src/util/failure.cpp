// The printed form of a failure: its kind and its message as a quoted,
// escaped literal.
#include "util/failure.hpp"

#include <cstdio>

namespace vorel {

std::string describe(const Failure& f) {
  std::string s = f.kind();
  if (!f.has_message()) return s;
  s += "(\"";
  for (unsigned char c : f.message()) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\b':
        s += "\\b";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\%03u", c);
          s += b;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += "\")";
  return s;
}

}  // namespace vorel
