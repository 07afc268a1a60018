/*
 * Writes what was observed of a module as lines of text, and reads them back into the same form as
 * a live observation, so that the two can be compared. golden_text writes a head and then three
 * layers in a fixed order, with pixels replaced by digests. Reading takes two steps:
 * read_golden_head finds where the layers start, and read_golden_layers goes on from that place
 * with its line numbers intact. The writing functions and Reader mirror each other, so a change to
 * a line's form has to be made on both sides.
 */
#include "golden.h"

#include <cstdio>
#include <sstream>

#include "support/encoding.h"
#include "support/host_error.h"
#include "support/numbers.h"

namespace panelhost::diff {
namespace {

using json = nlohmann::json;

// The order is that of Golden's layers, and index 2, the behaviour, is tested by number when
// writing and reading.
const char* const LAYER_NAMES[] = {"records", "pictures", "behaviour"};
// The trailing space is part of the match; the version follows it directly.
const std::string FIRST_LINE = "panelhost golden ";

// Free text on a line of its own: a backslash and any control character
// escaped, so that every fact stays one line.
std::string escaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    // The length of the UTF-8 sequence at i, or 0 where there is none. A whole sequence is copied
    // at once, so its later bytes are not looked at alone.
    size_t n = utf8_sequence_at(s, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f || n == 0) {
      // A byte that is no UTF-8 too, so that the file always is.
      char b[8];
      // A newline becomes the four characters \x0a.
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return out;
}

// Undoes escaped(). A backslash that starts neither form, or ends the text, is kept as it stands.
std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
    } else if (s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (s[i + 1] == 'x' && i + 3 < s.size()) {
      // Two hex digits make one byte. With the loop's own step, i moves past all four characters
      // of \x0a.
      out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The two parts are escaped apart and joined by ": ", where Reader::fault splits them again.
std::string fault_words(const json& f) {
  return escaped(f.value("kind", "fault")) + ": " + escaped(f.value("text", ""));
}

// Expects lines that went through digested(): it prints "colours", "palette" and "digest" as they
// are, and would otherwise put the raw palette in the file. Lines of other kinds are passed over.
void write_records(std::ostream& out, const Observed& o) {
  for (const json& l : o.lines) {
    std::string t = l.value("t", "");
    std::string where = escaped(l.value("where", ""));
    if (t == "field") {
      out << "field " << where << ": " << escaped(l.value("what", "")) << " = "
          << escaped(l.value("value", "")) << "\n";
    } else if (t == "bitmap") {
      out << "pixels " << where << ": " << l.value("width", 0) << " x " << l.value("height", 0)
          << ", colours " << l.value("colours", "") << ", palette " << l.value("palette", "")
          << "\n";
    } else if (t == "picture") {
      out << "picture " << where << ": " << l.value("width", 0) << " x " << l.value("height", 0)
          << ", digest " << l.value("digest", "") << "\n";
    } else if (t == "fault") {
      out << "fault " << where << ": " << fault_words(l["fault"]) << "\n";
    }
  }
}

// Writes the steps alone, with a session line whenever the session changes and each step's
// variables as changes from the step before. The names replace sessions' paths, so the text
// doesn't depend on where a scenario lies.
void write_behaviour(std::ostream& out, const Observed& o,
                     const std::map<std::string, std::string>& session_names) {
  std::string session;
  json vars = json::object();
  for (const json& l : o.lines) {
    if (l.value("t", "") != "step") continue;
    std::string s = l.value("session", "");
    if (auto named = session_names.find(s); named != session_names.end()) {
      s = named->second;
    } else {
      // A scenario driving a gauge after the first: `gauge "NAME", PATH`.
      for (const auto& [path, name] : session_names) {
        // The ", " before the path has to match too: with path a.txt, `gauge "N", a.txt` is
        // renamed but `gauge "N", b/a.txt` is not.
        if (s.size() > path.size() && s.compare(s.size() - path.size(), path.size(), path) == 0 &&
            s.compare(s.size() - path.size() - 2, 2, ", ") == 0)
          s = s.substr(0, s.size() - path.size()) + name;
      }
    }
    // Forgetting the variables makes the first step of a session list all of its own.
    // Reader::layer forgets them at the same line.
    if (s != session) {
      session = s;
      vars = json::object();
      out << "session " << escaped(s) << "\n";
    }
    out << "step " << l.value("step", 0) << ": " << escaped(l.value("what", "")) << "\n";
    // A step has to hold calls, reads, events, sounds and vars, even if they are empty.
    for (const json& c : l["calls"]) out << "  call " << escaped(c.get<std::string>()) << "\n";
    for (const json& r : l["reads"])
      out << "  read " << r.value("call", "") << " " << r.value("n", 1) << " "
          << escaped(r.value("of", "")) << " = " << escaped(r.value("read", "")) << "\n";
    for (const json& e : l["events"]) out << "  event " << escaped(e.get<std::string>()) << "\n";
    for (const json& e : l["sounds"]) out << "  sound " << escaped(e.get<std::string>()) << "\n";
    // Variables as they change, from the session's start.
    const json& now = l["vars"];
    for (auto it = now.begin(); it != now.end(); ++it) {
      // If x goes from 1 to 2 while y stays 5, only "var x = 2" is written.
      if (!vars.contains(it.key()) || vars[it.key()] != it.value())
        out << "  var " << it.key() << " = " << escaped(it.value().get<std::string>()) << "\n";
    }
    for (auto it = vars.begin(); it != vars.end(); ++it) {
      // Without this line the reader would carry the old value on into this step.
      if (!now.contains(it.key())) out << "  var " << it.key() << " unset\n";
    }
    vars = now;
    if (!l.value("frame", "").empty()) out << "  frame " << l.value("frame", "") << "\n";
    if (l.contains("fault")) out << "  fault " << fault_words(l["fault"]) << "\n";
  }
}

// One golden file being read, line by line, from `place` on.
class Reader {
 public:
  // Keeps a reference to the text, which must outlive the reader, but its own copy of the name. A
  // place from an earlier reader over the same text resumes there with the right line number.
  Reader(const std::string& text, const std::string& name, GoldenPlace place = {})
      : text_(text), name_(name), pos_(place.offset), at_(place.line) {}
  GoldenPlace place() const { return {pos_, at_}; }

  [[noreturn]] void fail(const std::string& what) const {
    throw CommandError(name_ + ":" + std::to_string(at_) + ": " + what);
  }

  // Reads the first line, from the start of the text wherever the reader stands, and leaves it
  // just after. The version is compared as text, so "2" can match where "02" does not.
  int version() {
    std::string first;
    // An empty text leaves the line empty and so fails as no golden file.
    pos_ = text_.empty() ? 0 : line_at(0, first);
    if (first.rfind(FIRST_LINE, 0) != 0)
      throw CommandError(name_ + ": not a golden file (its first line is not '" + FIRST_LINE +
                         "VERSION')");
    std::string v = first.substr(FIRST_LINE.size());
    int version = 0;
    for (int known = OLDEST_GOLDEN_VERSION; known <= GOLDEN_VERSION; ++known)
      if (v == std::to_string(known)) version = known;
    if (!version)
      throw CommandError(name_ + ": a golden file of format " + v + ", and this panelhost reads " +
                         "formats " + std::to_string(OLDEST_GOLDEN_VERSION) + " to " +
                         std::to_string(GOLDEN_VERSION) + " only: record it again");
    // line_at() doesn't count lines, so the count is set by hand.
    at_ = 1;
    return version;
  }

  // The line after the one just read, whatever it is; false at the end.
  bool peek(std::string& line) const {
    // Moves neither the position nor the line count, so a line can be tested and left for someone
    // else.
    if (pos_ >= text_.size()) return false;
    line_at(pos_, line);
    return true;
  }
  // Takes the line that peek() showed, even a blank one or a comment, which next() would pass
  // over.
  void skip() {
    std::string line;
    if (pos_ < text_.size()) take(line);
  }

  // The next line that is no comment and not blank, or false at the end.
  bool next(std::string& line) {
    while (pos_ < text_.size()) {
      take(line);
      if (!line.empty() && line[0] != '#') return true;
    }
    return false;
  }
  // The line just read by next() read again by the next.
  void back() {
    // Goes back one line only, since just one start is remembered. Comments that next() passed on
    // its way are not read again.
    pos_ = last_;
    --at_;
  }

  // "WORD REST": REST when the line starts with WORD and a space.
  static bool starts(const std::string& line, const std::string& word, std::string& rest) {
    // The space must follow at once, so "fields x" is no "field" line, and neither is "field"
    // alone.
    if (line.size() <= word.size() || line[word.size()] != ' ' ||
        line.compare(0, word.size(), word) != 0)
      return false;
    rest.assign(line, word.size() + 1, std::string::npos);
    return true;
  }
  // "A: B" split at its first ": ".
  std::pair<std::string, std::string> split(const std::string& s, const std::string& by) const {
    // The halves come back still escaped; callers unescape them after splitting, so that escapes
    // are not mistaken for the marks between parts.
    size_t at = s.find(by);
    if (at == std::string::npos) fail("expected '" + by + "' in '" + s + "'");
    return {s.substr(0, at), s.substr(at + by.size())};
  }
  json fault(const std::string& s) const {
    auto [kind, text] = split(s, ": ");
    return {{"kind", unescaped(kind)}, {"text", unescaped(text)}};
  }
  // "W x H, NAME HEX[, NAME HEX]"
  void size_and_digests(const std::string& s, json& line, std::vector<std::string> names) const {
    int w = 0, h = 0;
    char rest[8];
    // Two numbers are enough; the third conversion only picks up the comma after them, if there is
    // one.
    if (sscanf(s.c_str(), "%d x %d%1s", &w, &h, rest) < 2) fail("expected 'W x H' in '" + s + "'");
    line["width"] = w;
    line["height"] = h;
    // In "8 x 4, colours 0a, palette 1b" the first ", " is at 5, so the value of "colours" starts
    // at 15 and runs to the next ", " at 17. The last value runs to the end of the text.
    size_t from = s.find(", ");
    for (const std::string& n : names) {
      if (from == std::string::npos || s.compare(from + 2, n.size() + 1, n + " ") != 0)
        fail("expected '" + n + "' in '" + s + "'");
      size_t start = from + 2 + n.size() + 1;
      from = s.find(", ", start);
      line[n] = s.substr(start, from == std::string::npos ? std::string::npos : from - start);
    }
  }

  // A layer's lines up to its "end" or "died".
  void layer(Observed& o, bool behaviour) {
    // Ends in one of two ways: "end" marks the observation finished, "died" leaves it unfinished
    // with the death filled in. Running out of lines is an error, so a file cut short isn't taken
    // for a whole one.
    std::string line, rest;
    json step;
    json vars = json::object();
    // A step's variables are those of the step before with its own
    // changes, taken whole when the step is closed.
    auto close_step = [&] {
      if (!step.is_null()) {
        step["vars"] = vars;
        o.lines.push_back(std::move(step));
      }
      // Back to null, so that closing again adds nothing.
      step = nullptr;
    };
    std::string session;
    while (next(line)) {
      if (line == "end") {
        close_step();
        o.finished = true;
        return;
      }
      if (starts(line, "died", rest)) {
        close_step();
        json f = fault(rest);
        o.death = {f["kind"], f["text"]};
        return;
      }
      // In the records and pictures layers each line is a fact by itself, with nothing carried
      // from one to the next.
      if (!behaviour) {
        if (starts(line, "field", rest)) {
          auto [where, what_value] = split(rest, ": ");
          auto [what, value] = split(what_value, " = ");
          o.lines.push_back({{"t", "field"},
                             {"where", unescaped(where)},
                             {"what", unescaped(what)},
                             {"value", unescaped(value)}});
        } else if (starts(line, "pixels", rest)) {
          auto [where, facts] = split(rest, ": ");
          json l = {{"t", "bitmap"}, {"where", unescaped(where)}};
          size_and_digests(facts, l, {"colours", "palette"});
          o.lines.push_back(l);
        } else if (starts(line, "picture", rest)) {
          auto [where, facts] = split(rest, ": ");
          json l = {{"t", "picture"}, {"where", unescaped(where)}};
          size_and_digests(facts, l, {"digest"});
          o.lines.push_back(l);
        } else if (starts(line, "fault", rest)) {
          auto [where, f] = split(rest, ": ");
          o.lines.push_back({{"t", "fault"}, {"where", unescaped(where)}, {"fault", fault(f)}});
        } else {
          fail("unexpected line '" + line + "'");
        }
        continue;
      }
      if (starts(line, "session", rest)) {
        // Closes the step before the variables are cleared, as it still has to take them.
        close_step();
        session = unescaped(rest);
        vars = json::object();
      } else if (starts(line, "step", rest)) {
        // The step before is complete only now, once all of its variable lines have been read. The
        // variables stay, as the start for the new step.
        close_step();
        if (session.empty()) fail("a step before its session");
        auto [n, what] = split(rest, ": ");
        step = {{"t", "step"},
                {"session", session},
                {"step", std::stoi(n)},
                {"what", unescaped(what)},
                {"calls", json::array()},
                {"reads", json::array()},
                {"events", json::array()},
                {"sounds", json::array()},
                {"vars", json::object()},
                {"frame", ""}};
      } else if (step.is_null()) {
        // The indented lines belong to a step, so none may come before the first step of a
        // session.
        fail("unexpected line '" + line + "'");
      } else if (starts(line, "  call", rest)) {
        step["calls"].push_back(unescaped(rest));
      } else if (starts(line, "  read", rest)) {
        auto [head, value] = split(rest, " = ");
        // For "draw 2 title" the spaces are at 4 and 6, which gives the call "draw", the number 2
        // and "title", the last of which may hold spaces itself. If the first space is missing, b
        // is npos as well and one test covers both.
        size_t a = head.find(' '), b = a == std::string::npos ? a : head.find(' ', a + 1);
        if (b == std::string::npos) fail("expected 'read CALL N WHAT = VALUE'");
        step["reads"].push_back({{"call", head.substr(0, a)},
                                 {"n", std::stoi(head.substr(a + 1, b - a - 1))},
                                 {"of", unescaped(head.substr(b + 1))},
                                 {"read", unescaped(value)}});
      } else if (starts(line, "  event", rest)) {
        step["events"].push_back(unescaped(rest));
      } else if (starts(line, "  sound", rest)) {
        step["sounds"].push_back(unescaped(rest));
      } else if (starts(line, "  var", rest)) {
        // The length test makes sure that an id is left once " unset" is cut off.
        if (rest.size() > 6 && rest.compare(rest.size() - 6, 6, " unset") == 0) {
          vars.erase(rest.substr(0, rest.size() - 6));
        } else {
          auto [id, value] = split(rest, " = ");
          vars[id] = unescaped(value);
        }
      } else if (starts(line, "  frame", rest)) {
        step["frame"] = rest;
      } else if (starts(line, "  fault", rest)) {
        step["fault"] = fault(rest);
      } else {
        fail("unexpected line '" + line + "'");
      }
    }
    fail("the layer has no 'end'");
  }

 private:
  // The line that starts at `from`, without its line end; where the next
  // starts.
  size_t line_at(size_t from, std::string& line) const {
    // For "ab\r\n" from 0 the newline is at 3, the line is "ab" and the next starts at 4. A last
    // line without a newline returns one past the text's size, which is why the loops test pos_
    // with < and >= rather than for equality.
    size_t end = text_.find('\n', from);
    if (end == std::string::npos) end = text_.size();
    size_t cut = end > from && text_[end - 1] == '\r' ? end - 1 : end;
    line.assign(text_, from, cut - from);
    return end + 1;
  }
  void take(std::string& line) {
    // Remembered before moving on, for back().
    last_ = pos_;
    pos_ = line_at(pos_, line);
    ++at_;
  }

  const std::string& text_;
  std::string name_;
  size_t pos_ = 0;   // the next line's first byte
  size_t last_ = 0;  // the last line's read by take()
  size_t at_ = 0;    // lines read: the last one's number
};

}  // namespace

// A newline at the end adds no empty line, but blank lines between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Every line gets a newline, the last one too, so text that lacked a final newline comes back from
// text_lines() with one.
std::string lines_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Looks at the opening words alone; whether the version can be read is left to Reader::version().
bool looks_golden(const std::string& text) { return text.rfind(FIRST_LINE, 0) == 0; }

// Works on a copy and leaves lines without raw pixels as they are, so digesting twice changes
// nothing more.
Observed digested(const Observed& o) {
  Observed out = o;
  for (json& l : out.lines) {
    std::string t = l.value("t", "");
    if (t == "picture" && l.contains("rgba")) {
      l["digest"] = hex(frame_digest(frame_of(l)), 16);
      l.erase("rgba");
    } else if (t == "bitmap" && l.contains("pixels")) {
      // Both digests are taken before "palette" is overwritten, as they are worked out from the
      // palette's bytes.
      BitmapDigests d = bitmap_digests(l);
      l["colours"] = d.colours;
      l["palette"] = d.palette;
      l.erase("pixels");
    }
  }
  return out;
}

// The head's lines and their marks are what read_golden_head looks for; the lines starting with #
// are passed over by Reader::next().
std::string golden_text(const Golden& g, const std::map<std::string, std::string>& session_names) {
  std::ostringstream out;
  out << FIRST_LINE << GOLDEN_VERSION << "\n"
      << "# What panelhost observes of a gauge module: its records, a digest of each preview\n"
      << "# picture, and its behaviour in each session. 'panelhost check MODULE.gau FILE'\n"
      << "# compares a module with it; 'panelhost check --update' writes it anew. Each\n"
      << "# scenario's text is kept under its name ('  | LINE'), so the file checks anywhere.\n"
      << "seed " << g.seed << "\n"
      << "operations " << g.operations << "\n";
  if (!g.gauge.empty()) out << "gauge " << escaped(g.gauge) << "\n";
  for (size_t i = 0; i < g.scenarios.size(); ++i) {
    out << "scenario " << escaped(g.scenarios[i]) << "\n";
    // A scenario with no text at its index is written by name alone.
    if (i < g.scenario_texts.size())
      for (const std::string& line : g.scenario_texts[i]) {
        out << "  |";
        // A blank line stays "  |" with no space after it, a form the reader accepts beside "  |
        // LINE".
        if (!line.empty()) out << ' ' << escaped(line);
        out << "\n";
      }
  }
  for (int i = 0; i < 3; ++i) {
    // The behaviour layer is written from its steps alone, which hold no
    // pixels: only the others are digested.
    Observed digests;
    // Binds to the layer itself or to the digested copy, which is declared before the reference so
    // that it lives as long.
    const Observed& o = i == 2 ? g.layers[i] : (digests = digested(g.layers[i]));
    out << "layer " << LAYER_NAMES[i] << "\n";
    if (i == 2)
      write_behaviour(out, o, session_names);
    else
      write_records(out, o);
    if (o.finished)
      out << "end\n";
    else
      out << "died " << escaped(o.death.kind) << ": " << escaped(o.death.text) << "\n";
  }
  return out.str();
}

// Reads up to the first line that is not one of the head's and hands back its place, so the head
// can be had without reading the layers.
Golden read_golden_head(const std::string& text, const std::string& name, GoldenPlace& layers) {
  Reader r(text, name);
  Golden g;
  // Comes first, as it checks the format and moves past the first line.
  g.version = r.version();
  std::string line, rest;
  bool seed = false, operations = false;
  while (r.next(line)) {
    if (Reader::starts(line, "seed", rest)) {
      char* end = nullptr;
      // The whole text has to be a number: "12x" stops at the x and fails. Zero is a valid seed.
      g.seed = strtoull(rest.c_str(), &end, 10);
      if (rest.empty() || *end) r.fail("bad seed " + rest);
      seed = true;
    } else if (Reader::starts(line, "operations", rest)) {
      std::optional<uint32_t> n = parse_u32(rest);
      // Zero operations are refused as well as text that is no number.
      if (!n || !*n) r.fail("bad operations " + rest);
      g.operations = *n;
      operations = true;
    } else if (Reader::starts(line, "gauge", rest)) {
      g.gauge = unescaped(rest);
    } else if (Reader::starts(line, "scenario", rest)) {
      g.scenarios.push_back(unescaped(rest));
      // Format 1 has scenario names without their text, so scenario_texts stays empty for it.
      if (g.version < 2) continue;
      // Its text, each line "  | LINE", or "  |" for a blank one.
      std::vector<std::string> lines;
      std::string next;
      // Peeks first, because the line that ends the text belongs to the loop outside and must
      // still be there for next().
      while (r.peek(next) && (next == "  |" || next.rfind("  | ", 0) == 0)) {
        // "  | abc" loses its first four characters; "  |" is just three long and stands for a
        // blank line.
        lines.push_back(next.size() > 3 ? unescaped(next.substr(4)) : "");
        r.skip();
      }
      g.scenario_texts.push_back(std::move(lines));
    } else {
      // Puts the line back, so that the place returned below points at it and not past it.
      r.back();
      break;
    }
  }
  // The two may come in either order, but both have to be there.
  if (!seed || !operations) r.fail("expected 'seed N' and 'operations N' before the layers");
  layers = r.place();
  return g;
}

// Needs the same text that the place was taken from, since the place is an offset into it. Fills
// only the layers of g and leaves the head alone.
void read_golden_layers(const std::string& text, const std::string& name, GoldenPlace layers,
                        Golden& g) {
  Reader r(text, name, layers);
  std::string line;
  for (int i = 0; i < 3; ++i) {
    // The layers must come in the order of LAYER_NAMES, and none may be left out.
    if (!r.next(line) || line != std::string("layer ") + LAYER_NAMES[i])
      r.fail(std::string("expected 'layer ") + LAYER_NAMES[i] + "'");
    // The file's name stands where a live observation has its module.
    g.layers[i].module = name;
    r.layer(g.layers[i], i == 2);
  }
  // Blank lines and comments may still follow the last layer; anything else is an error.
  if (r.next(line)) r.fail("unexpected line '" + line + "' after the last layer");
}

Golden read_golden(const std::string& text, const std::string& name) {
  GoldenPlace layers;
  Golden g = read_golden_head(text, name, layers);
  read_golden_layers(text, name, layers, g);
  return g;
}

}  // namespace panelhost::diff
