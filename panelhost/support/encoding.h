// Text as the host holds it: UTF-8, everywhere. Text enters in other forms
// (the system's wide strings, a module's bytes in its own code page) and is
// turned into UTF-8 once, where it enters; a name going to the system goes
// as a wide string, so any name the system allows opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace panelhost {

// UTF-16 from the system, as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(std::wstring_view wide);
// UTF-8 as the system's wide string, for its W calls. Bytes that are no
// UTF-8 (there should be none) become U+FFFD.
std::wstring wide(std::string_view utf8_text);

// The program's arguments as the system holds them (wide), each as UTF-8:
// argv's narrow strings are in the ANSI code page, which names outside it
// do not survive. The first is the program.
std::vector<std::string> utf8_arguments();

// Bytes in a code page (a module's text), as UTF-8. A byte or sequence the
// code page does not map becomes U+FFFD; a code page the system does not
// know reads as the system's ANSI code page.
std::string utf8_from_code_page(std::string_view bytes, uint32_t code_page);
// The system's ANSI code page: what a module's text is read in when its
// version block names no code page of its own.
uint32_t ansi_code_page();
// Whether `code_page` is one narrow text can be in and the system knows
// (not UTF-16, which no byte string is).
bool narrow_code_page(uint32_t code_page);

// The length of the well-formed UTF-8 sequence at byte `at` of `text`, or 0
// where what starts there is no UTF-8.
size_t utf8_sequence_at(std::string_view text, size_t at);
// Whether `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);
// `text` if it is well-formed UTF-8, else with each byte that breaks it
// replaced by U+FFFD: the last guard of a writer, which must never fail on
// text nor write what is not UTF-8.
std::string valid_utf8_text(std::string_view text);

}  // namespace panelhost
