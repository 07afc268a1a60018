// install and uninstall on a small simulator folder (tests/install/sim):
// the panel file compared byte for byte with what it must be after each
// step, and every file of the folder compared where nothing may be written.
#include "install/install.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "install/doctor.h"
#include "install/files.h"
#include "install/panel_write.h"
#include "panelcfg/edit.h"
#include "panelcfg/panel_file.h"
#include "panelcfg/unified_diff.h"
#include "process/child_process.h"
#include "support/host_error.h"
#include "support/module_names.h"
#include "support/system_error.h"
#include "support/whole_file.h"
#include "test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

namespace fs = panelhost::install;
using Tree = std::map<std::string, std::string>;  // path from the root -> bytes

// INSTALL_TREE has to be a string literal, since it is joined with its neighbours at compile time;
// a plain char pointer would not build. source("sim") is Z:, that folder and then \sim.
std::string source(const std::string& name) { return "Z:" INSTALL_TREE "\\" + name; }

// A file that cannot be read is recorded as a failure but does not stop the test: the caller gets
// "" and goes on. Two unreadable files therefore compare equal, yet the test still fails.
std::string read(const std::string& path) {
  std::optional<std::string> bytes = panelhost::read_file(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

// write_whole hands back its error as text, and "" means the write succeeded. The ASSERT needs a
// function returning void and leaves this helper alone, so after a failed write the calling test
// runs on with the old bytes in place.
void write(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(panelhost::write_whole(path, bytes, true), "");
}

// Copies depth first, making each folder before what goes in it. CreateDirectoryA makes one level,
// so the parent of `to` must exist; a folder that is there already is simply filled. Failed copies
// are not reported here and show up later as files that cannot be read.
void copy_tree(const std::string& from, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((from + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = d.cFileName;
    // Windows lists a folder itself and its parent among its entries. Following either would send
    // the recursion round without end.
    if (name == "." || name == "..") continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      copy_tree(from + "\\" + name, to + "\\" + name);
    else
      CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

// Adds the bytes of each file below `under` to `tree`, keyed by its path from `root`. Folders get
// no entry of their own, so an empty folder that appears or goes does not make two trees differ.
void snapshot(const std::string& root, const std::string& under, Tree& tree) {
  WIN32_FIND_DATAA d;
  std::string dir = under.empty() ? root : root + "\\" + under;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = d.cFileName;
    if (name == "." || name == "..") continue;
    // The key grows with the depth: at the top `under` is "" and the name stands alone, while in
    // "sound" the file Mirvoclick.wav becomes "sound\Mirvoclick.wav", the form the constants below
    // use.
    std::string relative = under.empty() ? name : under + "\\" + name;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      snapshot(root, relative, tree);
    else
      tree[relative] = read(root + "\\" + relative);
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

// Encodes a plain picture of one shade in memory. What the tests need from it is its size: the
// main panel's background is 640 by 200, and those are the window limits the placement cases count
// against.
std::string bmp(int width, int height) {
  std::string bytes;
  // Three bytes to a pixel, so 640 by 200 takes 384000. Widening the first factor makes the whole
  // product a size_t.
  std::string pixels(size_t(width) * height * 3, '\x40');
  stbi_write_bmp_to_func(
      [](void* to, void* data, int size) {
        // The encoder may deliver one picture in several pieces, so each call appends to what
        // earlier calls left instead of replacing it.
        static_cast<std::string*>(to)->append(static_cast<const char*>(data), size_t(size));
      },
      &bytes, width, height, 3, pixels.data());
  return bytes;
}

// What one run gave back. In these tests 0 means done or nothing to do, 1 an uninstall that had to
// leave something in place, and 2 a refusal; a refusal's reason is looked for in `err`, the rest
// in `out`.
struct Result {
  int code;
  std::string out, err;
};

// The gauges a module holds, read from its file without running it: the
// gauge's name and natural size, or one line saying why not.
TEST(ModuleGauges, ReadFromTheFileWithoutRunningIt) {
  // The size read here is the one install and doctor fall back on when a panel line gives none, so
  // 168 by 40 returns in the edge cases: a gauge at x 500 without a size ends at 668, past a
  // window 640 wide.
  std::vector<panelhost::ModuleGauge> ours = panelhost::module_gauges(test::module_path());
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].name, "Mirvo_Pellastro_NAV_GPS");
  EXPECT_EQ(ours[0].width, 168);
  EXPECT_EQ(ours[0].height, 40);
  struct Case {
    const char* fixture;
    const char* says;
  } cases[] = {
      {"not_a_module.gau", "not a Windows module"},
      {"no_exports.gau", "exports no Linkage"},
      {"no_gauge.gau", "Linkage lists no gauge"},
  };
  // Each fixture lacks one thing more basic than the next: being a module, having the export,
  // listing a gauge. The text looked for tells the three refusals apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    try {
      panelhost::module_gauges(test::fixture_path(c.fixture));
      // Reached when module_gauges returned instead of throwing; without this line a fixture that
      // was wrongly accepted would pass unnoticed.
      ADD_FAILURE() << "read";
    } catch (const panelhost::HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// A copy of the simulator folder of its own, its backgrounds drawn.
class PanelInstall : public ::testing::Test {
 public:
  // Builds the whole starting state, and order matters: the folder is copied first, because the
  // backgrounds are written into its panel folder and the other paths hang off root_. The module
  // and the sound are laid at the root, outside Gauges and sound, so that install has something to
  // copy into those two folders.
  void SetUp() override {
    root_ = test::fresh_temp_folder("panelhost-install");
    copy_tree(source("sim"), root_);
    // The simulator folder is the root itself, so a path relative to the root is relative to the
    // simulator too. A tree also takes in the source module and sound, which shows whether a run
    // altered its own input.
    sim_ = root_;
    aircraft_ = root_ + "\\SimObjects\\Airplanes\\Test_Plane";
    cfg_ = aircraft_ + "\\panel\\panel.cfg";
    write(aircraft_ + "\\panel\\panel_background.bmp", bmp(640, 200));
    write(aircraft_ + "\\panel\\gps_background.bmp", bmp(300, 150));
    sound_ = root_ + "\\Mirvoclick.wav";
    write(sound_, read(CLICK_SOUND_PATH));
    module_ = root_ + "\\Mirvo_Pellastro_NAV_GPS.gau";
    write(module_, read(test::module_path()));
  }
  void TearDown() override { test::remove_tree(root_); }

  // Leaves width and height unset, which asks for the gauge's natural size and gives a panel line
  // without one. Tests that expect the line with "168, 40" must set both.
  fs::InstallRequest request(int window, int x, int y) const {
    fs::InstallRequest r;
    r.module = module_;
    r.sim = sim_;
    r.aircraft = aircraft_;
    r.window = window;
    r.x = x;
    r.y = y;
    r.sound = sound_;
    return r;
  }
  // Filled by position, so the order of the struct's members counts. The null stands for the hook
  // run before the panel file is replaced, and `force` keeps its default.
  fs::UninstallRequest uninstall_request() const { return {module_, sim_, aircraft_, nullptr}; }

  // Runs install inside the test process, which lets a test hand it a hook as a function and keeps
  // the two output streams apart. Tests that need a real process, to hold it or end it midway, go
  // through host() or run_program instead.
  Result install(const fs::InstallRequest& r) {
    std::ostringstream out, err;
    int code = fs::run_install(r, out, err);
    return {code, out.str(), err.str()};
  }
  Result uninstall(const fs::UninstallRequest& r) {
    std::ostringstream out, err;
    int code = fs::run_uninstall(r, out, err);
    return {code, out.str(), err.str()};
  }
  // Reads the folder afresh on each call, so a tree taken earlier stays as it was and can be held
  // against a later one.
  Tree tree() const {
    Tree t;
    snapshot(root_, "", t);
    return t;
  }
  // The files that are in `after` and not in `before`.
  static std::vector<std::string> added(const Tree& before, const Tree& after) {
    // Names come out in the map's sorted order. Files that vanished or changed their bytes are not
    // reported, so callers compare those separately.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after)
      if (!before.count(name)) names.push_back(name);
    return names;
  }

  // Runs `row` for each of `rows` (each with a `name`), named in what it
  // reports, each on a copy of the folder of its own: the first on the one
  // the test starts with, and a fresh one after each (for the next row, and
  // for what the test does after the rows). A row that fails an ASSERT ends
  // there; the rows after it still run.
  template <typename Rows, typename Row>
  void for_each_row(const Rows& rows, Row row) {
    for (const auto& each : rows) {
      {
        // The inner braces end this trace before the folder is rebuilt, so a failure while
        // rebuilding is not put down to the row that has just finished.
        SCOPED_TRACE(each.name);
        row(each);
      }
      // Runs after a failed row as well, because an ASSERT inside `row` returns from that function
      // and not from this loop. A file left read-only or half changed does not reach the next row.
      fresh_copy();
    }
  }
  // The folder as SetUp makes it, in place of what the test left.
  void fresh_copy() {
    // Both calls are virtual: in a Doctor test this also brings back the good panel and the module
    // and sound in place. The path members are set anew, so a request built earlier should be
    // built again afterwards.
    TearDown();
    SetUp();
  }

  // Where the copy is; the copied panel file, the sound and the module.
  std::string root_, sim_, aircraft_, cfg_, sound_, module_;
};

// This and the next two are paths from the root in the exact form snapshot() uses as keys. With
// sim_ and a backslash in front they are also full paths, since the simulator folder is the root.
const std::string MODULE_IN_GAUGES = "Gauges\\Mirvo_Pellastro_NAV_GPS.gau";
const std::string SOUND_IN_SOUND = "sound\\Mirvoclick.wav";
const std::string CFG = "SimObjects\\Airplanes\\Test_Plane\\panel\\panel.cfg";

// Takes each panel through its whole round: install gives the expected bytes, the same request
// again changes no file, and uninstall brings the panel back byte for byte. Comparing bytes is
// what holds install to the file's own line ends, encoding and comments.
TEST_F(PanelInstall, InstallAgainAndUninstallEachLeaveTheFileAsItMustBe) {
  struct Case {
    const char* name;
    const char* panel;  // the panel file the case starts from ("" for the folder's own)
    int window, x, y;
    // Left empty, install writes no size on the gauge's line and the natural one applies; the
    // second case covers that.
    std::optional<int> width, height;
    const char* expected;
  } cases[] = {
      // CRLF, a Windows-1252 comment, the line after the section's last key
      // and before its closing comment, the number past a commented-out one.
      {"the folder's own panel", "", 0, 240, 120, 168, 40, "expected/panel_installed.cfg"},
      // A byte-order mark, LF, a section named in lower case that ends the
      // file on a line without a line end; natural size.
      {"a panel with a byte-order mark", "panel_bom.cfg", 1, 66, 110, std::nullopt, std::nullopt,
       "expected/panel_bom_installed.cfg"},
  };
  for_each_row(cases, [&](const Case& c) {
    // Done before the first tree is taken, so `before` holds the case's own panel. That is what
    // the backup and the file after uninstall are compared with.
    if (*c.panel) write(cfg_, read(source(c.panel)));
    const Tree before = tree();
    fs::InstallRequest r = request(c.window, c.x, c.y);
    r.width = c.width;
    r.height = c.height;

    Result first = install(r);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(read(cfg_), read(source(c.expected)));
    Tree installed = tree();
    EXPECT_EQ(installed[MODULE_IN_GAUGES], read(module_));
    EXPECT_EQ(installed[SOUND_IN_SOUND], read(sound_));
    // The module, the sound, a backup of the panel file as it was and the
    // record of what install added: nothing else is new, nothing else changed.
    std::vector<std::string> fresh = added(before, installed);
    ASSERT_EQ(fresh.size(), 4u);
    std::string backup;
    for (const std::string& name : fresh) {
      // The length test comes first because substr with a start past the end throws: for a name of
      // three letters, size() - 4 would wrap round to a huge number.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bak") backup = name;
    }
    ASSERT_NE(backup, "") << "no backup";
    EXPECT_EQ(installed[backup], before.at(CFG));
    for (const auto& [name, bytes] : before) {
      if (name != CFG) {
        EXPECT_EQ(installed[name], bytes) << name;
      }
    }

    // The same request once more. The whole tree must match, so a repeated install may not even
    // leave another backup or rewrite its record.
    Result second = install(r);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;
    EXPECT_EQ(tree(), installed);

    // The record install left tells uninstall what to remove. Module, sound and record must all be
    // gone, since the check on added files accepts nothing but names ending in .bak.
    Result out = uninstall(uninstall_request());
    ASSERT_EQ(out.code, 0) << out.err;
    Tree after = tree();
    EXPECT_EQ(after[CFG], before.at(CFG));
    // What is left of install: the backups it and uninstall made.
    for (const std::string& name : added(before, after))
      EXPECT_EQ(name.substr(name.size() - 4), ".bak") << name;
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
  });
}

// Asks for the change to be shown only. The diff has to match to the last byte, and the unchanged
// tree means that no backup, record, lock or temporary file stays behind either.
TEST_F(PanelInstall, DryRunShowsTheChangeAndWritesNothing) {
  const Tree before = tree();
  fs::InstallRequest r = request(0, 240, 120);
  r.width = 168;
  r.height = 40;
  r.dry_run = true;
  Result run = install(r);
  ASSERT_EQ(run.code, 0) << run.err;
  std::string diff = read(source("expected/dry_run.diff"));
  // The stored diff cannot know the temporary folder, so its nine-letter placeholder gives way to
  // the real path wherever it stands. The loop ends because that path does not itself contain
  // PANEL_CFG; if it did, each pass would find a new one.
  for (size_t at; (at = diff.find("PANEL_CFG")) != std::string::npos;) diff.replace(at, 9, cfg_);
  EXPECT_NE(run.out.find("would copy " + module_ + " to " + sim_ + "\\" + MODULE_IN_GAUGES),
            std::string::npos)
      << run.out;
  ASSERT_NE(run.out.find("--- "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.find("--- ")), diff);
  EXPECT_EQ(tree(), before);
}

// Each row spoils one thing about the folder or the request and expects exit code 2, a single line
// naming the reason, and a folder left as the row arranged it.
TEST_F(PanelInstall, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    // Gets both the fixture and the request, so a row can alter files, the request or both. It
    // runs before the tree is taken, so its own changes count as the starting point.
    std::function<void(PanelInstall&, fs::InstallRequest&)> arrange;
    const char* says;
  } cases[] = {
      {"read-only panel file",
       [](PanelInstall& t, fs::InstallRequest&) {
         SetFileAttributesA(t.cfg_.c_str(), FILE_ATTRIBUTE_READONLY);
       },
       "is read-only"},
      {"the window twice",
       [](PanelInstall& t, fs::InstallRequest&) { write(t.cfg_, read(t.cfg_) + "[window00]\r\n"); },
       "has [Window00] twice (lines 11 and 35)"},
      {"no such window", [](PanelInstall&, fs::InstallRequest& r) { r.window = 2; },
       "has no [Window02] section"},
      {"changed between reading and writing",
       [](PanelInstall& t, fs::InstallRequest& r) {
         // Stands in for someone saving the panel file while install is at work. The hook runs
         // after the file was read and before it is replaced, the moment at which install has to
         // notice that the bytes are no longer those it read.
         r.before_replace = [&t] { write(t.cfg_, read(t.cfg_) + "// edited meanwhile\r\n"); };
       },
       "changed since it was read"},
      {"another module of the same name in Gauges",
       [](PanelInstall& t, fs::InstallRequest&) {
         // A file with the module's name but other bytes. Install may not overwrite it, because
         // another aircraft may rely on that build.
         write(t.sim_ + "\\" + MODULE_IN_GAUGES, "another build");
       },
       "is there already and differs"},
      {"a sound that cannot be read",
       [](PanelInstall& t, fs::InstallRequest& r) { r.sound = t.root_ + "\\no_such.wav"; },
       "cannot read the sound"},
      {"not a module",
       [](PanelInstall& t, fs::InstallRequest& r) {
         r.module = t.sim_ + "\\Gauges\\Other_Radio.gau";
       },
       "Other_Radio.gau"},
  };
  for_each_row(cases, [&](const Case& c) {
    fs::InstallRequest r = request(0, 240, 120);
    c.arrange(*this, r);
    // What the case's own arranging changed stays; install adds nothing.
    Tree before = tree();
    std::string edited;
    if (r.before_replace) {
      auto change = r.before_replace;
      // Wraps the row's hook to keep the panel as the hook left it. The tree was taken earlier,
      // before the hook had run, so it cannot hold that edit.
      r.before_replace = [&] {
        change();
        edited = read(cfg_);
      };
    }
    Result run = install(r);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // One line end means one line of message: a refusal neither runs on nor ends without its line
    // end.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The edit made meanwhile has to survive, so the expected tree takes the edited bytes for the
    // panel file and keeps the earlier ones for all else.
    if (!edited.empty()) before[CFG] = edited;
    EXPECT_EQ(tree(), before);
  });
}

// A second install that would change what the first did is refused, and
// leaves the first's files as they are.
TEST_F(PanelInstall, SecondInstallThatWouldChangeTheFirstIsRefused) {
  fs::InstallRequest first = request(0, 240, 120);
  // An empty path asks for no sound. The first row below then needs no arranging: the default
  // request brings the sound back, and that alone makes it differ from what is installed.
  first.sound = "";
  ASSERT_EQ(install(first).code, 0);
  struct Case {
    const char* name;
    std::function<void(PanelInstall&, fs::InstallRequest&)> arrange;
    const char* says;
  } cases[] = {
      {"with the sound the first had not", [](PanelInstall&, fs::InstallRequest&) {},
       "is installed already, but without"},
      {"elsewhere", [](PanelInstall&, fs::InstallRequest& r) { r.x = 10; },
       "uninstall it first to place it elsewhere"},
      {"another build of the module",
       [](PanelInstall& t, fs::InstallRequest& r) {
         // The copy goes into a folder of its own because the file name has to stay the same;
         // under another name it would be refused for its name and not for its bytes.
         r.module = t.root_ + "\\build2\\Mirvo_Pellastro_NAV_GPS.gau";
         CreateDirectoryA((t.root_ + "\\build2").c_str(), nullptr);
         write(r.module, read(t.module_) + "another build");
       },
       "is there already and differs"},
  };
  // The rows share one folder here, unlike for_each_row, since they all need the first install in
  // place. That works because each refusal must leave the tree as it found it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::InstallRequest r = request(0, 240, 120);
    c.arrange(*this, r);
    const Tree before = tree();
    Result run = install(r);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(tree(), before);
  }
}

// A line the designer wrote by hand that places the gauge in the window
// already (the names in another case): install adds no second one, and
// refuses while the module it names is not where the panel system looks.
TEST_F(PanelInstall, GaugePlacedByHandIsNotPlacedTwice) {
  std::string text = read(cfg_);
  const std::string after =
      "gauge03=Other_Clock!Clock, 520, 20, 80   // the clock keeps its aspect\r\n";
  ASSERT_NE(text.find(after), std::string::npos);
  text.insert(text.find(after) + after.size(),
              "gauge07=mirvo_pellastro_nav_gps!MIRVO_PELLASTRO_NAV_GPS, 300, 20\r\n");
  write(cfg_, text);

  Tree before = tree();
  Result refused = install(request(0, 240, 120));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("line 22 places mirvo_pellastro_nav_gps!MIRVO_PELLASTRO_NAV_GPS "
                             "already, and " +
                             sim_ + "\\" + MODULE_IN_GAUGES + " is not there"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(tree(), before);

  // With module and sound put where the panel system looks, the same request is no longer refused:
  // exit code 0 and still no second line. The tree is taken again, as these two files are now part
  // of what must not change.
  write(sim_ + "\\" + MODULE_IN_GAUGES, read(module_));
  write(sim_ + "\\" + SOUND_IN_SOUND, read(sound_));
  before = tree();
  Result kept = install(request(0, 240, 120));
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(kept.out.find("line 22 places mirvo_pellastro_nav_gps!MIRVO_PELLASTRO_NAV_GPS in "
                          "[Window00] already; nothing changed"),
            std::string::npos)
      << kept.out;
  EXPECT_EQ(tree(), before);
}

TEST_F(PanelInstall, UninstallRefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(PanelInstall&, fs::UninstallRequest&)> arrange;
    const char* says;
  } cases[] = {
      {"read-only panel file",
       [](PanelInstall& t, fs::UninstallRequest&) {
         SetFileAttributesA(t.cfg_.c_str(), FILE_ATTRIBUTE_READONLY);
       },
       "is read-only"},
      {"changed between reading and writing",
       [](PanelInstall& t, fs::UninstallRequest& r) {
         r.before_replace = [&t] { write(t.cfg_, read(t.cfg_) + "// edited meanwhile\r\n"); };
       },
       "changed since it was read"},
      {"a record it did not write",
       [](PanelInstall& t, fs::UninstallRequest&) {
         // Overwrites the record the install just before has written. Without a record it can
         // read, uninstall has no ground for removing anything and stops.
         write(t.aircraft_ + "\\panel\\Mirvo_Pellastro_NAV_GPS.panelhost-install", "gauge00=x\n");
       },
       "is not a record panelhost install wrote"},
  };
  for_each_row(cases, [&](const Case& c) {
    // Every row starts from a fresh folder, so each needs an install of its own; otherwise
    // uninstall would have nothing to take out and would not reach the refusal under test.
    ASSERT_EQ(install(request(0, 240, 120)).code, 0);
    fs::UninstallRequest r = uninstall_request();
    c.arrange(*this, r);
    Tree before = tree();
    std::string edited;
    if (r.before_replace) {
      auto change = r.before_replace;
      // As with install's refusals, the panel is read again once the hook has run, so that the
      // edit made meanwhile is what the file must still hold.
      r.before_replace = [&] {
        change();
        edited = read(cfg_);
      };
    }
    Result run = uninstall(r);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (!edited.empty()) before[CFG] = edited;
    EXPECT_EQ(tree(), before);
  });
}

// uninstall takes out only its own: the line, not the user's later edits;
// the files it copied, not those it found there or that changed since.
TEST_F(PanelInstall, UninstallTakesOutOnlyWhatInstallAdded) {
  // Kept from before install, because the expected result is this text with the user's edit in it
  // and without the gauge's line.
  const std::string original = read(cfg_);
  // The sound is there before install: install keeps it, uninstall leaves it.
  write(sim_ + "\\" + SOUND_IN_SOUND, read(sound_));
  ASSERT_EQ(install(request(0, 240, 120)).code, 0);
  // The user edits the panel file elsewhere, and replaces the module.
  std::string edited = read(cfg_);
  // Swaps one digit in the first window that has it, far from install's line. Uninstall must take
  // out its line without putting the old panel back over this edit.
  edited.replace(edited.find("visible=1"), 9, "visible=0");
  write(cfg_, edited);
  // The bytes no longer match what install copied, so the file counts as the user's. It stays,
  // with a line saying so, and the exit code is still 0.
  write(sim_ + "\\" + MODULE_IN_GAUGES, "a build the user put here");

  Result out = uninstall(uninstall_request());
  ASSERT_EQ(out.code, 0) << out.err;
  std::string expected = original;
  expected.replace(expected.find("visible=1"), 9, "visible=0");
  EXPECT_EQ(read(cfg_), expected);
  EXPECT_EQ(read(sim_ + "\\" + MODULE_IN_GAUGES), "a build the user put here");
  EXPECT_EQ(read(sim_ + "\\" + SOUND_IN_SOUND), read(sound_));
  EXPECT_NE(out.out.find("changed since install put it there; left in place"), std::string::npos)
      << out.out;
  // Once done, there is nothing left to take out.
  const Tree done = tree();
  // The record went with the first uninstall, so the second finds nothing to do: exit code 0, and
  // not even a new backup.
  Result again = uninstall(uninstall_request());
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("nothing changed"), std::string::npos) << again.out;
  EXPECT_EQ(tree(), done);
}

// doctor on a small installation that is right, and on that installation
// broken one way at a time: each case holds to exactly its findings.
const char GOOD_PANEL[] =
    "[Window Titles]\r\n"
    "Window00=Main Panel\r\n"
    "\r\n"
    "[Window00]\r\n"
    "file=panel_background.bmp\r\n"
    "size_mm=640,200\r\n"
    "gauge00=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, 240, 120, 168, 40\r\n"
    "gauge01=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, 10, 10\r\n";

// One way of breaking the good installation and the findings it must give. An empty list means
// that doctor has to be silent and exit with 0.
struct DoctorCase {
  const char* name;
  std::function<void(PanelInstall&)> arrange;
  // Each finding: the end of the file it names, its line (0 for none) and
  // a piece of its text.
  std::vector<std::tuple<std::string, int, std::string>> findings;
};

// Test names and failure messages show a case by its name.
void PrintTo(const DoctorCase& c, std::ostream* out) { *out << c.name; }

void replace_in_panel(PanelInstall& t, const std::string& from, const std::string& to) {
  std::string text = read(t.cfg_);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  write(t.cfg_, text.replace(at, from.size(), to));
}

// Serves both the table of cases and plain tests. Only the TEST_P ones have a parameter; a TEST_F
// on this class must not call GetParam, which ends the program when there is none.
class Doctor : public PanelInstall, public ::testing::WithParamInterface<DoctorCase> {
 public:
  void SetUp() override {
    // Comes first because it sets the paths used below. The three writes then replace the folder's
    // own panel by the small good one and put module and sound in place without running install,
    // so doctor is tested apart from it.
    PanelInstall::SetUp();
    write(cfg_, GOOD_PANEL);
    write(sim_ + "\\" + MODULE_IN_GAUGES, read(module_));
    write(sim_ + "\\" + SOUND_IN_SOUND, read(sound_));
  }
};

TEST_P(Doctor, HoldsToExactlyItsFindings) {
  const DoctorCase& c = GetParam();
  // The good case carries no function, and calling an empty std::function throws.
  if (c.arrange) c.arrange(*this);
  panelhost::ChildResult r = panelhost::run_program(
      test::program_path(), {"doctor", "--sim", sim_, "--aircraft", aircraft_}, 600000);
  std::vector<std::string> lines;
  std::istringstream out(r.output);
  // Keeps the lines that report something and drops the closing count, known by the word "
  // finding". A finding whose own text held that word would be dropped with it.
  for (std::string line; std::getline(out, line);)
    if (line.find(" finding") == std::string::npos) lines.push_back(line);
  EXPECT_EQ(r.exit_code, c.findings.empty() ? 0u : 1u) << r.output << r.errors;
  // Has to be an ASSERT: the loop below takes an expected finding for each line printed and would
  // read past the list if there were more lines.
  ASSERT_EQ(lines.size(), c.findings.size()) << r.output << r.errors;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& [file, line, text] = c.findings[i];
    // Builds the place as doctor prints it: "panel.cfg:7: " for a finding on a line and
    // "sound\Mirvoclick.wav: " for one about a whole file, where the line is 0. Findings are
    // matched in the order they are printed.
    std::string where = file + (line ? ":" + std::to_string(line) : "") + ": ";
    EXPECT_NE(lines[i].find(where), std::string::npos) << lines[i] << "\nnot about " << where;
    EXPECT_NE(lines[i].find(text), std::string::npos) << lines[i] << "\ndoes not say " << text;
  }
}

// --json: the same findings, each with its file and line; what the reader
// was not certain of as notes, which do not count.
TEST_F(Doctor, JsonGivesFindingsAndNotesApart) {
  // The added line pushes the rest down by one, so the first gauge line moves from 7 to 8, the
  // line expected below. Text ahead of any section is a note and not a finding.
  write(cfg_, "stray line\r\n" + std::string(GOOD_PANEL));
  DeleteFileA((sim_ + "\\" + MODULE_IN_GAUGES).c_str());
  panelhost::ChildResult r = panelhost::run_program(
      test::program_path(), {"doctor", "--sim", sim_, "--aircraft", aircraft_, "--json"}, 120000);
  EXPECT_EQ(r.exit_code, 1u) << r.errors;
  nlohmann::json j = nlohmann::json::parse(r.output);
  // Both gauge lines name the missing module, yet it is reported once, at the first of them. The
  // stray line counted as a finding would make this two.
  ASSERT_EQ(j["findings"].size(), 1u) << r.output;
  EXPECT_EQ(j["findings"][0]["file"], cfg_);
  EXPECT_EQ(j["findings"][0]["line"], 8);
  EXPECT_NE(j["findings"][0]["finding"].get<std::string>().find("is in neither"),
            std::string::npos);
  ASSERT_EQ(j["notes"].size(), 1u) << r.output;
  EXPECT_EQ(j["notes"][0]["line"], 1);
  EXPECT_NE(j["notes"][0]["finding"].get<std::string>().find("before the first section"),
            std::string::npos);
}

const std::string GOOD_MODULE = "Mirvo_Pellastro_NAV_GPS.gau";

INSTANTIATE_TEST_SUITE_P(
    Installations, Doctor,
    ::testing::Values(
        DoctorCase{"good", nullptr, {}},
        // Names compared as Windows compares them.
        DoctorCase{"module_named_in_other_case",
                   [](PanelInstall& t) {
                     replace_in_panel(t, "gauge00=Mirvo_Pellastro_NAV_GPS!",
                                      "gauge00=mirvo_pellastro_nav_gps!");
                   },
                   {}},
        DoctorCase{"module_missing",
                   [](PanelInstall& t) { DeleteFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str()); },
                   {{"panel.cfg", 7, "is in neither the aircraft's panel folder nor"}}},
        DoctorCase{"module_in_the_wrong_folder",
                   [](PanelInstall& t) {
                     MoveFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str(),
                               (t.sim_ + "\\sound\\" + GOOD_MODULE).c_str());
                   },
                   {{"panel.cfg", 7, "it is at "}}},
        DoctorCase{"module_in_gauges_inside_gauges",
                   [](PanelInstall& t) {
                     // MoveFileA does not make missing folders, so the inner one has to exist
                     // before the module can be moved into it.
                     CreateDirectoryA((t.sim_ + "\\Gauges\\Gauges").c_str(), nullptr);
                     MoveFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str(),
                               (t.sim_ + "\\Gauges\\Gauges\\" + GOOD_MODULE).c_str());
                   },
                   {{"panel.cfg", 7, "Gauges\\Gauges\\" + GOOD_MODULE + ", where the panel"}}},
        DoctorCase{"module_name_misspelled",
                   [](PanelInstall& t) {
                     // Swaps the last two letters, close enough for doctor to offer the file as
                     // the one probably meant.
                     MoveFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str(),
                               (t.sim_ + "\\Gauges\\Mirvo_Pellastro_NAV_GSP.gau").c_str());
                   },
                   {{"panel.cfg", 7, "a name close to it: "}}},
        DoctorCase{"in_both_folders",
                   [](PanelInstall& t) {
                     // The same bytes in the panel folder as well as in Gauges. Even identical
                     // copies are reported, and the finding names the one in the panel folder.
                     write(t.aircraft_ + "\\panel\\" + GOOD_MODULE, read(t.module_));
                   },
                   {{"panel\\" + GOOD_MODULE, 0, "the panel folder's is the one that loads"}}},
        DoctorCase{"gauge_name_wrong",
                   [](PanelInstall& t) {
                     replace_in_panel(t, "GPS!Mirvo_Pellastro_NAV_GPS, 10",
                                      "GPS!Mirvo_NAV_GPS, 10");
                   },
                   {{"panel.cfg", 8,
                     "has no gauge named Mirvo_NAV_GPS; the gauges it has: "
                     "Mirvo_Pellastro_NAV_GPS"}}},
        DoctorCase{"sound_missing",
                   [](PanelInstall& t) {
                     MoveFileA((t.sim_ + "\\" + SOUND_IN_SOUND).c_str(),
                               (t.sim_ + "\\sound\\Mirvo_click.wav").c_str());
                   },
                   {{"sound\\Mirvoclick.wav", 0, "a name close to it: "}}},
        DoctorCase{"outside_its_window",
                   [](PanelInstall& t) { replace_in_panel(t, "240, 120, 168", "500, 170, 168"); },
                   {{"panel.cfg", 7, "is not inside [Window00], 640 x 200"}}},
        DoctorCase{"outside_at_its_natural_size",
                   [](PanelInstall& t) { replace_in_panel(t, "10, 10", "600, 10"); },
                   {{"panel.cfg", 8, "(600, 10) 168 x 40 is not inside"}}},
        DoctorCase{"overlapping",
                   [](PanelInstall& t) { replace_in_panel(t, "10, 10", "300, 100"); },
                   {{"panel.cfg", 8, "gauge01 overlaps gauge00 (line 7)"}}},
        DoctorCase{"duplicate_number",
                   [](PanelInstall& t) { replace_in_panel(t, "gauge01", "gauge00"); },
                   {{"panel.cfg", 8, "gauge00 is used twice in [Window00], first at line 7"}}},
        DoctorCase{"numbers_malformed",
                   [](PanelInstall& t) { replace_in_panel(t, "10, 10", "1O, 10"); },
                   {{"panel.cfg", 8, "X is not a whole number"}}},
        DoctorCase{"window_not_titled",
                   [](PanelInstall& t) { replace_in_panel(t, "Window00=Main Panel\r\n", ""); },
                   {{"panel.cfg", 3, "[Window Titles] does not list Window00"}}},
        DoctorCase{
            "module_fails_validate",
            [](PanelInstall& t) {
              // Puts a module that breaks a rule under the installed one's name. The panel's lines
              // stay right, so what is left to report comes from validate, which this run of the
              // program includes.
              write(t.sim_ + "\\" + MODULE_IN_GAUGES,
                    read(test::fixture_path("broken_region_outside.gau")));
            },
            {{MODULE_IN_GAUGES, 0,
              "fails validate's records.mouse: mouse record 3's box is (170, 6) 34 x 34, wholly "
              "outside"}}}),
    [](const ::testing::TestParamInfo<DoctorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a user can lose around install: the panel's other gauges, files
// another aircraft uses, a panel file under a link, a run cut short.

const std::string INSTALLED_LINE =
    "gauge04=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, 240, 120, 168, 40";

// Works on a copy and changes the first match. It returns a value, so it cannot use ASSERT: text
// that is not found is recorded as a failure and comes back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Tells by its ending whether a file is a temporary or a lock that a run makes for itself. A run
// that came to its end must leave neither.
bool is_litter(const std::string& name) {
  auto ends = [&](const std::string& end) {
    // The length is checked first, as the subtraction in the comparison would wrap round for a
    // name shorter than the ending.
    return name.size() >= end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return ends(".panelhost-tmp") || ends(".panelhost-lock");
}

// Empty after a finished run. Names left here after a process was ended midway are one of the two
// signs that its work is incomplete.
std::vector<std::string> litter(const Tree& t) {
  std::vector<std::string> found;
  for (const auto& [name, bytes] : t)
    if (is_litter(name)) found.push_back(name);
  return found;
}

// The files that differ between two trees, by name: "+NAME" only in the
// second, "-NAME" only in the first, "NAME" with other bytes.
std::vector<std::string> differences(const Tree& a, const Tree& b) {
  // Changed and missing files come first, then new ones, each group in name order. An empty list
  // means equal trees, and a failed comparison prints names instead of whole files.
  std::vector<std::string> d;
  for (const auto& [name, bytes] : a) {
    auto at = b.find(name);
    if (at == b.end())
      d.push_back("-" + name);
    else if (at->second != bytes)
      d.push_back(name);
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) d.push_back("+" + name);
  return d;
}

// The tree without panel.cfg's backups, which stay by design.
Tree without_backups(Tree t) {
  // Erasing hands back the next entry, so the loop steps forward by itself only past entries it
  // keeps; stepping on from an erased one would use a dead iterator. The tree comes in by value,
  // so the caller's stays whole.
  for (auto i = t.begin(); i != t.end();)
    i = i->first.size() > 4 && i->first.substr(i->first.size() - 4) == ".bak" ? t.erase(i) : ++i;
  return t;
}

// panelhost itself, with test hooks in its environment.
panelhost::ChildResult host(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The child takes over this process's environment, so the hooks are set here just before it
  // starts and removed once it has ended. The environment belongs to the whole process: a child
  // started from another thread meanwhile would get the same hooks.
  for (const auto& [name, value] : env) SetEnvironmentVariableA(name.c_str(), value.c_str());
  panelhost::ChildResult r = panelhost::run_program(test::program_path(), args, 600000);
  for (const auto& [name, value] : env) SetEnvironmentVariableA(name.c_str(), nullptr);
  return r;
}

// Adds what the tests on lost work need: the same install as command line words for a real process
// and as a request for this one, the record's path, and a second aircraft in the same simulator.
class PanelSafety : public PanelInstall {
 public:
  // Must ask for the same as ours(): window 0, at 240, 120, size 168 by 40, with the sound. Both
  // then give the panel in expected/panel_installed.cfg.
  std::vector<std::string> install_args() const {
    return {"install", module_, "--sim",   sim_,     "--aircraft", aircraft_, "--window",
            "0",       "--at",  "240,120", "--size", "168x40",     "--sound", sound_};
  }
  std::vector<std::string> uninstall_args(bool force = false) const {
    std::vector<std::string> a = {"uninstall", module_, "--sim", sim_, "--aircraft", aircraft_};
    if (force) a.push_back("--force");
    return a;
  }
  fs::InstallRequest ours() const {
    fs::InstallRequest r = request(0, 240, 120);
    r.width = 168;
    r.height = 40;
    return r;
  }
  // The record lies beside the panel file and is named after the module, so each aircraft has its
  // own. That lets one aircraft be uninstalled while another keeps the gauge.
  std::string record() const {
    return aircraft_ + "\\panel\\Mirvo_Pellastro_NAV_GPS.panelhost-install";
  }
  // A second aircraft of the simulator, with a panel of its own.
  std::string second_aircraft(const std::string& panel) {
    // Built folder by folder, as CreateDirectoryA makes one level at a time. It lies in the same
    // simulator and so shares Gauges and sound with the first aircraft.
    std::string a = sim_ + "\\SimObjects\\Airplanes\\Second_Plane";
    CreateDirectoryA(a.c_str(), nullptr);
    CreateDirectoryA((a + "\\panel").c_str(), nullptr);
    write(a + "\\panel\\panel.cfg", panel);
    return a;
  }
};

// The same key as CFG; used on a tree taken before install, it gives the panel the folder started
// with.
const std::string ORIGINAL = "SimObjects\\Airplanes\\Test_Plane\\panel\\panel.cfg";

// Each edit a user may make before uninstall, on a copy of its own: what
// must hold of panel.cfg, the module, the exit code and the line said.
TEST_F(PanelSafety, UninstallAfterTheUsersEdits) {
  struct Case {
    const char* name;
    // From the installed panel file, the file the user leaves.
    std::function<std::string(const std::string& installed, const std::string& original)> edit;
    bool force;
    int code;
    // panel.cfg after, from the edited file and the original.
    std::function<std::string(const std::string& edited, const std::string& original)> after;
    // The module may go once no panel line places it; while one does, it stays and the exit code
    // is 1.
    bool module_kept;
    const char* says;
  };
  auto unchanged = [](const std::string& edited, const std::string&) { return edited; };
  auto original_back = [](const std::string&, const std::string& original) { return original; };
  const std::string line = INSTALLED_LINE;
  // The line that opens the second window's list of gauges. Adding text after it is how a row puts
  // our gauge in that window.
  const std::string in_gps = "gauge00=Other_Gps!Gps_Screen, 0, 0, 300, 150\r\n";
  auto moved_to_gps = [=](const std::string& i, const std::string&) {
    std::string t = replaced(i, line + "\r\n", "");
    return replaced(t, in_gps,
                    in_gps + "gauge01=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, 10, 10\r\n");
  };
  // Three outcomes. If install's line was altered by as little as a blank, it is no longer taken
  // for install's: nothing changes, and the exit code is 1. If it stands as written beside a copy,
  // that line goes and the module stays. If no live line places the gauge, or --force takes them
  // all out, the module goes too and the exit code is 0.
  const Case cases[] = {
      {"moved to another window", moved_to_gps, false, 1, unchanged, true,
       "is there as [window01] line 29"},
      {"renumbered",
       [=](const std::string& i, const std::string&) {
         return replaced(i, "gauge04=Mirvo", "gauge09=Mirvo");
       },
       false, 1, unchanged, true, "[Window00] line 22: gauge09="},
      {"its position changed",
       [=](const std::string& i, const std::string&) {
         return replaced(i, "240, 120, 168", "300, 120, 168");
       },
       false, 1, unchanged, true, "uninstall --force takes it out"},
      {"a comment added to it",
       [=](const std::string& i, const std::string&) {
         return replaced(i, line, line + " // mine");
       },
       false, 1, unchanged, true, "// mine"},
      {"a trailing space",
       [=](const std::string& i, const std::string&) { return replaced(i, line, line + " "); },
       false, 1, unchanged, true, "nothing changed"},
      {"copied into a second window",
       [=](const std::string& i, const std::string&) {
         return replaced(
             i, in_gps,
             in_gps + "gauge01=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS, 10, 10\r\n");
       },
       false, 1,
       [=](const std::string& e, const std::string&) { return replaced(e, line + "\r\n", ""); },
       true, "is still used, so it stays: "},
      {"duplicated in its window",
       [=](const std::string& i, const std::string&) {
         return replaced(i, line + "\r\n",
                         line + "\r\n" + replaced(line, "gauge04", "gauge05") + "\r\n");
       },
       false, 1,
       [=](const std::string& e, const std::string&) { return replaced(e, line + "\r\n", ""); },
       true, "line 22: gauge05="},
      {"moved, with --force", moved_to_gps, true, 0, original_back, false, "takes out"},
      {"renumbered, with --force",
       [=](const std::string& i, const std::string&) {
         return replaced(i, "gauge04=Mirvo", "gauge09=Mirvo");
       },
       true, 0, original_back, false, "removed "},
      {"put out of use with //",
       [=](const std::string& i, const std::string&) { return replaced(i, line, "//" + line); },
       false, 0, unchanged, false, "nor any line of"},
      {"restored from its backup", original_back, false, 0, original_back, false, "no longer in"},
      {"taken out by hand",
       [=](const std::string& i, const std::string&) { return replaced(i, line + "\r\n", ""); },
       false, 0, original_back, false, "no longer in"},
  };
  for_each_row(cases, [&](const Case& c) {
    const std::string original = read(cfg_);
    ASSERT_EQ(install(ours()).code, 0);
    // The edit starts from the panel as install left it, so its search text has to match install's
    // line exactly; a miss is reported by replaced().
    std::string edited = c.edit(read(cfg_), original);
    write(cfg_, edited);
    fs::UninstallRequest r = uninstall_request();
    r.force = c.force;
    Result run = uninstall(r);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_EQ(read(cfg_), c.after(edited, original)) << run.out;
    EXPECT_EQ(fs::exists(sim_ + "\\" + MODULE_IN_GAUGES), c.module_kept) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    // Kept when nothing was done, for uninstall --force to use.
    EXPECT_EQ(fs::exists(record()), c.code == 1 && read(cfg_) == edited) << "the record";
    EXPECT_EQ(litter(tree()), std::vector<std::string>{});
  });
}

// panel.cfg gone: nothing is removed, in one line.
TEST_F(PanelSafety, UninstallWithThePanelFileDeletedRemovesNothing) {
  ASSERT_EQ(install(ours()).code, 0);
  DeleteFileA(cfg_.c_str());
  // Taken after the panel file is deleted, so an uninstall that made it again, or removed the
  // module with no panel to go by, would show as a difference.
  const Tree before = tree();
  Result run = uninstall(uninstall_request());
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("cannot read the panel file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no such file"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(tree(), before);
}

// Two aircraft with the gauge: the module stays while either uses it, and
// goes with the last; one placed by hand keeps it too.
TEST_F(PanelSafety, TwoAircraftShareTheModule) {
  const std::string original = read(cfg_);
  const std::string second = second_aircraft(original);
  ASSERT_EQ(install(ours()).code, 0);
  fs::InstallRequest other = ours();
  other.aircraft = second;
  Result installed = install(other);
  ASSERT_EQ(installed.code, 0) << installed.err;

  Result first = uninstall(uninstall_request());
  // The first aircraft's own line is out, but the module and sound are still needed by the second.
  // That partial result is exit code 1, and the message names the line that keeps them.
  EXPECT_EQ(first.code, 1) << first.out;
  EXPECT_EQ(read(cfg_), original);
  EXPECT_TRUE(fs::exists(sim_ + "\\" + MODULE_IN_GAUGES));
  EXPECT_TRUE(fs::exists(sim_ + "\\" + SOUND_IN_SOUND));
  EXPECT_NE(first.out.find("Second_Plane\\panel\\panel.cfg line 22: " + INSTALLED_LINE),
            std::string::npos)
      << first.out;

  fs::UninstallRequest last = uninstall_request();
  last.aircraft = second;
  Result gone = uninstall(last);
  EXPECT_EQ(gone.code, 0) << gone.out;
  EXPECT_EQ(read(second + "\\panel\\panel.cfg"), original);
  // The second install found the module there already, yet the last uninstall still removes it: it
  // goes with its last user, not with whichever install first brought it.
  EXPECT_FALSE(fs::exists(sim_ + "\\" + MODULE_IN_GAUGES)) << gone.out;
  EXPECT_FALSE(fs::exists(sim_ + "\\" + SOUND_IN_SOUND)) << gone.out;

  // A line put there by hand, which no record names.
  ASSERT_EQ(install(ours()).code, 0);
  // Written over the second aircraft's panel, whose record went with its uninstall. The module can
  // therefore be kept only by reading the other panels, not by looking for records.
  write(second + "\\panel\\panel.cfg",
        replaced(original, "[window01]", INSTALLED_LINE + "\r\n\r\n[window01]"));
  Result by_hand = uninstall(uninstall_request());
  EXPECT_EQ(by_hand.code, 1) << by_hand.out;
  EXPECT_TRUE(fs::exists(sim_ + "\\" + MODULE_IN_GAUGES));
}

// A record that lies is not believed: one line, exit 2, nothing removed.
TEST_F(PanelSafety, ACraftedRecordIsRefused) {
  // A well-formed beginning, so that a row using it is refused for the one lie it adds and not for
  // its form.
  const std::string heading =
      "# panelhost install: what it added here; panelhost uninstall takes it out\n"
      "state installed\nsection Window00\n";
  const std::string our_line = "line " + INSTALLED_LINE + "\n";
  // The true fingerprint of the other module. A record naming that file has bytes that match, so
  // its path alone has to get it refused.
  std::string other_fp = fs::fingerprint(read(sim_ + "\\Gauges\\Other_Radio.gau"));
  struct Case {
    const char* name;
    std::string record;
    const char* says;
  } cases[] = {
      {"another maker's module",
       heading + our_line + "file " + other_fp + " Gauges\\Other_Radio.gau\n",
       "not a file install copies"},
      {"a file outside the simulator",
       heading + our_line + "file " + other_fp + " Gauges\\..\\..\\outside.gau\n",
       "not a file install copies"},
      {"a path from the drive", heading + our_line + "file " + other_fp + " C:\\outside.wav\n",
       "not a file install copies"},
      {"another maker's line", heading + "line gauge00=Other_Radio!Comm_Stack, 20, 10, 200, 60\n",
       "its line places another module"},
      {"a line install does not write",
       heading + "line gauge04=Mirvo_Pellastro_NAV_GPS!Mirvo_Pellastro_NAV_GPS,240,120\n",
       "its line is not one install writes"},
      {"a section that is no window",
       "# panelhost install: what it added here; panelhost uninstall takes it out\n"
       "section VIEWS\n" +
           our_line,
       "is not a window's"},
      {"a file without its fingerprint",
       heading + our_line + "file none Gauges\\Mirvo_Pellastro_NAV_GPS.gau\n",
       "has no fingerprint"},
      {"a backup elsewhere", heading + our_line + "backup ..\\..\\x.bak\n",
       "is not a backup's name"},
      {"not a record at all", "gauge00=x\n", "is not a record panelhost install wrote"},
  };
  for_each_row(cases, [&](const Case& c) {
    write(root_ + "\\outside.gau", "someone else's");
    // Puts the recorded line into the panel as well. Otherwise uninstall could stop merely because
    // the line is not there, and the record's lie would go untested.
    write(cfg_, replaced(read(cfg_), "// the lower row", INSTALLED_LINE + "\r\n// the lower row"));
    write(record(), c.record);
    const Tree before = tree();
    Result run = uninstall(uninstall_request());
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(tree(), before);
    // Install reads the same record before it adds anything, so it must refuse it too and not
    // write a good one over it.
    Result again = install(ours());
    EXPECT_EQ(again.code, 2) << again.out;
    EXPECT_EQ(tree(), before);
  });
}

// install's refusals, one line each, nothing written; and --force for a
// gauge outside its window.
TEST_F(PanelSafety, InstallRefusesWhatThePanelSystemWouldNotTake) {
  // The edges count one past the last pixel: 473 + 168 is 641 against 640, and 161 + 40 is 201
  // against 200, each one pixel too far. At x 472 or y 160 the gauge would just fit.
  struct Case {
    const char* name;
    std::function<void(PanelSafety&, fs::InstallRequest&)> arrange;
    const char* says;
  } cases[] = {
      {"past the right edge by a pixel", [](PanelSafety&, fs::InstallRequest& r) { r.x = 473; },
       "its right edge, at 641, is past the window's, at 640"},
      {"past the bottom edge by a pixel", [](PanelSafety&, fs::InstallRequest& r) { r.y = 161; },
       "its bottom edge, at 201, is below the window's, at 200"},
      {"left of the window", [](PanelSafety&, fs::InstallRequest& r) { r.x = -1; },
       "left of the window's"},
      {"natural size past the edge",
       [](PanelSafety&, fs::InstallRequest& r) {
         // Without a size on the request the natural one is used for the check: 500 + 168 is 668,
         // past 640.
         r.width.reset();
         r.height.reset();
         r.x = 500;
       },
       "168 x 40, is not inside [Window00], 640 x 200"},
      {"a sound that is no WAV",
       [](PanelSafety& t, fs::InstallRequest& r) {
         // The name ends as it should but the bytes are not a WAV file's, so the refusal has to
         // come from looking inside the file.
         r.sound = t.root_ + "\\click.wav";
         write(r.sound, "ID3 an mp3 named .wav");
       },
       "is not a WAV file"},
      {"a simulator without Gauges",
       [](PanelSafety& t, fs::InstallRequest& r) {
         // This folder holds the aircraft but no Gauges. The sound is left out so that it cannot
         // be what stops the install first.
         r.sim = t.root_ + "\\SimObjects";
         r.sound = "";
       },
       "has no Gauges folder"},
      {"an aircraft outside the simulator",
       [](PanelSafety& t, fs::InstallRequest& r) {
         // The path resolves to the sound folder, which does not hold the aircraft. It gets a
         // Gauges folder of its own so that the check for one passes and the next can be reached.
         r.sim = t.root_ + "\\Gauges\\..\\sound";
         CreateDirectoryA((r.sim + "\\Gauges").c_str(), nullptr);
       },
       "is not inside the simulator folder"},
      {"a module renamed as a copy",
       [](PanelSafety& t, fs::InstallRequest& r) {
         r.module = t.root_ + "\\Mirvo_Pellastro_NAV_GPS (1).gau";
         write(r.module, read(t.module_));
       },
       "must be named Mirvo_Pellastro_NAV_GPS.gau"},
      {"every gauge number taken",
       [](PanelSafety& t, fs::InstallRequest&) {
         // A million lines, gauge0 to gauge999999, each put out of use with "//". Since numbers
         // out of use count as taken, no free one is left although the window shows no gauge.
         std::string text = "[Window00]\r\nsize_mm=640,200\r\n";
         for (int n = 0; n <= 999999; n += 1) text += "//gauge" + std::to_string(n) + "=\r\n";
         write(t.cfg_, text);
       },
       "uses every gauge number the panel system reads (0 to 999999)"},
  };
  for_each_row(cases, [&](const Case& c) {
    fs::InstallRequest r = ours();
    c.arrange(*this, r);
    const Tree before = tree();
    Result run = install(r);
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(tree(), before);
  });
  // Built after the rows, as each of them renews the folder and its paths. The position is the one
  // refused in the first row: with force it is accepted, and it is written as asked, not moved
  // inside the window.
  fs::InstallRequest forced = ours();
  forced.x = 473;
  forced.force = true;
  Result run = install(forced);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(read(cfg_).find("GPS, 473, 120, 168, 40\r\n"), std::string::npos);
}

// The next number as the panel system reads them: past those put out of
// use with "//", and the lowest free one past the last it reads.
TEST(PanelNumbering, NextNumberNearMisses) {
  struct Case {
    const char* name;
    const char* lines;
    // One past the highest number in the window, counting those out of use: 4 and a disabled 5
    // give 6. A number disabled in another window does not count, so 4 gives 5. When 999999 is
    // taken there is nothing past it, and the lowest free one is used: 0 is taken, so 1. A number
    // above the range leaves the same result.
    int next;
  } cases[] = {
      {"none", "", 0},
      {"put out of use", "gauge04=A!B, 0, 0\r\n//gauge05=A!B, 0, 0\r\n", 6},
      {"put out of use with blanks", "gauge04=A!B, 0, 0\r\n  //  gauge07 = A!B, 0, 0\r\n", 8},
      {"out of use in another window", "gauge04=A!B, 0, 0\r\n[Window01]\r\n//gauge09=A!B, 0, 0\r\n",
       5},
      {"after the last it reads", "gauge00=A!B, 0, 0\r\ngauge999999=A!B, 0, 0\r\n", 1},
      {"a number too large to read", "gauge00=A!B, 0, 0\r\ngauge1000000=A!B, 0, 0\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panelhost::panelcfg::PanelFile f =
        panelhost::panelcfg::read_panel_file(std::string("[Window00]\r\n") + c.lines);
    EXPECT_EQ(panelhost::panelcfg::next_gauge_number(f.windows[0]), c.next);
  }
  // Two lines the reader keeps but marks with a problem: a gauge number one past the last allowed,
  // and an X of two to the power of 40, too big for 32 bits. It has to be reported as out of range
  // and not cut down to some smaller number.
  panelhost::panelcfg::PanelFile f = panelhost::panelcfg::read_panel_file(
      "[Window00]\r\ngauge1000000=A!B, 0, 0\r\ngauge00=A!B, 1099511627776, 0\r\n");
  EXPECT_NE(f.windows[0].gauges[0].problem.find("out of range"), std::string::npos)
      << f.windows[0].gauges[0].problem;
  EXPECT_NE(f.windows[0].gauges[1].problem.find("X is out of range: 1099511627776"),
            std::string::npos)
      << f.windows[0].gauges[1].problem;
}

TEST_F(PanelSafety, InstallWritesTheNumberPastOneOutOfUse) {
  // Moves the disabled number from 2 to 5. The last live gauge is gauge03, so install would write
  // gauge04, as it does in the unaltered panel; the disabled 5 pushes it to gauge06.
  write(cfg_,
        replaced(read(cfg_), "//gauge02=Other_Radio!Old_Adf", "//gauge05=Other_Radio!Old_Adf"));
  ASSERT_EQ(install(ours()).code, 0);
  EXPECT_NE(read(cfg_).find("\r\ngauge06=Mirvo_Pellastro_NAV_GPS!"), std::string::npos)
      << read(cfg_);
}

// The system's errors said in words.
TEST(SystemErrors, SaidInWords) {
  // Windows has two codes for a full disk and both must read alike apart from the number. Code 0
  // carries no error, so it gets words of its own instead of a system message.
  struct Case {
    unsigned long code;
    const char* says;
  } cases[] = {
      {ERROR_DISK_FULL, "the disk is full (error 112)"},
      {ERROR_HANDLE_DISK_FULL, "the disk is full (error 39)"},
      {ERROR_ACCESS_DENIED, "access denied (error 5)"},
      {ERROR_SHARING_VIOLATION, "in use by another program (error 32)"},
      {ERROR_FILE_NOT_FOUND, "no such file (error 2)"},
      {0, "the system gave no reason"},
  };
  for (const Case& c : cases) EXPECT_EQ(panelhost::error_text(c.code), c.says);
}

// The first backup is kept for good, then the newest five, in name order.
TEST_F(PanelSafety, BackupsTheFirstAndTheLastFive) {
  const std::string original = read(cfg_);
  std::vector<std::string> panels;  // the panel before each change
  // Four rounds of install and uninstall make eight changes, and `panels` keeps the panel as it
  // stood before each. The five dated backups must then be entries 3 to 7: for i = 0 the index is
  // 8 - 5 + 0.
  for (int round = 0; round < 4; ++round) {
    panels.push_back(read(cfg_));
    ASSERT_EQ(install(ours()).code, 0);
    panels.push_back(read(cfg_));
    ASSERT_EQ(uninstall(uninstall_request()).code, 0);
  }
  EXPECT_EQ(read(cfg_ + ".original.bak"), original);
  std::vector<std::string> dated = panelhost::install::dated_backups(cfg_);
  ASSERT_EQ(dated.size(), 5u);
  // Oldest first: the five changes before the last, in order.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(read(dated[i]), panels[panels.size() - 5 + i]) << dated[i];
  // Counts backups in the whole folder: the original and five dated ones make six, so none may lie
  // in some other place or under a name dated_backups does not list.
  size_t baks = 0;
  for (const auto& [name, bytes] : tree())
    baks += name.size() > 4 && name.substr(name.size() - 4) == ".bak";
  EXPECT_EQ(baks, 6u);
}

// One held between writing its panel file and renaming it; the other
// refused as it must be, and the first's line in the file when it says so.
TEST_F(PanelSafety, TwoInstallsAtOnce) {
  constexpr int ROUNDS = 5;
  int refused = 0, added = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // The signal between test and held process. Once the process waits, it makes this name with
    // ".held" added; it goes on when the file itself appears.
    const std::string release = root_ + "\\release";
    panelhost::ChildResult held;
    // Set before the thread starts its process, which takes the environment over at its start. It
    // may be cleared again only when the .held file shows that process is running; it must be
    // cleared before the second install, or that one would be held too.
    SetEnvironmentVariableA("PANELHOST_HOLD_BEFORE_RENAME", release.c_str());
    std::thread first(
        [&] { held = panelhost::run_program(test::program_path(), install_args(), 600000); });
    bool waiting =
        test::wait_until([&] { return fs::exists(release + ".held"); }, std::chrono::minutes(10));
    SetEnvironmentVariableA("PANELHOST_HOLD_BEFORE_RENAME", nullptr);
    ASSERT_TRUE(waiting);
    panelhost::ChildResult second = host(install_args());
    EXPECT_EQ(second.exit_code, 2u) << second.output << second.errors;
    EXPECT_NE(second.errors.find("another install of this panel is running"), std::string::npos)
        << second.errors;
    refused += second.exit_code == 2;
    // Lets the held process go on and has to come before the join, which would otherwise wait for
    // a process that is itself waiting.
    write(release, "");
    first.join();
    EXPECT_EQ(held.exit_code, 0u) << held.errors;
    EXPECT_NE(held.output.find("added to [Window00]"), std::string::npos) << held.output;
    EXPECT_EQ(read(cfg_), read(source("expected/panel_installed.cfg")));
    added += held.exit_code == 0;
    EXPECT_EQ(litter(tree()), std::vector<std::string>{});
    // Also takes away the release file. Left in place, it would let the next round's process
    // through without a stop, and the two installs would no longer overlap.
    fresh_copy();
  }
  // Started together, with nothing held: each says what it did, and what it
  // says is so.
  int together = 0;
  // Here the timing is left to chance. The later process may meet the lock and be refused, or come
  // when the first is done and find the gauge installed, which is exit code 0 without a new line.
  // Either is right, so the checks allow both.
  for (int round = 0; round < ROUNDS; ++round) {
    panelhost::ChildResult a, b;
    std::thread one([&] { a = host(install_args()); });
    std::thread two(
        [&] { b = panelhost::run_program(test::program_path(), install_args(), 600000); });
    one.join();
    two.join();
    int adds = 0;
    for (const panelhost::ChildResult* r : {&a, &b}) {
      EXPECT_TRUE(r->exit_code == 0 ||
                  r->errors.find("another install of this panel is running") != std::string::npos)
          << r->output << r->errors;
      adds += r->output.find("added to [Window00]") != std::string::npos;
    }
    // Whatever the timing, exactly one of the two may say that it added the line. Two would mean
    // both believed they had written the panel, none that the line came from a run that did not
    // say so.
    EXPECT_EQ(adds, 1) << a.output << b.output;
    EXPECT_EQ(read(cfg_), read(source("expected/panel_installed.cfg")));
    EXPECT_EQ(litter(tree()), std::vector<std::string>{});
    together += adds == 1;
    fresh_copy();
  }
  std::cout << "held between write and rename: " << ROUNDS << " rounds, " << refused
            << " refused as another install, " << added << " added; started together: " << ROUNDS
            << " rounds, " << together << " with one line added\n";
}

// The process ended after each of its own changes to a file, for install
// and for uninstall; then install, uninstall, and the folder as it was.
TEST_F(PanelSafety, EndedAtEveryStep) {
  const std::string installed = read(source("expected/panel_installed.cfg"));
  // Index 0 is install and 1 uninstall. `points` counts the runs that were ended midway, `said`
  // those that left unfinished work which the next run reported.
  int points[2] = {0, 0}, said[2] = {0, 0};
  for (int which = 0; which < 2; ++which) {
    // Tries n = 1, 2, 3 and so on with no fixed end: a run with fewer than n changes is not cut
    // and finishes by itself, and that stops the loop. A new step in install is thus covered
    // without touching this test.
    for (int n = 1;; ++n) {
      SCOPED_TRACE((which ? "uninstall ended after change " : "install ended after change ") +
                   std::to_string(n));
      const Tree original = tree();
      // The tree was taken before this install, so for uninstall too "as it was" means the folder
      // without the gauge.
      if (which) {
        ASSERT_EQ(host(install_args()).exit_code, 0u);
      }
      panelhost::ChildResult cut = host(which ? uninstall_args() : install_args(),
                                        {{"PANELHOST_END_AFTER_WRITES", std::to_string(n)}});
      const std::string now = read(cfg_);
      // Checked straight after the cut and before any repair: the panel file holds either all of
      // the old text or all of the new, at whichever change the process ended.
      EXPECT_TRUE(now == original.at(ORIGINAL) || now == installed) << now;
      // The code 75 marks a run the hook ended. Any other code means the run got to its end, so it
      // has to be 0, and the folder is renewed before uninstall's turn.
      if (cut.exit_code != 75) {
        EXPECT_EQ(cut.exit_code, 0u) << cut.output << cut.errors;
        fresh_copy();
        break;
      }
      ++points[which];
      // What the cut left, which the next run must say it found.
      const Tree left = tree();
      // Two signs of incomplete work: a temporary or lock file, or a record that does not yet say
      // "state installed". With neither, the cut fell where nothing was left open, and the next
      // run need not mention it.
      bool unfinished = !litter(left).empty();
      auto record_left = left.find(
          "SimObjects\\Airplanes\\Test_Plane\\panel\\Mirvo_Pellastro_NAV_GPS.panelhost-install");
      if (record_left != left.end())
        unfinished =
            unfinished || record_left->second.find("state installed\n") == std::string::npos;
      // The next install has to put things right by itself, with no special option, whether it was
      // an install or an uninstall that was cut short.
      panelhost::ChildResult again = host(install_args());
      if (unfinished) {
        EXPECT_NE(again.output.find("cut short"), std::string::npos) << again.output;
        ++said[which];
      }
      EXPECT_EQ(again.exit_code, 0u) << again.output << again.errors;
      EXPECT_EQ(read(cfg_), installed) << again.output;
      EXPECT_EQ(litter(tree()), std::vector<std::string>{}) << again.output;
      panelhost::ChildResult out = host(uninstall_args());
      EXPECT_EQ(out.exit_code, 0u) << out.output << out.errors;
      Tree after = tree();
      // Backups are left out on both sides because each run may add some; their contents are
      // checked on their own just below. All other files have to be as before the first run.
      EXPECT_EQ(differences(without_backups(original), without_backups(after)),
                std::vector<std::string>{})
          << cut.output << "\n--- then install:\n"
          << again.output << "\n--- then uninstall:\n"
          << out.output;
      for (const auto& [name, bytes] : after) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".bak") {
          // A backup holds one of the two whole panels, so a run cut while making one may not
          // leave a half-written file under a backup's name.
          EXPECT_TRUE(bytes == original.at(ORIGINAL) || bytes == installed) << name;
        }
      }
      fresh_copy();
      // Stops the search if the hook ends the run at whatever n is given; without a limit the loop
      // would go on for good.
      if (n > 60) FAIL() << "never ran to its end";
    }
  }
  // Guards against a test that checks nothing: if the hook were ignored, the first run of each
  // kind would finish, both loops would end with 0 points and all the checks above would still
  // hold.
  EXPECT_GE(points[0], 10);
  EXPECT_GE(points[1], 6);
  std::cout << "install ended at each of its " << points[0] << " changes (" << said[0]
            << " leaving work the next run finished or took back), uninstall at each of its "
            << points[1] << " (" << said[1]
            << "); each then installed and uninstalled to the original\n";
}

// doctor in this process, without validate: the findings of a panel file.
panelhost::install::Diagnosis diagnose_here(const PanelInstall& t) {
  // Takes the fixture as its base class, so tests of either kind can use it. Without a child
  // process it is quick enough for many rows and gives the findings as data, each with its file
  // and text.
  return panelhost::install::diagnose(t.sim_, t.aircraft_, nullptr);
}

std::string all_text(const panelhost::install::Diagnosis& d) {
  return panelhost::install::diagnosis_text(d);
}

// A file the panel system cannot read is a finding, and the only one.
TEST_F(Doctor, SaysWhenThePanelSystemCannotReadTheFile) {
  // The mark FF FE followed by each character and a zero byte, which is little-endian UTF-16 for
  // plain ASCII text such as this panel.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(GOOD_PANEL)) utf16 += std::string(1, c) + '\0';
  // Without its two-byte mark the text can be known only by the zero bytes between the letters.
  std::string utf16_bare = utf16.substr(2);
  // Dropping each LF leaves the CR alone, so a reader that splits lines at LF would see the whole
  // file as a single line.
  std::string cr_only;
  for (char c : std::string(GOOD_PANEL))
    if (c != '\n') cr_only += c;
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"UTF-16 with its mark", utf16, "UTF-16"},
      {"UTF-16 without a mark", utf16_bare, "UTF-16"},
      {"a module's bytes", read(test::module_path()), "the file is not text"},
      {"CR alone ends lines", cr_only, "end in CR alone"},
      {"no window section", "[Window Titles]\r\nWindow00=Main Panel\r\n", "no [WindowNN] section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(cfg_, c.bytes);
    panelhost::install::Diagnosis d = diagnose_here(*this);
    ASSERT_EQ(d.findings.size(), 1u) << all_text(d);
    EXPECT_EQ(d.total, 1u);
    EXPECT_EQ(d.findings[0].file, cfg_);
    EXPECT_NE(d.findings[0].text.find(c.says), std::string::npos) << d.findings[0].text;
  }
  // Once more through the program itself, which shows that such a finding reaches the output and
  // gives exit code 1, the code for findings, not the 2 of a refusal.
  write(cfg_, "");
  panelhost::ChildResult r = host({"doctor", "--sim", sim_, "--aircraft", aircraft_});
  EXPECT_EQ(r.exit_code, 1u) << r.output << r.errors;
  EXPECT_NE(r.output.find("the file is empty"), std::string::npos) << r.output;
}

