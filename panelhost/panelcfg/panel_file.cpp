/*
 * Turns the bytes of a panel.cfg into a PanelFile in one pass over its lines. read_panel_file cuts
 * the bytes with split_lines, drops each line's comment, and lets the section it is in decide
 * whether a line is a title, a window's key or something to warn about. A gauge line's key goes
 * through numbered and its value through read_gauge_value; what these cannot read ends up in that
 * gauge's own `problem`, not in the file's warnings. Offsets and line numbers come from
 * split_lines, so they fit those of another split of the same bytes.
 */
#include "panel_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace panelhost::panelcfg {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  // The cast matters for bytes above 0x7F, which may be negative as char; std::tolower is
  // undefined for those.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool all_digits(const std::string& s) {
  // Empty text is no number, so a lone sign or a key of just "gauge" is refused.
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The largest whole number a panel file's position or size is read as.
constexpr long long LARGEST_WHOLE = 999999999;

// A whole number, with an optional sign: "-12", "+3", "40". `out_of_range`
// is set for digits alone that are too many to be read.
std::optional<int> whole_number(const std::string& text, bool* out_of_range = nullptr) {
  std::string s = trim(text);
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  // Not trimmed again, so "- 12" is refused.
  std::string digits = s.substr(i);
  if (!all_digits(digits)) return std::nullopt;
  // Leading zeros do not count towards the nine digits: "0000000012" reads as 12, while
  // "1234567890" is out of range. Nine digits fit an int, so std::stoi cannot throw.
  size_t first = digits.find_first_not_of('0');
  if (first != std::string::npos && digits.size() - first > 9) {
    if (out_of_range) *out_of_range = true;
    return std::nullopt;
  }
  int v = first == std::string::npos ? 0 : std::stoi(digits.substr(first));
  return s[0] == '-' ? -v : v;
}

// The number after a prefix, "gauge07" -> 7 for "gauge"; -1 when the rest
// is not digits, -2 when they are more than `largest`.
int numbered(const std::string& key, const std::string& prefix, int largest = MAX_GAUGE_NUMBER) {
  // Only the key is lowered, so `prefix` has to be given in lower case.
  std::string k = lower(key);
  if (k.compare(0, prefix.size(), prefix) != 0) return -1;
  std::string digits = k.substr(prefix.size());
  if (!all_digits(digits)) return -1;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  // The digit count is tested first, which keeps std::stoi from throwing on a long number. With
  // the default limit "gauge1000000" passes that test, is more than 999999 and gives -2.
  if (digits.size() - first > 9 || std::stoi(digits.substr(first)) > largest) return -2;
  return std::stoi(digits.substr(first));
}

