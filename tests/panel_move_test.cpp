// Gauges moved on a copy of the test aircraft's panel.cfg (CRLF, code-page
// bytes) and of its LF twin with a byte-order mark: the file compared byte
// for byte with what it must be after each save, and every file of the
// folder compared where nothing may be written.
#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <map>
#include <thread>

#include "install/files.h"
#include "install/manifest.h"
#include "install/move.h"
#include "install/panel_write.h"
#include "panelcfg/panel_file.h"
#include "panelcfg/unified_diff.h"
#include "test_support.h"

namespace {

namespace fs = panelhost::install;
using Tree = std::map<std::string, std::string>;  // file name -> bytes

std::string source(const std::string& name) { return "Z:" INSTALL_TREE "\\" + name; }
const char* const CRLF_PANEL = "sim\\SimObjects\\Airplanes\\Test_Plane\\panel\\panel.cfg";
const char* const BOM_PANEL = "panel_bom.cfg";

std::string read(const std::string& path) {
  std::optional<std::string> bytes = fs::read_file(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The line of the gauge keyed `key` in window `window`, as the reader
// numbers it.
int line_of(const std::string& bytes, int window, const std::string& key) {
  panelhost::panelcfg::PanelFile f = panelhost::panelcfg::read_panel_file(bytes);
  for (const panelhost::panelcfg::Window& w : f.windows)
    if (w.number == window)
      for (const panelhost::panelcfg::GaugeLine& g : w.gauges)
        if (g.key == key) return g.line;
  ADD_FAILURE() << "no " << key << " in window " << window;
  return 0;
}

fs::GaugeMove at(int line, int x, int y, std::optional<int> width = {},
                 std::optional<int> height = {}) {
  return {line, x, y, width, height};
}

// A folder of its own holding panel.cfg, copied from a fixture.
class PanelMove : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = test::fresh_temp_folder("panelhost-move");
    CreateDirectoryA(dir_.c_str(), nullptr);
    cfg_ = dir_ + "\\panel.cfg";
    use(read(source(CRLF_PANEL)));
  }
  void TearDown() override { test::remove_tree(dir_); }

  void use(const std::string& bytes) { write(cfg_, bytes); }
  static void write(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(fs::write_whole(path, bytes, true), "");
  }
  fs::MoveRequest request(std::vector<fs::GaugeMove> moves) const {
    fs::MoveRequest r;
    r.panel_cfg = cfg_;
    r.read_fingerprint = fs::fingerprint(read(cfg_));
    r.moves = std::move(moves);
    return r;
  }
  Tree tree() const {
    Tree t;
    for (const std::string& name : fs::list_files(dir_)) t[name] = read(dir_ + "\\" + name);
    return t;
  }

  std::string dir_, cfg_;
};

// Each save on a fresh copy: only the numbers asked for differ, the backup
// is the file as it was, and what the outcome says is so.
TEST_F(PanelMove, OnlyTheChangedNumbersDiffer) {
  const std::string clock_comment = "// the clock keeps its aspect";
  const std::string code_page_comment = "// l'horloge \xE9 \x96 garde son aspect, 1, 2";
  struct Change {
    const char* from;
    const char* to;
  };
  struct Case {
    const char* name;
    const char* panel;
    std::string comment;  // put in place of the clock's, or ""
    std::vector<fs::GaugeMove> moves;
    std::vector<Change> changes;
  } cases[] = {
      {"moved, its size kept",
       CRLF_PANEL,
       "",
       {at(18, 30, 12)},
       {{"Comm_Stack, 20, 10, 200, 60\r\n", "Comm_Stack, 30, 12, 200, 60\r\n"}}},
      {"resized, a size written where it had none, its double blank kept",
       CRLF_PANEL,
       "",
       {at(19, 25, 80, 120, 40)},
       {{"Transponder,  20, 80\r\n", "Transponder,  25, 80, 120, 40\r\n"}}},
      {"its width changed before the comment",
       CRLF_PANEL,
       "",
       {at(21, 520, 20, 96)},
       {{"Clock, 520, 20, 80   //", "Clock, 520, 20, 96   //"}}},
      {"a height added, a comment in the code page kept",
       CRLF_PANEL,
       code_page_comment,
       {at(21, 500, 20, std::nullopt, 30)},
       {{"Clock, 520, 20, 80   //", "Clock, 500, 20, 80, 30   //"}}},
      {"two windows at once",
       CRLF_PANEL,
       "",
       {at(28, 10, 5, 280, 140), at(18, 20, 11)},
       {{"Comm_Stack, 20, 10,", "Comm_Stack, 20, 11,"},
        {"Gps_Screen, 0, 0, 300, 150", "Gps_Screen, 10, 5, 280, 140"}}},
      {"LF, a byte-order mark, the first gauge",
       BOM_PANEL,
       "",
       {at(18, 21, 10)},
       {{"Comm_Stack, 20, 10, 200, 60\n", "Comm_Stack, 21, 10, 200, 60\n"}}},
      {"the last line, without a line end",
       BOM_PANEL,
       "",
       {at(0, 1, 2, 298, 148)},
       {{"Gps_Screen, 0, 0, 300, 150", "Gps_Screen, 1, 2, 298, 148"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string original = read(source(c.panel));
    if (!c.comment.empty()) original = replaced(original, clock_comment, c.comment);
    use(original);
    for (fs::GaugeMove& m : c.moves)
      if (m.line == 0) m.line = line_of(original, 1, "gauge00");
    std::string expected = original;
    for (const Change& ch : c.changes) expected = replaced(expected, ch.from, ch.to);

    fs::MoveOutcome o = fs::move_gauges(request(c.moves));
    EXPECT_EQ(o.status, 0) << o.message;
    EXPECT_TRUE(o.written);
    EXPECT_FALSE(o.changed_since_read);
    EXPECT_EQ(read(cfg_), expected);
    EXPECT_EQ(o.fingerprint, fs::fingerprint(expected));
    EXPECT_EQ(o.diff,
              fs::as_utf8(panelhost::panelcfg::unified_diff(cfg_, cfg_, original, expected)));
    EXPECT_EQ(o.message.find('\n'), std::string::npos) << o.message;
    // The first change of a panel keeps the original for good; the folder
    // holds the panel and its backup, nothing else (no lock, no temporary
    // file left).
    EXPECT_EQ(o.backup, fs::original_backup_path(cfg_));
    EXPECT_NE(o.message.find(o.backup), std::string::npos) << o.message;
    Tree t = tree();
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t["panel.cfg.original.bak"], original);
    TearDown();
    SetUp();
  }
}

TEST_F(PanelMove, TheDiffIsInstallsDryRunDiff) {
  fs::MoveRequest r = request({at(18, 30, 12)});
  r.dry_run = true;
  const Tree before = tree();
  fs::MoveOutcome o = fs::move_gauges(r);
  EXPECT_EQ(o.status, 0) << o.message;
  EXPECT_FALSE(o.written);
  EXPECT_EQ(o.backup, "");
  EXPECT_EQ(o.fingerprint, r.read_fingerprint);
  EXPECT_NE(o.message.find("would change 1 gauge line"), std::string::npos) << o.message;
  EXPECT_EQ(o.diff,
            "--- " + cfg_ + "\n+++ " + cfg_ +
                "\n"
                "@@ -15,7 +15,7 @@\n"
                " visible=1\n"
                " ident=MAIN_PANEL\n"
                " \n"
                "-gauge00=Other_Radio!Comm_Stack, 20, 10, 200, 60\n"
                "+gauge00=Other_Radio!Comm_Stack, 30, 12, 200, 60\n"
                " gauge01=Other_Radio!Transponder,  20, 80\n"
                " //gauge02=Other_Radio!Old_Adf, 240, 10, 120, 60\n"
                " gauge03=Other_Clock!Clock, 520, 20, 80   // the clock keeps its aspect\n");
  EXPECT_EQ(tree(), before);
}

// A save that changes nothing writes nothing: no backup, no new file.
TEST_F(PanelMove, ASaveWithNoChangeWritesNothing) {
  // The page saves, then saves again with nothing moved since.
  fs::MoveRequest first = request({at(18, 30, 12), at(19, 25, 80, 120, 40)});
  fs::MoveOutcome done = fs::move_gauges(first);
  ASSERT_TRUE(done.written) << done.message;
  const Tree saved = tree();
  fs::MoveRequest again = first;
  again.read_fingerprint = done.fingerprint;
  struct Case {
    const char* name;
    std::string panel;  // "" for the file as the first save left it
    fs::MoveRequest request;
  } cases[] = {
      {"the same save again", "", again},
      {"no moves", "", request({})},
      {"a place as it is, no size given, on a line with a size", "", request({at(21, 520, 20)})},
      // Numbers the line writes its own way are left as written.
      {"numbers written with a sign and zeros",
       replaced(saved.at("panel.cfg"), "Comm_Stack, 30, 12, 200", "Comm_Stack, +30, 012, 0200"),
       request({at(18, 30, 12, 200, 60)})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.panel.empty()) {
      use(c.panel);
      c.request.read_fingerprint = fs::fingerprint(c.panel);
    }
    const Tree before = tree();
    fs::MoveOutcome o = fs::move_gauges(c.request);
    EXPECT_EQ(o.status, 0) << o.message;
    EXPECT_FALSE(o.written);
    EXPECT_EQ(o.diff, "");
    EXPECT_EQ(o.backup, "");
    EXPECT_NE(o.message.find("nothing changed"), std::string::npos) << o.message;
    EXPECT_EQ(o.fingerprint, fs::fingerprint(before.at("panel.cfg")));
    EXPECT_EQ(tree(), before);
  }
}

// Each refusal names why in one line and leaves every file as it was.
TEST_F(PanelMove, RefusalsWriteNothing) {
  const std::string original = read(cfg_);
  struct Case {
    const char* name;
    std::vector<fs::GaugeMove> moves;
    const char* says;
    std::string panel = "";  // in place of the test aircraft's, or ""
  } cases[] = {
      {"a blank line", {at(17, 1, 1)}, "line 17 is not a gauge line"},
      {"a gauge line put out of use", {at(20, 1, 1)}, "line 20 is not a gauge line"},
      {"the window's background", {at(12, 1, 1)}, "line 12 is not a gauge line"},
      {"a key of another section", {at(31, 1, 1)}, "line 31 is not a gauge line"},
      {"line 0", {at(0, 1, 1)}, "line 0 is not a gauge line"},
      {"past the end", {at(36, 1, 1)}, "line 36 is not a gauge line"},
      {"one of two not a gauge line", {at(18, 1, 1), at(22, 1, 1)}, "line 22 is not a gauge line"},
      {"the same line twice", {at(18, 1, 1), at(18, 2, 2)}, "line 18 is given twice"},
      {"X out of range", {at(18, 65536, 1)}, "the place 65536,1 is not within -65535 to 65535"},
      {"Y out of range", {at(18, 1, -65536)}, "the place 1,-65536 is not within -65535 to 65535"},
      {"a width of zero", {at(18, 1, 1, 0, 10)}, "the width 0 is not within 1 to 65535"},
      {"a height too large",
       {at(18, 1, 1, 10, 65536)},
       "the height 65536 is not within 1 to 65535"},
      {"a height with no width", {at(19, 1, 1, std::nullopt, 10)}, "line 19 has no width"},
      {"a line whose numbers cannot be read",
       {at(19, 1, 1)},
       "cannot be placed (X is not a whole number",
       replaced(original, "Transponder,  20, 80", "Transponder,  2O, 80")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.panel.empty() ? original : c.panel);
    const Tree before = tree();
    fs::MoveOutcome o = fs::move_gauges(request(c.moves));
    EXPECT_EQ(o.status, 2);
    EXPECT_FALSE(o.written);
    EXPECT_FALSE(o.changed_since_read);
    EXPECT_EQ(o.diff, "");
    EXPECT_EQ(o.backup, "");
    EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("nothing written"), std::string::npos) << o.message;
    EXPECT_EQ(o.message.find('\n'), std::string::npos) << o.message;
    EXPECT_EQ(o.fingerprint, fs::fingerprint(before.at("panel.cfg")));
    EXPECT_EQ(tree(), before);
  }

  // A panel file that cannot be written.
  SetFileAttributesA(cfg_.c_str(), FILE_ATTRIBUTE_READONLY);
  const Tree before = tree();
  fs::MoveOutcome o = fs::move_gauges(request({at(18, 1, 1)}));
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.message.find("is read-only; nothing written"), std::string::npos) << o.message;
  EXPECT_EQ(tree(), before);
  SetFileAttributesA(cfg_.c_str(), FILE_ATTRIBUTE_NORMAL);

  // An install cut short, whose next run judges by its line: no move
  // until it is finished. One finished is no hindrance.
  for (fs::RecordState state : {fs::RecordState::installing, fs::RecordState::removing}) {
    fs::Manifest m;
    m.state = state;
    m.section = "Window00";
    m.line = "gauge04=Other_Gps!Gps_Screen, 240, 120";
    write(dir_ + "\\Other_Gps.panelhost-install", fs::write_manifest_text(m));
    const Tree cut = tree();
    o = fs::move_gauges(request({at(18, 1, 1)}));
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.message.find(std::string(state == fs::RecordState::installing ? "an install"
                                                                              : "an uninstall") +
                             " of Other_Gps on this panel was cut short"),
              std::string::npos)
        << o.message;
    EXPECT_EQ(tree(), cut);
  }
  fs::Manifest done;
  done.line = "gauge04=Other_Gps!Gps_Screen, 240, 120";
  write(dir_ + "\\Other_Gps.panelhost-install", fs::write_manifest_text(done));
  o = fs::move_gauges(request({at(18, 1, 1)}));
  EXPECT_TRUE(o.written) << o.message;

