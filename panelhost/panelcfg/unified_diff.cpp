#include "unified_diff.h"

#include <algorithm>
#include <vector>

#include "panel_file.h"

namespace panelhost::panelcfg {
namespace {

struct TextLine {
  std::string text;
  std::string end;  // its line end, compared with the text
  bool operator==(const TextLine& o) const { return text == o.text && end == o.end; }
};

std::vector<TextLine> text_lines(const std::string& bytes) {
  std::vector<TextLine> lines;
  // The byte-order mark belongs to the first line here, so that adding or
  // removing one shows as a change.
  for (const Line& l : split_lines(bytes)) {
    size_t begin = l.number == 1 ? 0 : l.begin;
    lines.push_back({bytes.substr(begin, l.end - begin), bytes.substr(l.end, l.next - l.end)});
  }
  return lines;
}

// "-START,COUNT" as unified diffs write it: COUNT left out when it is 1, and
// START the line before the hunk when COUNT is 0.
std::string range(size_t first, size_t count) {
  std::string r = std::to_string(count == 0 ? first : first + 1);
  if (count != 1) {
    r.push_back(',');
    r.append(std::to_string(count));
  }
  return r;
}

void put(std::string& out, char mark, const TextLine& line) {
  out += mark;
  out += line.text;
  out += '\n';
  if (line.end.empty()) out += "\\ No newline at end of file\n";
}

// Lines changed in place, a and b as many: a hunk for each group of
// changed lines, unchanged ones between them shown as context.
std::string hunks_in_place(const std::vector<TextLine>& a, const std::vector<TextLine>& b,
                           size_t context) {
  std::string out;
  const size_t n = a.size();
  for (size_t i = 0; i < n;) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    // This group ends where more than twice the context of unchanged lines
    // follow its last change, or at the file's end.
    size_t last = i;
    for (size_t j = i + 1; j < n && j - last <= 2 * context + 1; ++j)
      if (!(a[j] == b[j])) last = j;
    const size_t start = i - std::min(i, context);
    const size_t end = std::min(n, last + 1 + context);
    out += "@@ -" + range(start, end - start) + " +" + range(start, end - start) + " @@\n";
    for (size_t k = start; k < end;) {
      if (a[k] == b[k]) {
        put(out, ' ', a[k++]);
        continue;
      }
      size_t run = k;
      while (run < end && !(a[run] == b[run])) ++run;
      for (size_t m = k; m < run; ++m) put(out, '-', a[m]);
      for (size_t m = k; m < run; ++m) put(out, '+', b[m]);
      k = run;
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string unified_diff(const std::string& old_name, const std::string& new_name,
                         const std::string& old_bytes, const std::string& new_bytes) {
  if (old_bytes == new_bytes) return "";
  std::vector<TextLine> a = text_lines(old_bytes), b = text_lines(new_bytes);
  const size_t context = 3;
  if (a.size() == b.size())
    return "--- " + old_name + "\n+++ " + new_name + "\n" + hunks_in_place(a, b, context);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  size_t before = std::min(head, context);
  size_t after = std::min(tail, context);
  size_t start = head - before;
  size_t a_count = before + (a.size() - head - tail) + after;
  size_t b_count = before + (b.size() - head - tail) + after;

  std::string out = "--- " + old_name + "\n+++ " + new_name + "\n";
  out += "@@ -" + range(start, a_count) + " +" + range(start, b_count) + " @@\n";
  for (size_t i = start; i < head; ++i) put(out, ' ', a[i]);
  for (size_t i = head; i < a.size() - tail; ++i) put(out, '-', a[i]);
  for (size_t i = head; i < b.size() - tail; ++i) put(out, '+', b[i]);
  for (size_t i = a.size() - tail; i < a.size() - tail + after; ++i) put(out, ' ', a[i]);
  return out;
}

}  // namespace panelhost::panelcfg
