// The panel file's reader, the line added to and taken out of a window's
// section, a gauge line's numbers changed in place, and the unified diff
// --dry-run prints.
#include "panelcfg/panel_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "panelcfg/edit.h"
#include "panelcfg/unified_diff.h"

namespace {

using namespace panelhost::panelcfg;

std::string fixture(const std::string& name) {
  std::ifstream in("Z:" INSTALL_TREE "\\" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(PanelFile, ReadsTheTestAircraftsWindowsAndGauges) {
  PanelFile f = read_panel_file(fixture("sim/SimObjects/Airplanes/Test_Plane/panel/panel.cfg"));
  EXPECT_FALSE(f.bom);
  EXPECT_EQ(f.line_end, "\r\n");
  EXPECT_TRUE(f.warnings.empty()) << f.warnings[0].line << ": " << f.warnings[0].text;
  ASSERT_EQ(f.titles.size(), 2u);
  EXPECT_EQ(f.titles[1].window, 1);
  EXPECT_EQ(f.titles[1].title, "GPS");
  ASSERT_EQ(f.windows.size(), 2u);

  const Window& main = f.windows[0];
  EXPECT_EQ(main.number, 0);
  EXPECT_EQ(main.line, 11);
  EXPECT_EQ(main.file, "panel_background.bmp");
  EXPECT_EQ(main.file_line, 12);
  EXPECT_EQ(main.width, 640);
  EXPECT_EQ(main.height, 200);
  EXPECT_EQ(main.size_line, 13);
  EXPECT_EQ(main.commented_numbers, std::vector<int>{2});
  EXPECT_EQ(main.last_key.number, 21);
  struct Expected {
    int line, number;
    const char *module, *gauge;
    std::optional<int> x, y, w, h;
  } gauges[] = {
      {18, 0, "Other_Radio", "Comm_Stack", 20, 10, 200, 60},
      {19, 1, "Other_Radio", "Transponder", 20, 80, std::nullopt, std::nullopt},
      {21, 3, "Other_Clock", "Clock", 520, 20, 80, std::nullopt},
  };
  ASSERT_EQ(main.gauges.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const GaugeLine& g = main.gauges[i];
    SCOPED_TRACE(g.key);
    EXPECT_EQ(g.problem, "");
    EXPECT_EQ(g.line, gauges[i].line);
    EXPECT_EQ(g.number, gauges[i].number);
    EXPECT_EQ(g.module, gauges[i].module);
    EXPECT_EQ(g.gauge, gauges[i].gauge);
    EXPECT_EQ(g.x, gauges[i].x);
    EXPECT_EQ(g.y, gauges[i].y);
    EXPECT_EQ(g.width, gauges[i].w);
    EXPECT_EQ(g.height, gauges[i].h);
  }
  EXPECT_EQ(next_gauge_number(main), 4);

  // Section and key names in any case.
  const Window& gps = f.windows[1];
  EXPECT_EQ(gps.section, "window01");
  EXPECT_EQ(gps.number, 1);
  EXPECT_EQ(gps.file, "gps_background.bmp");
  EXPECT_EQ(gps.width, 300);
  ASSERT_EQ(gps.gauges.size(), 1u);
  EXPECT_EQ(next_gauge_number(gps), 1);

  PanelFile bom = read_panel_file(fixture("panel_bom.cfg"));
  EXPECT_TRUE(bom.bom);
  EXPECT_EQ(bom.line_end, "\n");
  ASSERT_EQ(bom.windows.size(), 2u);
  EXPECT_EQ(bom.windows[0].line, 11);
}

// Lines whose reading is not certain: kept as warnings or as a gauge line's
// problem, and the rest of the file still read.
TEST(PanelFile, WarnsOfWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* warning;  // a warning on line 2, or ""
    const char* problem;  // the gauge line's problem, or ""
  } cases[] = {
      {"[Window00]\nsize_mm=640x200\n", "size_mm is read as W,H", ""},
      {"[Other]\n[Window00\n", "without its closing ']'", ""},
      {"x=1\n[Window00]\n", "", ""},  // the warning is on line 1: checked below
      {"[Window00]\nfile a.bmp\n", "neither a section nor KEY=VALUE", ""},
      {"[Window Titles]\nTitle00=Main\n", "lists windows as WindowNN=TITLE", ""},
      {"[Window00]\ngauge00=Radio, 1, 2\n", "", "no '!' between module and gauge"},
      {"[Window00]\ngauge00=!Radio, 1, 2\n", "", "no module name before '!'"},
      {"[Window00]\ngauge00=Radio!, 1, 2\n", "", "no gauge name after '!'"},
      {"[Window00]\ngauge00=Radio!Comm, 1\n", "", "no position"},
      {"[Window00]\ngauge00=Radio!Comm, 1O, 2\n", "", "X is not a whole number: \"1O\""},
      {"[Window00]\ngauge00=Radio!Comm, 1, 2, 0\n", "", "a size of zero or less"},
      {"[Window00]\ngaugeA=Radio!Comm, 1, 2\n", "", "not gauge followed by its number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PanelFile f = read_panel_file(c.text);
    if (*c.warning) {
      ASSERT_EQ(f.warnings.size(), 1u);
      EXPECT_EQ(f.warnings[0].line, 2);
      EXPECT_NE(f.warnings[0].text.find(c.warning), std::string::npos) << f.warnings[0].text;
    } else if (*c.problem) {
      EXPECT_TRUE(f.warnings.empty());
      ASSERT_EQ(f.windows.size(), 1u);
      ASSERT_EQ(f.windows[0].gauges.size(), 1u);
      EXPECT_EQ(f.windows[0].gauges[0].line, 2);
      EXPECT_NE(f.windows[0].gauges[0].problem.find(c.problem), std::string::npos)
          << f.windows[0].gauges[0].problem;
    } else {
      ASSERT_EQ(f.warnings.size(), 1u);
      EXPECT_EQ(f.warnings[0].line, 1);
      EXPECT_NE(f.warnings[0].text.find("before the first section"), std::string::npos);
    }
  }
}

// Where the new line goes, and that taking it out gives back the same bytes.
TEST(PanelFile, AddedLineGoesAfterTheSectionsLastKeyAndComesBackOut) {
  struct Case {
    const char* before;
    int window;
    const char* after;
  } cases[] = {
      {"[Window00]\nfile=a.bmp\n\n[Window01]\n", 0, "[Window00]\nfile=a.bmp\nNEW\n\n[Window01]\n"},
      {"[Window00]\r\n// c\r\n[Window01]\r\ngauge00=A!B, 1, 2\r\n// end\r\n", 1,
       "[Window00]\r\n// c\r\n[Window01]\r\ngauge00=A!B, 1, 2\r\nNEW\r\n// end\r\n"},
      {"[Window00]\nfile=a.bmp", 0, "[Window00]\nfile=a.bmp\nNEW"},
      {"[Window00]", 0, "[Window00]\r\nNEW"},  // no line end anywhere: CRLF
      {"\xEF\xBB\xBF[Window00]\n", 0, "\xEF\xBB\xBF[Window00]\nNEW\n"},
      {"[Window00]\nx=1\n[Other]\ny=2\n", 0, "[Window00]\nx=1\nNEW\n[Other]\ny=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    PanelFile f = read_panel_file(c.before);
    const Window* w = f.find_windows(c.window).at(0);
    std::string added = insert_line(c.before, f, *w, "NEW");
    EXPECT_EQ(added, c.after);
    EXPECT_EQ(remove_line(added, window_section_name(c.window), "NEW"), c.before);
  }
  // Only a line of the section named is taken out.
  EXPECT_EQ(remove_line("[Window00]\nNEW\n[Window01]\n", "Window01", "NEW"), std::nullopt);
  EXPECT_EQ(remove_line("[Window00]\n[Views]\nNEW\n", "Window00", "NEW"), std::nullopt);
  EXPECT_EQ(remove_line("[Window00]\nNEW2\n", "Window00", "NEW"), std::nullopt);
}

// One line's text replaced: its line end, or its lack of one, and every
// other byte of the file stay.
TEST(PanelFile, LineReplacedInPlaceKeepsEveryOtherByte) {
  struct Case {
    const char* before;
    int line;
    std::optional<std::string> after;  // with the line's text "X"; nothing when no such line
  } cases[] = {
      {"a\r\nb\r\nc\r\n", 2, "a\r\nX\r\nc\r\n"},
      {"a\nb\nc\n", 3, "a\nb\nX\n"},
      {"a\nb", 2, "a\nX"},  // the last line, without a line end
      {"\xEF\xBB\xBF"
       "a\nb\n",
       1, "\xEF\xBB\xBFX\nb\n"},  // the mark stays before the line
      {"\xE9t\xE9\r\n\r\nb // \x96\r\n", 3, "\xE9t\xE9\r\n\r\nX\r\n"},
      {"a\n\nb\n", 2, "a\nX\nb\n"},  // a blank line
      {"a\r\nb\n", 1, "X\r\nb\n"},   // line ends as each line has its own
      {"a\nb\n", 3, std::nullopt},
      {"a\nb\n", 0, std::nullopt},
      {"", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " line " + std::to_string(c.line));
    EXPECT_EQ(replace_line(c.before, c.line, "X"), c.after);
  }
}

GaugeNumbers numbers(std::optional<int> x = {}, std::optional<int> y = {},
                     std::optional<int> width = {}, std::optional<int> height = {}) {
  return {x, y, width, height};
}

// A gauge line's numbers written in place: every other byte of the line as
// it was, the size added after the place where the line has none.
TEST(PanelFile, GaugeNumbersWrittenInPlace) {
  struct Case {
    const char* text;
    GaugeNumbers numbers;
    std::optional<std::string> after;  // nothing when refused
  } cases[] = {
      {"gauge00=Other_Radio!Comm_Stack, 20, 10, 200, 60", numbers(30, 15),
       "gauge00=Other_Radio!Comm_Stack, 30, 15, 200, 60"},
      {"gauge00=Other_Radio!Comm_Stack, 20, 10, 200, 60",
       numbers(std::nullopt, std::nullopt, 180, 54),
       "gauge00=Other_Radio!Comm_Stack, 20, 10, 180, 54"},
      // The line's own spacing kept; a size it had not is set apart as its
      // X and Y are.
      {"gauge01=Other_Radio!Transponder,  20, 80", numbers(25, std::nullopt, 120, 40),
       "gauge01=Other_Radio!Transponder,  25, 80, 120, 40"},
      {"gauge1=A!B,1,2", numbers(std::nullopt, std::nullopt, 3), "gauge1=A!B,1,2,3"},
      {"Gauge07 = A!B ,\t1 ,\t2\t,\t300\t", numbers(std::nullopt, std::nullopt, 250),
       "Gauge07 = A!B ,\t1 ,\t2\t,\t250\t"},
      // The comment, code-page bytes and commas in it, kept; the height added
      // after the width, before the blanks that lead to the comment.
      {"gauge03=Other_Clock!Clock, 520, 20, 80   // l'horloge \xE9\x96 garde, 1, 2",
       numbers(std::nullopt, std::nullopt, std::nullopt, 30),
       "gauge03=Other_Clock!Clock, 520, 20, 80, 30   // l'horloge \xE9\x96 garde, 1, 2"},
      {"gauge03=Other_Clock!Clock, 520, 20//c", numbers(521, 21, 96, 24),
       "gauge03=Other_Clock!Clock, 521, 21, 96, 24//c"},
      // Numbers of other lengths, a sign; fields past the height kept.
      {"gauge00=A!B, 5, 6, 7, 8, extra", numbers(12345, -3, 1),
       "gauge00=A!B, 12345, -3, 1, 8, extra"},
      {"gauge00=A!B, +5, 006", numbers(5, 6), "gauge00=A!B, 5, 6"},
      {"gauge00=A!B, 1, 2", numbers(), "gauge00=A!B, 1, 2"},
      // No place to write into; a height with no width before it.
      {"gauge00=A!B, 1", numbers(5, 6), std::nullopt},
      {"gauge00=A!B, , 2", numbers(5, 6), std::nullopt},
      {"gauge00=A!B", numbers(5, 6), std::nullopt},
      {"// gauge00=A!B, 1, 2", numbers(5, 6), std::nullopt},
      {"gauge00=A!B, 1, 2 // , 3, 4", numbers(5, 6), "gauge00=A!B, 5, 6 // , 3, 4"},
      {"gauge00=A!B, 1, 2", numbers(std::nullopt, std::nullopt, std::nullopt, 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> after = with_gauge_numbers(c.text, c.numbers);
    EXPECT_EQ(after, c.after);
    // What is written reads back as the numbers given.
    if (!after) continue;
    PanelFile f = read_panel_file("[Window00]\n" + *after + "\n");
    ASSERT_EQ(f.windows.at(0).gauges.size(), 1u);
    const GaugeLine& g = f.windows[0].gauges[0];
    for (auto [given, read] :
         {std::pair{c.numbers.x, g.x}, std::pair{c.numbers.y, g.y},
          std::pair{c.numbers.width, g.width}, std::pair{c.numbers.height, g.height}})
      if (given) {
        EXPECT_EQ(read, given);
      }
  }
}

TEST(UnifiedDiff, HunkHeadersAndContextForOneLineAddedOrTakenOut) {
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  struct Case {
    const char* name;
    std::string before, after, hunk;
  } cases[] = {
      {"added in the middle", ten, "1\n2\n3\n4\n5\nX\n6\n7\n8\n9\n10\n",
       "@@ -3,6 +3,7 @@\n 3\n 4\n 5\n+X\n 6\n 7\n 8\n"},
      {"added first", ten, "X\n" + ten, "@@ -1,3 +1,4 @@\n+X\n 1\n 2\n 3\n"},
      {"added last", ten, ten + "X\n", "@@ -8,3 +8,4 @@\n 8\n 9\n 10\n+X\n"},
      {"taken out", ten, "1\n2\n3\n4\n6\n7\n8\n9\n10\n",
       "@@ -2,7 +2,6 @@\n 2\n 3\n 4\n-5\n 6\n 7\n 8\n"},
      {"short file", "a\n", "a\nb\n", "@@ -1 +1,2 @@\n a\n+b\n"},
      {"into an empty file", "", "a\n", "@@ -0,0 +1 @@\n+a\n"},
      {"after a last line without a line end", "a\nb", "a\nb\nc",
       "@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n"
       "\\ No newline at end of file\n"},
      {"CRLF shown without the CR", "a\r\nb\r\n", "a\r\nX\r\nb\r\n",
       "@@ -1,2 +1,3 @@\n a\n+X\n b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Patch's arithmetic, worked the other way as a check of the header:
    // the lines marked ' ' and '-' are the old count, ' ' and '+' the new.
    EXPECT_EQ(unified_diff("a/f", "b/f", c.before, c.after), "--- a/f\n+++ b/f\n" + c.hunk);
  }
  EXPECT_EQ(unified_diff("a", "b", ten, ten), "");
}

// Lines changed in place: each run of changes with its own context, as
// diff shows them; runs with at most twice the context between them in one
// hunk.
TEST(UnifiedDiff, LinesChangedInPlaceEachWithItsContext) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + "\n";
  auto with = [&](std::vector<std::pair<int, const char*>> changes) {
    std::string out;
    for (int i = 1; i <= 20; ++i) {
      std::string line = std::to_string(i);
      for (auto [at, text] : changes)
        if (at == i) line = text;
      out += line + "\n";
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string before, after, hunks;
  } cases[] = {
      {"one line", twenty, with({{10, "X"}}),
       "@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-10\n+X\n 11\n 12\n 13\n"},
      {"two lines side by side", twenty, with({{10, "X"}, {11, "Y"}}),
       "@@ -7,8 +7,8 @@\n 7\n 8\n 9\n-10\n-11\n+X\n+Y\n 12\n 13\n 14\n"},
      {"six lines apart: one hunk", twenty, with({{5, "A"}, {12, "B"}}),
       "@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+A\n 6\n 7\n 8\n 9\n 10\n 11\n-12\n+B\n 13\n 14\n 15\n"},
      {"seven lines apart: two hunks", twenty, with({{5, "A"}, {13, "B"}}),
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+A\n 6\n 7\n 8\n"
       "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+B\n 14\n 15\n 16\n"},
      {"first and last", twenty, with({{1, "A"}, {20, "B"}}),
       "@@ -1,4 +1,4 @@\n-1\n+A\n 2\n 3\n 4\n@@ -17,4 +17,4 @@\n 17\n 18\n 19\n-20\n+B\n"},
      {"a last line without a line end", "a\r\nb", "a\r\nc",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"the line end alone", "a\r\nb\r\n", "a\r\nb\n", "@@ -1,2 +1,2 @@\n a\n-b\n+b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unified_diff("a/f", "b/f", c.before, c.after), "--- a/f\n+++ b/f\n" + c.hunks);
  }
}

}  // namespace