  // No panel file.
  fs::MoveRequest gone = request({at(18, 1, 1)});
  gone.panel_cfg = dir_ + "\\no_panel.cfg";
  o = fs::move_gauges(gone);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.message.find("cannot read the panel file"), std::string::npos) << o.message;
  EXPECT_EQ(o.fingerprint, "");
}

// The page read the file, someone changed it, the page saves: refused with
// nothing written, and the outcome's fingerprint is of the file as it is
// now, to read it again by. A save that asks for no check changes the file
// as it is.
TEST_F(PanelMove, AFileChangedSinceItWasReadIsRefused) {
  const std::string original = read(cfg_);
  fs::MoveRequest page = request({at(18, 30, 12)});
  const std::string edited = replaced(original, "position=7", "position=8");
  use(edited);
  const Tree before = tree();
  for (bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "save");
    page.dry_run = dry_run;
    fs::MoveOutcome o = fs::move_gauges(page);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.changed_since_read);
    EXPECT_FALSE(o.written);
    EXPECT_EQ(o.diff, "");
    EXPECT_NE(o.message.find("changed since it was read; nothing written"), std::string::npos)
        << o.message;
    EXPECT_EQ(o.fingerprint, fs::fingerprint(edited));
    EXPECT_EQ(tree(), before);
  }

  page.dry_run = false;
  page.read_fingerprint = "";
  fs::MoveOutcome o = fs::move_gauges(page);
  EXPECT_TRUE(o.written) << o.message;
  EXPECT_EQ(read(cfg_), replaced(edited, "Comm_Stack, 20, 10,", "Comm_Stack, 30, 12,"));
}

