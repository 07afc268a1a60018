/*
 * Reads typed numbers with the C library's strto functions and formats values for output. The
 * integer parsers build on the widest type and then check the range, and every parser gives
 * nullopt when unread characters follow the number.
 */
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace panelhost {

std::optional<uint64_t> parse_u64(const std::string& text) {
  // strtoull itself would skip leading blanks and accept a sign, turning "-1" into the largest
  // value.
  if (text.empty() || text[0] == '-' || text[0] == '+' ||
      isspace(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is octal 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Past the largest value strtoull sets ERANGE and gives the largest.
  if (errno || *end) return std::nullopt;
  return uint64_t(v);
}

std::optional<uint32_t> parse_u32(const std::string& text) {
  std::optional<uint64_t> v = parse_u64(text);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(*v);
}

std::optional<int> parse_int(const std::string& text) {
  if (text.empty() || text[0] == ' ') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno || *end || v < -2147483647ll - 1 || v > 2147483647ll) return std::nullopt;
  return int(v);
}

std::optional<double> parse_double(const std::string& text) {
  if (text.empty() || text[0] == ' ') return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (*end) return std::nullopt;
  return v;
}

std::string hex(uint64_t value, int digits) {
  char b[24];
  snprintf(b, sizeof b, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return b;
}

std::string number_text(double v, NumberStyle style) {
  if (style == NumberStyle::BRIEF) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
  }
  if (style == NumberStyle::EXACT) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    char b[40];
    // Seventeen significant digits are enough to tell any two doubles apart.
    snprintf(b, sizeof b, "%.17g", v);
    return b;
  }
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char b[32];
  // to_chars writes no terminating null, so the string's end comes from r.ptr.
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

}  // namespace panelhost
