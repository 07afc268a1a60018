/*
 * Converts text between UTF-16, UTF-8 and the code pages of byte strings. Text from a code page
 * goes through UTF-16 to UTF-8 unless it is ASCII or already UTF-8. utf8_sequence_at holds the
 * rules for a well-formed sequence, and valid_utf8 and valid_utf8_text both walk a string with it.
 */
#include "encoding.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

namespace panelhost {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  // The first call only measures. As the length is passed explicitly, n counts no terminating
  // zero.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return valid_utf8_text(out);
}

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::vector<std::string> utf8_arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  // On failure the list is empty, without even the program's name.
  if (!args) return out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(args[i]));
  LocalFree(args);
  return out;
}

uint32_t ansi_code_page() { return GetACP(); }

bool narrow_code_page(uint32_t code_page) {
  // 1200 and 1201 are UTF-16, 12000 and 12001 UTF-32: no byte string.
  if (code_page == 0 || code_page == 1200 || code_page == 1201 || code_page == 12000 ||
      code_page == 12001)
    return false;
  return code_page == CP_UTF8 || IsValidCodePage(code_page);
}

std::string utf8_from_code_page(std::string_view bytes, uint32_t code_page) {
  if (bytes.empty()) return {};
  bool ascii = true;
  for (char c : bytes) ascii &= uint8_t(c) < 0x80;
  if (ascii) return std::string(bytes);
  // Done before the UTF-8 test, because the system's own code page may itself be UTF-8.
  if (!narrow_code_page(code_page)) code_page = ansi_code_page();
  if (code_page == CP_UTF8) return valid_utf8_text(bytes);
  int n = MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  if (n <= 0) return valid_utf8_text(bytes);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), w.data(), n);
  return utf8(w);
}

// Gives the length of the sequence starting at `at`, or 0 when it is malformed or cut short: C3 A9
// gives 2, C3 41 gives 0. `at` must be inside the string.
size_t utf8_sequence_at(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return uint8_t(s[i]); };
  auto follows = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  uint8_t b = byte(at);
  if (b < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (b >= 0xC2 && b <= 0xDF) return follows(at + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!follows(at + 1) || !follows(at + 2)) return 0;
    uint8_t c = byte(at + 1);
    if (b == 0xE0 && c < 0xA0) return 0;   // overlong
    if (b == 0xED && c >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!follows(at + 1) || !follows(at + 2) || !follows(at + 3)) return 0;
    uint8_t c = byte(at + 1);
    if (b == 0xF0 && c < 0x90) return 0;   // overlong
    if (b == 0xF4 && c >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_at(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

// Well-formed text comes back unchanged. Otherwise each byte that starts no valid sequence becomes
// one U+FFFD and the walk moves on a single byte, so E2 82 41 turns into two marks and "A".
std::string valid_utf8_text(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence_at(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace panelhost
