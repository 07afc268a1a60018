#include "edit.h"

#include <algorithm>
#include <cstdio>

namespace panelhost::panelcfg {

int next_gauge_number(const Window& window) {
  int highest = -1;
  std::vector<int> taken = window.commented_numbers;
  for (const GaugeLine& g : window.gauges) taken.push_back(g.number);
  for (int n : taken) highest = std::max(highest, n);
  if (highest < MAX_GAUGE_NUMBER) return highest + 1;
  // Past the last number the panel system reads: the lowest one free.
  std::sort(taken.begin(), taken.end());
  int next = 0;
  for (int n : taken) {
    if (n > next) return next;
    if (n == next) ++next;
  }
  return next <= MAX_GAUGE_NUMBER ? next : -1;
}

std::optional<std::string> remove_lines(const std::string& bytes, const std::vector<int>& numbers) {
  std::vector<Line> lines = split_lines(bytes);
  std::string out;
  size_t from = 0;
  bool removed = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (std::find(numbers.begin(), numbers.end(), l.number) == numbers.end()) continue;
    removed = true;
    if (l.next == l.end && i > 0) {  // the last line, without a line end: the one before goes
      out += bytes.substr(from, lines[i - 1].end - from);
      from = l.end;
    } else {
      out += bytes.substr(from, l.begin - from);
      from = l.next;
    }
  }
  if (!removed) return std::nullopt;
  return out + bytes.substr(from);
}

std::string gauge_key(int number) {
  char key[24];
  std::snprintf(key, sizeof key, "gauge%02d", number);
  return key;
}

std::string insert_line(const std::string& bytes, const PanelFile& file, const Window& window,
                        const std::string& text) {
  const Line& after = window.last_key;
  if (after.next == after.end) {  // the file's last line, without a line end
    return bytes.substr(0, after.end) + file.line_end + text + bytes.substr(after.end);
  }
  return bytes.substr(0, after.next) + text + file.line_end + bytes.substr(after.next);
}

std::optional<std::string> remove_line(const std::string& bytes, const std::string& section,
                                       const std::string& text) {
  std::vector<Line> lines = split_lines(bytes);
  PanelFile file = read_panel_file(bytes);
  for (const Window& w : file.windows) {
    if (window_number(w.section) != window_number(section)) continue;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      if (l.number <= w.line) continue;
      if (bytes.compare(l.begin, l.end - l.begin, text) != 0 || text.size() != l.end - l.begin)
        continue;
      // Still within this window's section: no section line between.
      bool inside = true;
      for (int s : file.section_lines)
        if (s > w.line && s < l.number) inside = false;
      if (!inside) break;
      if (l.next == l.end && i > 0) {
        const Line& before = lines[i - 1];
        return bytes.substr(0, before.end) + bytes.substr(l.end);
      }
      return bytes.substr(0, l.begin) + bytes.substr(l.next);
    }
  }
  return std::nullopt;
}

std::optional<std::string> replace_line(const std::string& bytes, int number,
                                        const std::string& text) {
  for (const Line& l : split_lines(bytes))
    if (l.number == number) return bytes.substr(0, l.begin) + text + bytes.substr(l.end);
  return std::nullopt;
}

namespace {

bool number_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A field of a gauge line's value: where its text is once the blanks
// around it are left out.
struct Field {
  size_t begin = 0, end = 0;
};

}  // namespace

std::optional<std::string> with_gauge_numbers(const std::string& text,
                                              const GaugeNumbers& numbers) {
  // The value: from past the '=' to the comment, as the reader takes it.
  const size_t comment = std::min(text.find("//"), text.size());
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq > comment) return std::nullopt;
  std::vector<Field> fields;  // past the first, module!gauge: X, Y, W, H, ...
  for (size_t at = text.find(',', eq); at < comment; at = text.find(',', at)) {
    size_t begin = at + 1;
    size_t end = std::min(text.find(',', begin), comment);
    Field f{begin, end};
    while (f.begin < f.end && number_blank(text[f.begin])) ++f.begin;
    while (f.end > f.begin && number_blank(text[f.end - 1])) --f.end;
    fields.push_back(f);
    at = end;
  }
  if (fields.size() < 2 || fields[0].begin == fields[0].end || fields[1].begin == fields[1].end)
    return std::nullopt;
  const std::optional<int> wanted[] = {numbers.x, numbers.y, numbers.width, numbers.height};
  if (numbers.height && fields.size() < 3 && !numbers.width) return std::nullopt;

  // Written from the last field back, so that the places of those before
  // stay as found.
  std::string out = text;
  const std::string apart = text.substr(fields[0].end, fields[1].begin - fields[0].end);
  std::string added;
  for (size_t i = fields.size(); i < 4; ++i) {
    if (!wanted[i]) continue;
    added += apart + std::to_string(*wanted[i]);
  }
  out.insert(fields.back().end, added);
  for (size_t i = std::min<size_t>(fields.size(), 4); i-- > 0;) {
    if (!wanted[i]) continue;
    out.replace(fields[i].begin, fields[i].end - fields[i].begin, std::to_string(*wanted[i]));
  }
  return out;
}

}  // namespace panelhost::panelcfg
