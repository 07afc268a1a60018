// How diff's comparing side reads an observing process that did not
// finish: the hang the watchdog ended it for comes as a record, kind and
// call as values, and is taken from there, never from the text the
// process left on stderr. And how it compares what two processes observed,
// on lines made by hand, for the rules no module of the suite's breaks
// alone: a field one side lacks, a bitmap whose indices differ while its
// colours do not, a palette entry no pixel shows.
#include <gtest/gtest.h>

#include <string>

#include "diff/compare.h"

namespace {

using panelhost::Call;
using panelhost::Fault;
using panelhost::FaultKind;
namespace diff = panelhost::diff;

// Hang details and the watchdog's stderr line carry this name as a prefix, while the expected
// texts below lack it: "m.gau: gauge_draw did not return within 500 ms" must come back as
// "gauge_draw did not return within 500 ms". A changed name has to change in those strings too.
const std::string MODULE = "m.gau";

// Makes one line of an observing process's output from the same fault_record the round trip below
// checks. The "t" tag is added on top, since that is how a line says what it is, and the newline
// lets the result be appended to other lines.
std::string hang_line(Call call, const std::string& detail) {
  Fault hang;
  hang.kind = FaultKind::HANG;
  hang.call = call;
  hang.detail = detail;
  nlohmann::json line = diff::fault_record(hang);
  line["t"] = "hang";
  return line.dump() + "\n";
}

// Each row pairs an output with an exit code and a stderr text, and expects either a death or a
// trouble. The first two rows both hold a hang record and exit with 1, so the call in the record
// decides: GAUGE_DRAW is the module's death, SYSTEM_WORK the command's trouble.
TEST(DiffProcess, ReadsTheHangFromItsRecord) {
  // The newline stands in a literal of its own because a raw string would keep a backslash and an
  // n as two characters.
  const std::string step = R"({"t": "step", "step": 1})"
                           "\n";
  // The same words as the hang row's detail. With no record in the output they still give a death,
  // but of kind "host error" instead of "hang".
  const std::string watchdog = "panelhost: m.gau: gauge_draw did not return within 500 ms\n";
  const struct {
    const char* what;
    std::string output, errors;
    // Unsigned, as 0xC0000005 does not fit a signed 32-bit int.
    uint32_t exit_code;
    // A row that expects a trouble leaves kind and text empty, and a row that expects a death
    // leaves trouble empty; the cannot_run check relies on this.
    std::string kind, text, trouble;  // the death, or the trouble
  } cases[] = {
      {"a hang, whatever stderr says",
       step + hang_line(Call::GAUGE_DRAW, "m.gau: gauge_draw did not return within 500 ms"),
       "panelhost: something else\n", 1, "hang", "gauge_draw did not return within 500 ms", ""},
      {"the system's own work, which is no fault of the module's",
       hang_line(Call::SYSTEM_WORK,
                 "m.gau: loading WINMM.dll, which it imports, did not finish within 60000 ms"),
       "", 1, "", "", "loading WINMM.dll, which it imports, did not finish within 60000 ms"},
      {"the watchdog's words without its record are no hang", step, watchdog, 1, "host error",
       "gauge_draw did not return within 500 ms", ""},
      {"a process that died", step, "", 0xC0000005, "died",
       "the process died: access violation (exception 0xc0000005)", ""},
      // The host's own trouble (a writer that threw, say): no death of the
      // module's, which a golden file would keep, but the command's trouble.
      {"a process that could not do its job", step, "panelhost: [json.exception] invalid\n", 2, "",
       "", "observing the module failed: [json.exception] invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    diff::Observed o = diff::read_observed(MODULE, c.output, c.exit_code, c.errors, false);
    EXPECT_FALSE(o.finished);
    EXPECT_EQ(o.trouble, c.trouble);
    EXPECT_EQ(o.death.kind, c.kind);
    EXPECT_EQ(o.death.text, c.text);
    EXPECT_EQ(o.cannot_run, !c.trouble.empty());
    // The record is no observation of the module's.
    for (const nlohmann::json& l : o.lines) EXPECT_NE(l.value("t", ""), "hang");
  }
}

TEST(DiffProcess, AFaultRecordReadsBackAsTheFault) {
  Fault f;
  f.kind = FaultKind::CRASH;
  f.call = Call::ICON_VALUE_CALLBACK;
  f.detail = "access violation";
  f.address = 0x6f2c1234;
  std::optional<Fault> back = diff::fault_from_record(diff::fault_record(f));
  // An assertion that ends the test, because the lines after it dereference the optional.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, f.kind);
  EXPECT_EQ(back->call, f.call);
  EXPECT_EQ(back->message(), f.message());
  // Each of these two records spoils one name and keeps the other valid, so both lookups are
  // tested apart. An unknown name must give no fault at all, not one with a default kind or call.
  EXPECT_FALSE(diff::fault_from_record({{"kind", "no such kind"}, {"call", "gauge_draw"}}));
  EXPECT_FALSE(diff::fault_from_record({{"kind", "hang"}, {"call", "no such call"}}));
}

// One side of a comparison. An unfinished side gets a fixed death, whose kind and text the
// expected findings show joined as "crash: gauge_update crashed: access violation".
diff::Observed observed(const std::vector<nlohmann::json>& lines, bool finished = true) {
  diff::Observed o;
  o.module = MODULE;
  o.lines = lines;
  o.finished = finished;
  if (!finished) o.death = {"crash", "gauge_update crashed: access violation"};
  return o;
}

nlohmann::json field(const std::string& where, const std::string& what, const std::string& value) {
  return {{"t", "field"}, {"where", where}, {"what", what}, {"value", value}};
}

// A 2 x 1 bitmap: its palette as hex, four bytes an entry (blue, green,
// red, unused), and its two pixels as indices.
nlohmann::json bitmap(const std::string& palette, const std::string& pixels) {
  // Pixels are two hex digits each, so "0002" is entry 0 at (0, 0) and entry 2 at (1, 0). Both
  // sides share one "where", so they are compared as the same bitmap.
  return {{"t", "bitmap"}, {"where", "bitmap 0x2000"}, {"width", 2},
          {"height", 1},   {"palette", palette},       {"pixels", pixels}};
}

// Turns findings into their printed lines, so a test pins the wording, the order and the number of
// findings at once.
std::vector<std::string> lines_of(const std::vector<diff::Finding>& findings) {
  std::vector<std::string> out;
  for (const diff::Finding& f : findings) out.push_back(diff::finding_line(f));
  return out;
}

TEST(DiffProcess, ComparesRecords) {
  const auto id = field("Linkage", "module id", "0x13");
  const auto lamp = field("element 3 (lamp)", "position", "(131, 12)");
  // Entries 0 and 1 black, entry 2 white; entry 1's spare byte set.
  const std::string palette = "00000000000000ffffffff00";
  // The altered palettes change entry 1 only. 000000ee differs from 000000ff in the spare byte, so
  // the colour stays #000000 and nothing is found. 000001ff sets red to 1, giving #010000: with
  // pixels "0001" that is a differing pixel at (1, 0), with "0000" no pixel uses the entry and the
  // palette itself is reported.
  const struct {
    const char* what;
    diff::Observed a, b;
    // A's value stands left of the bar and B's right; an empty list means the sides must compare
    // as equal.
    std::vector<std::string> findings;
  } cases[] = {
      {"the same", observed({id, lamp}), observed({id, lamp}), {}},
      {"a value one off",
       observed({id, lamp}),
       observed({id, field("element 3 (lamp)", "position", "(132, 12)")}),
       {"records   element 3 (lamp): position (131, 12) | (132, 12)"}},
      {"a field only B has",
       observed({id}),
       observed({id, lamp}),
       {"records   element 3 (lamp): position (none) | (131, 12)"}},
      {"a field only A has",
       observed({id, lamp}),
       observed({id}),
       {"records   element 3 (lamp): position (131, 12) | (none)"}},
      {"a field B never got to: its death, not the field",
       observed({id, lamp}),
       observed({id}, false),
       {"records   the module's process: finished | crash: gauge_update crashed: access "
        "violation"}},
      {"a field A never got to",
       observed({id}, false),
       observed({id, lamp}),
       {"records   the module's process: crash: gauge_update crashed: access violation | "
        "finished"}},
      {"other indices of the same colour",
       observed({bitmap(palette, "0002")}),
       observed({bitmap(palette, "0102")}),
       {}},
      {"a palette entry's spare byte",
       observed({bitmap(palette, "0001")}),
       observed({bitmap("00000000000000eeffffff00", "0001")}),
       {}},
      {"a pixel of another colour",
       observed({bitmap(palette, "0000")}),
       observed({bitmap(palette, "0002")}),
       {"records   bitmap 0x2000: 1 of 2 pixels differs, the first at (1, 0): #000000 (entry 0) | "
        "#ffffff (entry 2)"}},
      {"a palette entry a pixel shows",
       observed({bitmap(palette, "0001")}),
       observed({bitmap("00000000000001ffffffff00", "0001")}),
       {"records   bitmap 0x2000: 1 of 2 pixels differs, the first at (1, 0): #000000 (entry 1) | "
        "#010000 (entry 1)"}},
      {"a palette entry no pixel shows",
       observed({bitmap(palette, "0000")}),
       observed({bitmap("00000000000001ffffffff00", "0000")}),
       {"records   bitmap 0x2000: 1 of 3 palette entries differ, no pixel's colour; the first, "
        "entry 1: #000000 (entry 1) | #010000 (entry 1)"}},
      {"a fault at install only B has",
       observed({id}),
       observed({id,
                 {{"t", "fault"},
                  {"where", "install"},
                  {"fault", {{"kind", "crash"}, {"text", "gauge_install crashed"}}}}}),
       {"records   install: fault none | crash: gauge_install crashed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines_of(diff::compare_records(c.a, c.b)), c.findings);
  }
}

TEST(DiffProcess, ComparesAStepAspectByAspect) {
  // The braces decide the JSON type: a list made only of name and value pairs, as in vars, becomes
  // an object, and a list of plain strings an array.
  const nlohmann::json step = {{"t", "step"},
                               {"session", "s"},
                               {"what", "click left 83 20"},
                               {"calls", {"lookup_var(0x350)"}},
                               {"events", {"0x10347 value 0"}},
                               {"sounds", {"sound\\Mirvoclick.wav"}},
                               {"vars", {{"0x350", "1"}}}};
  // Copies the step and replaces one key whole, so a row that adds a variable must repeat 0x350 or
  // it would count as changed too. An empty list is passed as json::array(), since bare braces
  // would make a null.
  auto with = [&](const char* key, const nlohmann::json& value) {
    nlohmann::json s = step;
    s[key] = value;
    return s;
  };
  // The session and the words in brackets come from the step record; the record holds no step
  // number.
  const std::string at = "behaviour s step 1 (click left 83 20): ";
  const struct {
    const char* what;
    nlohmann::json b;
    std::vector<std::string> findings;
  } cases[] = {
      {"the same", step, {}},
      {"a sound one letter off",
       with("sounds", {"sound\\Mirvoclack.wav"}),
       {at + "sounds sound\\Mirvoclick.wav | sound\\Mirvoclack.wav"}},
      {"no sound",
       with("sounds", nlohmann::json::array()),
       {at + "sounds sound\\Mirvoclick.wav | none"}},
      {"an event's value",
       with("events", {"0x10347 value 1"}),
       {at + "events 0x10347 value 0 | 0x10347 value 1"}},
      {"a variable one off", with("vars", {{"0x350", "2"}}), {at + "variable 0x350 1 | 2"}},
      {"a variable only B sets",
       with("vars", {{"0x350", "1"}, {"0x351", "0"}}),
       {at + "variable 0x351 unset | 0"}},
      {"a call",
       with("calls", {"lookup_var(0x351)"}),
       {at + "calls (1 | 1), from call 1: lookup_var(0x350) | lookup_var(0x351)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A is the unaltered step in each row, so what stands left of the bar is its value, or "unset"
    // for a variable it lacks.
    EXPECT_EQ(lines_of(diff::compare_behaviour(observed({step}), observed({c.b}))), c.findings);
  }
}

}  // namespace