// The near misses of each rule: one pixel either side of an edge, a name
// one letter short, a module in one folder or both.
TEST_F(Doctor, NearMissesOfEachRule) {
  // The first gauge covers 240 up to 408 across and 120 up to 160 down, the far edges not
  // included. The second, also 168 by 40, touches it from the left at x 72, since 72 + 168 is 240,
  // and from above at y 80; at 73 or 81 it is over by a pixel. On the far sides 408 and 160 touch,
  // 407 and 159 overlap.
  struct Case {
    const char* name;
    std::function<void(PanelInstall&)> arrange;
    const char* finding;  // "" for none
  } cases[] = {
      {"a gauge name one letter short",
       [](PanelInstall& t) {
         replace_in_panel(t, "GPS!Mirvo_Pellastro_NAV_GPS, 10", "GPS!Mirvo_Pellastro_NAV_GP, 10");
       },
       "has no gauge named Mirvo_Pellastro_NAV_GP;"},
      {"touching side by side", [](PanelInstall& t) { replace_in_panel(t, "10, 10", "72, 120"); },
       ""},
      {"touching one above the other",
       [](PanelInstall& t) { replace_in_panel(t, "10, 10", "240, 80"); }, ""},
      {"touching on its right", [](PanelInstall& t) { replace_in_panel(t, "10, 10", "408, 120"); },
       ""},
      {"touching below it", [](PanelInstall& t) { replace_in_panel(t, "10, 10", "240, 160"); }, ""},
      {"over by a pixel on its right",
       [](PanelInstall& t) { replace_in_panel(t, "10, 10", "407, 120"); },
       "gauge01 overlaps gauge00"},
      {"over by a pixel below it",
       [](PanelInstall& t) { replace_in_panel(t, "10, 10", "240, 159"); },
       "gauge01 overlaps gauge00"},
      {"over by a pixel sideways",
       [](PanelInstall& t) { replace_in_panel(t, "10, 10", "73, 120"); },
       "gauge01 overlaps gauge00"},
      {"over by a pixel downwards",
       [](PanelInstall& t) { replace_in_panel(t, "10, 10", "240, 81"); },
       "gauge01 overlaps gauge00"},
      {"at the right edge",
       [](PanelInstall& t) { replace_in_panel(t, "240, 120, 168", "472, 120, 168"); }, ""},
      {"past the right edge by a pixel",
       [](PanelInstall& t) { replace_in_panel(t, "240, 120, 168", "473, 120, 168"); },
       "its right edge, at 641, is past the window's, at 640"},
      {"at the bottom edge",
       [](PanelInstall& t) { replace_in_panel(t, "240, 120, 168", "240, 160, 168"); }, ""},
      {"past the bottom edge by a pixel",
       [](PanelInstall& t) { replace_in_panel(t, "240, 120, 168", "240, 161, 168"); },
       "its bottom edge, at 201, is below the window's, at 200"},
      {"the module in the panel folder alone",
       [](PanelInstall& t) {
         // Moved, not copied: the panel folder is a right place for a module too, so a module
         // there and missing from Gauges is no finding.
         MoveFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str(),
                   (t.aircraft_ + "\\panel\\" + GOOD_MODULE).c_str());
       },
       ""},
      {"the module in both folders",
       [](PanelInstall& t) { write(t.aircraft_ + "\\panel\\" + GOOD_MODULE, read(t.module_)); },
       "the panel folder's is the one that loads"},
  };
  for_each_row(cases, [&](const Case& c) {
    c.arrange(*this);
    panelhost::install::Diagnosis d = diagnose_here(*this);
    // An empty text means that the row must give no finding at all; the total is checked, as it
    // also counts findings left out of the list.
    if (!*c.finding) {
      EXPECT_EQ(d.total, 0u) << all_text(d);
    } else {
      ASSERT_EQ(d.findings.size(), 1u) << all_text(d);
      EXPECT_NE(d.findings[0].text.find(c.finding), std::string::npos) << d.findings[0].text;
    }
  });
}