// Gives at least one field, an empty one for empty text, so a caller may use the first without
// checking. "1,,2" gives three, the middle one empty.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    // On the last field `comma` is npos; the length is then still past the end, and substr stops
    // at the end of the text.
    fields.push_back(trim(s.substr(start, comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// A piece of a line as a warning quotes it: whole up to 80 bytes.
std::string clip(const std::string& text) {
  if (text.size() <= 80) return text;
  return text.substr(0, 64) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Stops at the first problem and keeps what was read before it: with a bad Y, the module, gauge
// and X are still set.
void read_gauge_value(GaugeLine& g) {
  std::vector<std::string> fields = split_commas(g.value);
  size_t bang = fields[0].find('!');
  if (bang == std::string::npos) {
    g.problem = "no '!' between module and gauge in \"" + clip(fields[0]) + "\"";
    return;
  }
  g.module = trim(fields[0].substr(0, bang));
  g.gauge = trim(fields[0].substr(bang + 1));
  if (g.module.empty() || g.gauge.empty()) {
    g.problem = g.module.empty() ? "no module name before '!'" : "no gauge name after '!'";
    return;
  }
  // The first field is module!gauge, so X and Y make three.
  if (fields.size() < 3) {
    g.problem = "no position: the line needs X, Y after the gauge";
    return;
  }
  const char* names[] = {"X", "Y", "W", "H"};
  std::optional<int>* slots[] = {&g.x, &g.y, &g.width, &g.height};
  // Fields past H are ignored, but a trailing comma after Y makes an empty W, which is a problem.
  for (size_t i = 1; i < fields.size() && i <= 4; ++i) {
    bool too_large = false;
    *slots[i - 1] = whole_number(fields[i], &too_large);
    if (!*slots[i - 1]) {
      g.problem = too_large ? std::string(names[i - 1]) + " is out of range: " + clip(fields[i]) +
                                  " is more than " + std::to_string(LARGEST_WHOLE)
                            : std::string(names[i - 1]) + " is not a whole number: \"" +
                                  clip(fields[i]) + "\"";
      return;
    }
  }
  if ((g.width && *g.width <= 0) || (g.height && *g.height <= 0)) {
    g.problem = "a size of zero or less";
  }
}

// The comment of a line's text removed: "//" and everything after it.
std::string without_comment(const std::string& text, std::string* comment) {
  // The first "//" counts wherever it stands, inside a value too.
  size_t at = text.find("//");
  if (at == std::string::npos) return text;
  if (comment) *comment = text.substr(at + 2);
  return text.substr(0, at);
}

}  // namespace

std::vector<Line> split_lines(const std::string& bytes) {
  std::vector<Line> lines;
  // The mark is skipped by offset, not cut off, so `begin`, `end` and `next` remain positions in
  // the whole of `bytes`.
  size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int number = 0;
  while (pos < bytes.size()) {
    Line l;
    l.number = ++number;
    l.begin = pos;
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) {
      // `next` equal to `end` is how a last line without a line end is told from the others.
      l.end = l.next = bytes.size();
    } else {
      // For "ab\r\n" at 0, lf is 3, so `end` is 2 and `next` is 4. The test against `pos` keeps an
      // empty line from looking at the byte before its own start.
      l.end = (lf > pos && bytes[lf - 1] == '\r') ? lf - 1 : lf;
      l.next = lf + 1;
    }
    lines.push_back(l);
    pos = l.next;
  }
  return lines;
}

int window_number(const std::string& section) {
  // A number too large (-2) becomes -1 as well, so callers need only test for a negative. The
  // limit is wider than for gauges: "Window1000000" is a window.
  return std::max(-1, numbered(trim(section), "window", LARGEST_WHOLE));
}

std::string window_section_name(int number) {
  char name[24];
  std::snprintf(name, sizeof name, "Window%02d", number);
  return name;
}

// The pointers go into `windows`: they last only as long as this PanelFile and until that vector
// changes. Sections that share a number are all returned.
std::vector<const Window*> PanelFile::find_windows(int number) const {
  std::vector<const Window*> found;
  for (const Window& w : windows)
    if (w.number == number) found.push_back(&w);
  return found;
}

PanelFile read_panel_file(const std::string& bytes) {
  PanelFile file;
  file.bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::vector<Line> lines = split_lines(bytes);
  // Stays when the first line has no line end; otherwise the first line decides, even if later
  // ones differ.
  file.line_end = "\r\n";
  if (!lines.empty() && lines[0].next > lines[0].end)
    file.line_end = bytes.substr(lines[0].end, lines[0].next - lines[0].end);

  enum class In { nothing, titles, window, other } in = In::nothing;
  auto warn = [&](int line, const std::string& text) { file.warnings.push_back({line, text}); };
  for (const Line& l : lines) {
    std::string comment;
    std::string text = trim(without_comment(bytes.substr(l.begin, l.end - l.begin), &comment));
    if (text.empty()) {
      // A gauge line put out of use: "//gauge04=Module!Gauge, 1, 2".
      std::string c = trim(comment);
      size_t eq = c.find('=');
      // In::window is set only where a window is also pushed, so back() has one to return here and
      // below.
      if (in == In::window && eq != std::string::npos) {
        int n = numbered(trim(c.substr(0, eq)), "gauge");
        if (n >= 0) file.windows.back().commented_numbers.push_back(n);
      }
      continue;
    }
    if (text[0] == '[') {
      size_t close = text.find(']');
      if (close == std::string::npos) {
        warn(l.number, "a section name without its closing ']': " + text);
        // Counted as a section even without its ']', so the lines after it are not taken for the
        // window before.
        file.section_lines.push_back(l.number);
        in = In::other;
        continue;
      }
      if (close + 1 != text.size())
        warn(l.number, "text after the section name's ']' is not read: " + text);
      // For "[Window01]" `close` is 9, and the 8 characters from 1 are the name.
      std::string name = trim(text.substr(1, close - 1));
      file.section_lines.push_back(l.number);
      if (lower(name) == "window titles") {
        in = In::titles;
      } else if (window_number(name) >= 0) {
        in = In::window;
        Window w;
        w.section = name;
        w.number = window_number(name);
        w.line = l.number;
        // Starts at the header, so a window without keys still has a line to add after.
        w.last_key = l;
        file.windows.push_back(w);
      } else {
        in = In::other;
      }
      continue;
    }
    // The first '=' splits the line; later ones stay in the value.
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
      if (in == In::titles || in == In::window)
        warn(l.number, "a line that is neither a section nor KEY=VALUE: " + text);
      else if (in == In::nothing)
        warn(l.number, "a line before the first section: " + text);
      continue;
    }
    std::string key = trim(text.substr(0, eq));
    std::string value = trim(text.substr(eq + 1));
    if (in == In::nothing) {
      warn(l.number, "a line before the first section: " + text);
    } else if (in == In::titles) {
      int n = numbered(key, "window");
      if (n < 0)
        warn(l.number, "[Window Titles] lists windows as WindowNN=TITLE, not " + key);
      else
        file.titles.push_back({l.number, n, value});
    } else if (in == In::window) {
      Window& w = file.windows.back();
      // Moves for keys not known below too, which are passed over without a warning.
      w.last_key = l;
      std::string k = lower(key);
      if (k == "file") {
        w.file = value;
        w.file_line = l.number;
      } else if (k == "size_mm") {
        std::vector<std::string> wh = split_commas(value);
        w.size_line = l.number;
        // Both numbers must read before either is stored, so width and height are set together.
        if (wh.size() == 2 && whole_number(wh[0]) && whole_number(wh[1])) {
          w.width = whole_number(wh[0]);
          w.height = whole_number(wh[1]);
        } else {
          warn(l.number, "size_mm is read as W,H in whole numbers, not " + value);
        }
      } else if (k.compare(0, 5, "gauge") == 0) {
        // The prefix alone leads here, so a key such as "gaugeX" is kept as a gauge line with its
        // problem.
        GaugeLine g;
        g.line = l.number;
        g.key = key;
        g.number = numbered(key, "gauge");
        g.value = value;
        if (g.number == -2)
          g.problem = "the number of " + key + " is out of range: the panel system reads gauge" +
                      " numbers 0 to " + std::to_string(MAX_GAUGE_NUMBER);
        if (g.number == -1) g.problem = "the key " + key + " is not gauge followed by its number";
        // Once the problem is worded, -2 and -1 are the same to users of GaugeLine. The value is
        // left unread, which also keeps read_gauge_value from overwriting that problem.
        if (g.number < 0)
          g.number = -1;
        else
          read_gauge_value(g);
        w.gauges.push_back(g);
      }
    }
  }
  return file;
}

}  // namespace panelhost::panelcfg