// Two saves of the same panel at once. With the panel's lock held by
// another run (an install, a save), a save waits for it and then gives up,
// writing nothing. Two pages that read the same file and save together:
// one is written, the other refused, and the file is the first's.
TEST_F(PanelMove, TwoSavesAtOnce) {
  const std::string original = read(cfg_);
  {
    const Tree before = tree();
    fs::MoveOutcome o;
    {
      fs::PanelLock other;
      ASSERT_EQ(other.take(cfg_, 0), "");
      o = fs::move_gauges(request({at(18, 30, 12)}));
    }
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.message.find("is running"), std::string::npos) << o.message;
    EXPECT_EQ(o.fingerprint, fs::fingerprint(original));
    EXPECT_EQ(tree(), before);
  }

  constexpr int ROUNDS = 5;
  int one_written = 0;
  const std::string moved[2] = {replaced(original, "Comm_Stack, 20, 10,", "Comm_Stack, 30, 12,"),
                                replaced(original, "Transponder,  20, 80", "Transponder,  40, 90")};
  for (int round = 0; round < ROUNDS; ++round) {
    const fs::MoveRequest saves[2] = {request({at(18, 30, 12)}), request({at(19, 40, 90)})};
    fs::MoveOutcome outcomes[2];
    std::thread one([&] { outcomes[0] = fs::move_gauges(saves[0]); });
    std::thread two([&] { outcomes[1] = fs::move_gauges(saves[1]); });
    one.join();
    two.join();
    int written = 0;
    for (int i = 0; i < 2; ++i) {
      const fs::MoveOutcome& o = outcomes[i];
      if (o.written) {
        ++written;
        EXPECT_EQ(read(cfg_), moved[i]);
      } else {
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.changed_since_read || o.message.find("is running") != std::string::npos)
            << o.message;
      }
    }
    EXPECT_EQ(written, 1) << outcomes[0].message << "\n" << outcomes[1].message;
    // One backup, the original; no lock or temporary file left.
    Tree t = tree();
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t["panel.cfg.original.bak"], original);
    one_written += written == 1;
    TearDown();
    SetUp();
  }
  std::cout << "two saves started together: " << ROUNDS << " rounds, " << one_written
            << " with one written and the other refused\n";
}

// Backups as install keeps them: the original for good, the newest dated
// ones up to keep_backups.
TEST_F(PanelMove, BackupsAsInstallKeepsThem) {
  const std::string original = read(cfg_);
  std::vector<std::string> panels;  // the panel before each save
  for (int x = 1; x <= 5; ++x) {
    panels.push_back(read(cfg_));
    fs::MoveRequest r = request({at(18, x, 10)});
    r.keep_backups = 2;
    ASSERT_TRUE(fs::move_gauges(r).written);
  }
  EXPECT_EQ(read(fs::original_backup_path(cfg_)), original);
  std::vector<std::string> dated = fs::dated_backups(cfg_);
  ASSERT_EQ(dated.size(), 2u);
  EXPECT_EQ(read(dated[0]), panels[3]);
  EXPECT_EQ(read(dated[1]), panels[4]);
  EXPECT_EQ(tree().size(), 4u);
}

}  // namespace
