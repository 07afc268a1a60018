// An aircraft's panel.cfg read as panel designers write it: [Window Titles]
// with its WindowNN=TITLE lines, and [WindowNN] sections (names in any
// case) holding the window's background (file=), its design size
// (size_mm=W,H, in the background's pixels) and its gauge lines
// (gaugeNN=MODULE!GAUGE, X, Y[, W[, H]]). "//" starts a comment; lines end
// in CRLF or LF; the text is any 8-bit bytes, kept as they are.
//
// The reader never refuses a file: what it cannot read as one of those
// lines it keeps as a warning with the line's number, and reads on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace panelhost::panelcfg {

// The highest gauge number the panel system reads: six digits.
constexpr int MAX_GAUGE_NUMBER = 999999;

// A line of the file as bytes: [begin, end) is its text, [end, next) its
// line end ("\r\n", "\n" or nothing on a last line without one).
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
  int number = 0;  // 1-based
};

// The lines of `bytes`, a byte-order mark at the start left out of the first.
std::vector<Line> split_lines(const std::string& bytes);

struct Warning {
  int line = 0;
  std::string text;
};

// gaugeNN=MODULE!GAUGE, X, Y[, W[, H]]
struct GaugeLine {
  int line = 0;
  std::string key;    // as written: "gauge03", "Gauge03"
  int number = -1;    // 3; -1 when the key's digits are missing
  std::string value;  // everything after '=', comment and outer blanks removed
  std::string module;
  std::string gauge;
  std::optional<int> x, y, width, height;
  // Why the value is not a gauge line that can be placed ("" when it is):
  // "no '!' between module and gauge", "X is not a whole number: 1O".
  std::string problem;
};

struct Window {
  std::string section;  // the name as written between the brackets
  int number = -1;      // NN of WindowNN
  int line = 0;         // the [WindowNN] line
  std::string file;     // the background, as written; "" when none
  int file_line = 0;
  std::optional<int> width, height;  // size_mm
  int size_line = 0;
  std::vector<GaugeLine> gauges;
  // The numbers of gauge lines put out of use with "//", which a new line
  // does not take: the designer may put them back.
  std::vector<int> commented_numbers;
  // The last line of the section that holds a key (the header when none):
  // a line added to the section goes after it.
  Line last_key;
};

struct Title {
  int line = 0;
  int window = -1;  // NN of WindowNN=...
  std::string title;
};

struct PanelFile {
  bool bom = false;      // starts with EF BB BF
  std::string line_end;  // the first line's: "\r\n" or "\n" ("\r\n" when none ends)
  std::vector<Title> titles;
  std::vector<Window> windows;
  std::vector<Warning> warnings;
  std::vector<int> section_lines;  // the line of every [SECTION], in order

  // The window sections numbered `number`, in file order.
  std::vector<const Window*> find_windows(int number) const;
};

PanelFile read_panel_file(const std::string& bytes);

// "Window01" -> 1 ; -1 for a name that is not Window followed by digits.
int window_number(const std::string& section);

// The section's name for window N as designers write it: "Window01".
std::string window_section_name(int number);

}  // namespace panelhost::panelcfg