// However many gauges and however long their names: findings of a kind
// bounded, the rest counted, every one said in a line of sensible length.
TEST_F(Doctor, FindingsBoundedAtAnySize) {
  struct Case {
    const char* name;
    int gauges;
    // With 0 the lines name our own installed module; any other size makes up a name of that many
    // letters, for which no file exists.
    size_t name_size;  // of the module the lines name
  } cases[] = {{"1,000 stacked", 1000, 0},
               {"150,000 stacked", 150000, 0},
               {"a name of a megabyte", 3, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string panel = "[Window Titles]\r\nWindow00=Main\r\n[Window00]\r\nsize_mm=640,200\r\n";
    std::string module = c.name_size ? std::string(c.name_size, 'M') : "Mirvo_Pellastro_NAV_GPS";
    // All gauges lie at the same place, so each one after the first overlaps another, and the work
    // would grow with the square of their number if every pair were reported.
    for (int n = 0; n < c.gauges; ++n)
      panel += "gauge" + std::to_string(n) + "=" + module + "!Mirvo_Pellastro_NAV_GPS, 10, 10\r\n";
    write(cfg_, panel);
    panelhost::install::Diagnosis d = diagnose_here(*this);
    std::string text = all_text(d);
    if (!c.name_size) {
      // One finding for each gauge but the first: 1,000 give 999. Twenty are listed and the 21st
      // entry counts the rest, 999 - 20 = 979, which is 1,000 - 21.
      EXPECT_EQ(d.total, size_t(c.gauges - 1));
      ASSERT_EQ(d.findings.size(), 21u) << text.substr(0, 2000);
      EXPECT_EQ(d.findings[20].text, "and " + std::to_string(c.gauges - 21) + " more like it");
    } else {
      // Three lines name the same missing module, and that is one finding. The gauges are not
      // reported as overlapping.
      EXPECT_EQ(d.findings.size(), 1u) << text.substr(0, 2000);
    }
    // The limit holds for each printed line, so a name of a megabyte has to be shortened in the
    // message and not printed whole.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
  }
}

// A folder named beyond ASCII, given on the command line (as UTF-8, as the
// program reads it), printed as UTF-8.
TEST_F(PanelSafety, NamesPrintedInUtf8) {
  // The byte DC is Ü in code page 1252. Under another code page the folder would get a different
  // name, and the UTF-8 path below would not lead to it.
  if (GetACP() != 1252) GTEST_SKIP() << "the folder is made through the code page 1252";
  copy_tree(source("sim"), root_ + "\\Sim \xDC");    // made through the code page
  // C3 9C is the same letter in UTF-8. The test thus makes the folder one way and names it the
  // other, and install can find it only by reading its arguments as UTF-8.
  const std::string sim = root_ + "\\Sim \xC3\x9C";  // the same name in UTF-8
  const std::string aircraft = sim + "\\SimObjects\\Airplanes\\Test_Plane";
  panelhost::ChildResult r = host({"install", module_, "--sim", sim, "--aircraft", aircraft,
                                   "--window", "0", "--at", "240,120", "--size", "168x40"});
  EXPECT_EQ(r.exit_code, 0u) << r.errors;
  // With this flag the conversion returns 0 when it meets bytes that are not UTF-8. A null buffer
  // of size 0 asks just for the length, so nothing is converted into memory.
  EXPECT_NE(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, r.output.data(),
                                int(r.output.size()), nullptr, 0),
            0)
      << r.output;
  EXPECT_NE(r.output.find("Sim \xC3\x9C"), std::string::npos) << r.output;
  // A folder that does not exist, so that the path is printed in an error: the error stream has to
  // be UTF-8 as well as the normal output.
  panelhost::ChildResult refused =
      host({"install", module_, "--sim", sim + "\\nowhere \xC3\x9C", "--aircraft", aircraft,
            "--window", "0", "--at", "240,120"});
  EXPECT_EQ(refused.exit_code, 2u);
  EXPECT_NE(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, refused.errors.data(),
                                int(refused.errors.size()), nullptr, 0),
            0)
      << refused.errors;
}
}  // namespace
