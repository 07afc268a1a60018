// install and uninstall on a small simulator folder (tests/install/sim):
// the panel file compared byte for byte with what it must be after each
// step, and every file of the folder compared where nothing may be written.
#include "install/install.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "install/files.h"
#include "install/module_names.h"
#include "panelcfg/edit.h"
#include "panelcfg/panel_file.h"
#include "panelcfg/unified_diff.h"
#include "process/child_process.h"
#include "support/host_error.h"
#include "test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

namespace fs = panelhost::install;
using Tree = std::map<std::string, std::string>;  // path from the root -> bytes

// INSTALL_TREE is joined to the drive letter at compile time, so it must expand to a quoted path
// that starts at the root of drive Z:. The result names a fixture that is read or copied from,
// never written to.
std::string source(const std::string& name) { return "Z:" INSTALL_TREE "\\" + name; }

// A file that cannot be read marks the test as failed but does not stop it: the caller gets an
// empty string and goes on. An empty file gives the same string without the failure, so the
// recorded failure is what tells the two apart.
std::string read(const std::string& path) {
  std::optional<std::string> bytes = fs::read_file(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

// An empty string from write_whole counts as success; any other text is shown as the failure.
// ASSERT_EQ returns from this helper only, so the calling test runs on after a failed write,
// though it is already marked as failed.
void write(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(fs::write_whole(path, bytes, true), "");
}

// Recurses into subfolders and overwrites files that are already in the target. Creating a folder
// that exists does no harm, which lets the target be a folder made beforehand. Nothing is reported
// when the source is missing; that shows only when a later step needs a file from it.
void copy_tree(const std::string& from, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((from + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = d.cFileName;
    // Windows lists the folder itself and its parent among the entries. Without this skip the
    // recursion would go into the same folder again, or climb out of the tree.
    if (name == "." || name == "..") continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      copy_tree(from + "\\" + name, to + "\\" + name);
    else
      CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

// Fills `tree` with the bytes of each file below root, passing the path so far in `under`, which
// is empty at the top. Only files get an entry, so an empty folder leaves no trace in a
// comparison. Keys keep the spelling the folder listing gives, and map lookups are case-sensitive,
// so the path constants used as keys must match the names on disk exactly.
void snapshot(const std::string& root, const std::string& under, Tree& tree) {
  WIN32_FIND_DATAA d;
  std::string dir = under.empty() ? root : root + "\\" + under;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = d.cFileName;
    if (name == "." || name == "..") continue;
    std::string relative = under.empty() ? name : under + "\\" + name;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      snapshot(root, relative, tree);
    else
      tree[relative] = read(root + "\\" + relative);
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

// Draws a plain grey bitmap in memory, three bytes a pixel: 640 by 200 needs a buffer of 384000
// bytes.
std::string bmp(int width, int height) {
  std::string bytes;
  std::string pixels(size_t(width) * height * 3, '\x40');
  stbi_write_bmp_to_func(
      [](void* to, void* data, int size) {
        // The writer hands over the file in several pieces, so each is appended to `bytes`, which
        // arrives here as the untyped `to`. Assigning instead would keep just the last piece.
        static_cast<std::string*>(to)->append(static_cast<const char*>(data), size_t(size));
      },
      &bytes, width, height, 3, pixels.data());
  return bytes;
}

// What one run gave back. Output and errors are kept apart so that a test can require a refusal to
// be in the error text, not merely printed somewhere.
struct Result {
  int code;
  std::string out, err;
};

// The gauges a module holds, read from its file without running it: the
// gauge's name and natural size, or one line saying why not.
TEST(ModuleGauges, ReadFromTheFileWithoutRunningIt) {
  // Stopping when the count is wrong keeps the checks below from indexing an empty list.
  std::vector<fs::ModuleGauge> ours = fs::module_gauges(test::module_path());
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    try {
      fs::module_gauges(test::fixture_path(c.fixture));
      // Reached only when module_gauges returns instead of throwing. An exception of a type other
      // than HostError is not caught here and fails the test by itself.
      ADD_FAILURE() << "read";
    } catch (const panelhost::HostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// A copy of the simulator folder of its own, its backgrounds drawn.
class PanelInstall : public ::testing::Test {
 public:
  // Every other path is built from root_, so it must be set first. The loops below also call this
  // by hand after TearDown, to give the next case an untouched folder; it must therefore set up
  // everything again and rely on nothing from an earlier call.
  void SetUp() override {
    root_ = test::fresh_temp_folder("panelhost-install");
    copy_tree(source("sim"), root_);
    sim_ = root_;
    aircraft_ = root_ + "\\SimObjects\\Airplanes\\Test_Plane";
    cfg_ = aircraft_ + "\\panel\\panel.cfg";
    write(aircraft_ + "\\panel\\panel_background.bmp", bmp(640, 200));
    write(aircraft_ + "\\panel\\gps_background.bmp", bmp(300, 150));
    sound_ = root_ + "\\Mirvoclick.wav";
    // The sound and the module to install lie in the root folder, which is also the simulator
    // folder. They are therefore part of each snapshot, and a run that altered its own source
    // files would fail the comparison.
    write(sound_, read(CLICK_SOUND_PATH));
    module_ = root_ + "\\Mirvo_Pellastro_NAV_GPS.gau";
    write(module_, read(test::module_path()));
  }
  // Tests that reset the folder themselves call this once per case; the framework then calls it a
  // last time, on the folder made by the final SetUp.
  void TearDown() override { test::remove_tree(root_); }

  // Fills in what the cases have in common. Width and height stay unset, which asks for the
  // gauge's natural size, and a test that wants a size, a dry run or a hook sets it on the
  // returned copy.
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
  // The members are filled by position, so this depends on their order in UninstallRequest. The
  // closing nullptr leaves the hook empty, and the refusal test checks for that before it wraps
  // one.
  fs::UninstallRequest uninstall_request() const { return {module_, sim_, aircraft_, nullptr}; }

  // Runs install inside the test process, with string streams in place of the console. The tests
  // expect code 0 for success, including when nothing had to change, and 2 for a refusal.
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
  Tree tree() const {
    Tree t;
    snapshot(root_, "", t);
    return t;
  }
  // The files that are in `after` and not in `before`.
  static std::vector<std::string> added(const Tree& before, const Tree& after) {
    // Compares names only: a file whose bytes changed is not listed, so callers compare contents
    // separately. The names come out in the map's sorted order.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after)
      if (!before.count(name)) names.push_back(name);
    return names;
  }

  // Where the copy is; the copied panel file, the sound and the module.
  std::string root_, sim_, aircraft_, cfg_, sound_, module_;
};

// These three paths serve both as keys into a Tree and, joined to sim_, as real paths. That works
// because sim_ and root_ are the same folder.
const std::string MODULE_IN_GAUGES = "Gauges\\Mirvo_Pellastro_NAV_GPS.gau";
const std::string SOUND_IN_SOUND = "sound\\Mirvoclick.wav";
const std::string CFG = "SimObjects\\Airplanes\\Test_Plane\\panel\\panel.cfg";

TEST_F(PanelInstall, InstallAgainAndUninstallEachLeaveTheFileAsItMustBe) {
  struct Case {
    const char* panel;  // the panel file the case starts from ("" for the folder's own)
    int window, x, y;
    std::optional<int> width, height;
    const char* expected;
  } cases[] = {
      // CRLF, a Windows-1252 comment, the line after the section's last key
      // and before its closing comment, the number past a commented-out one.
      {"", 0, 240, 120, 168, 40, "expected/panel_installed.cfg"},
      // A byte-order mark, LF, a section named in lower case that ends the
      // file on a line without a line end; natural size.
      {"panel_bom.cfg", 1, 66, 110, std::nullopt, std::nullopt, "expected/panel_bom_installed.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Must come before the snapshot, since uninstall is later held to the panel file as it stands
    // there. An empty name keeps the panel file that came with the copied folder.
    if (*c.panel) write(cfg_, read(source(c.panel)));
    const Tree before = tree();
    fs::InstallRequest r = request(c.window, c.x, c.y);
    r.width = c.width;
    r.height = c.height;

    Result first = install(r);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(read(cfg_), read(source(c.expected)));
    // Not const, because the lookups below use operator[]. A file that install failed to copy then
    // reads as an empty string, and the comparison fails rather than throws.
    Tree installed = tree();
    EXPECT_EQ(installed[MODULE_IN_GAUGES], read(module_));
    EXPECT_EQ(installed[SOUND_IN_SOUND], read(sound_));
    // The module, the sound, a backup of the panel file as it was and the
    // record of what install added: nothing else is new, nothing else changed.
    std::vector<std::string> fresh = added(before, installed);
    ASSERT_EQ(fresh.size(), 4u);
    std::string backup;
    for (const std::string& name : fresh) {
      // The backup is found by its ending alone, so the test does not depend on the rest of its
      // name. The length check keeps the subtraction from wrapping round on a name shorter than
      // four characters.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bak") backup = name;
    }
    ASSERT_NE(backup, "") << "no backup";
    EXPECT_EQ(installed[backup], before.at(CFG));
    for (const auto& [name, bytes] : before) {
      // The panel file is the one file from before that install may change, and its new contents
      // were compared above.
      if (name != CFG) {
        EXPECT_EQ(installed[name], bytes) << name;
      }
    }

    // The same request again must leave the whole tree equal, so it may not even make another
    // backup.
    Result second = install(r);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;
    EXPECT_EQ(tree(), installed);

    Result out = uninstall(uninstall_request());
    ASSERT_EQ(out.code, 0) << out.err;
    Tree after = tree();
    EXPECT_EQ(after[CFG], before.at(CFG));
    // What is left of install: the backups it and uninstall made.
    for (const std::string& name : added(before, after))
      EXPECT_EQ(name.substr(name.size() - 4), ".bak") << name;
    // Unlike the loop after install, this one includes the panel file. A file that uninstall
    // removed by mistake reads as empty here and so differs, unless it was empty to begin with.
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
    // Clears away the backups and any changed panel file, so that the next case's count of four
    // new files starts from a clean folder.
    TearDown();
    SetUp();
  }
}

TEST_F(PanelInstall, DryRunShowsTheChangeAndWritesNothing) {
  const Tree before = tree();
  fs::InstallRequest r = request(0, 240, 120);
  r.width = 168;
  r.height = 40;
  r.dry_run = true;
  Result run = install(r);
  ASSERT_EQ(run.code, 0) << run.err;
  std::string diff = read(source("expected/dry_run.diff"));
  // The expected diff holds a placeholder because the temporary folder's path is not known
  // beforehand; 9 is the placeholder's length. The search starts again from the beginning each
  // time, so the loop ends only because cfg_ does not itself contain the placeholder.
  for (size_t at; (at = diff.find("PANEL_CFG")) != std::string::npos;) diff.replace(at, 9, cfg_);
  EXPECT_NE(run.out.find("would copy " + module_ + " to " + sim_ + "\\" + MODULE_IN_GAUGES),
            std::string::npos)
      << run.out;
  // Without the marker, the substr below would be given npos and throw.
  ASSERT_NE(run.out.find("--- "), std::string::npos) << run.out;
  // Compares from the first marker to the end of the output, so the diff must be the last thing a
  // dry run prints.
  EXPECT_EQ(run.out.substr(run.out.find("--- ")), diff);
  EXPECT_EQ(tree(), before);
}

TEST_F(PanelInstall, RefusalsWriteNothing) {
  struct Case {
    const char* name;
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
         // Plays the part of another program that saves the panel file while install is at work.
         // Install must notice, refuse, and leave that edit in place.
         r.before_replace = [&t] { write(t.cfg_, read(t.cfg_) + "// edited meanwhile\r\n"); };
       },
       "changed since it was read"},
      {"another module of the same name in Gauges",
       [](PanelInstall& t, fs::InstallRequest&) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::InstallRequest r = request(0, 240, 120);
    c.arrange(*this, r);
    // What the case's own arranging changed stays; install adds nothing.
    Tree before = tree();
    // The snapshot is taken before install runs, but a hook changes the panel file during the run.
    // Its bytes right after the change are kept here and put into the expected tree below. In
    // cases without a hook this stays empty and the snapshot stands as it is.
    std::string edited;
    if (r.before_replace) {
      // The hook has to be copied out before it is replaced. A wrapper that called
      // r.before_replace would call itself without end.
      auto change = r.before_replace;
      r.before_replace = [&] {
        change();
        edited = read(cfg_);
      };
    }
    Result run = install(r);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // A refusal is exactly one line: one newline in the whole error text.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (!edited.empty()) before[CFG] = edited;
    EXPECT_EQ(tree(), before);
    TearDown();
    SetUp();
  }
}

// A second install that would change what the first did is refused, and
// leaves the first's files as they are.
TEST_F(PanelInstall, SecondInstallThatWouldChangeTheFirstIsRefused) {
  fs::InstallRequest first = request(0, 240, 120);
  // The first install goes without the sound that request() fills in. The first case below changes
  // nothing in its request, so the sound is its only difference.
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
         // The other build needs a folder of its own because it must keep the module's file name;
         // under another name it would not meet the installed copy in Gauges.
         r.module = t.root_ + "\\build2\\Mirvo_Pellastro_NAV_GPS.gau";
         CreateDirectoryA((t.root_ + "\\build2").c_str(), nullptr);
         write(r.module, read(t.module_) + "another build");
       },
       "is there already and differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This request carries the sound in each case, though the first install had none. The later
    // cases expect other messages, so a different place or a different module must be reported
    // ahead of the missing sound.
    fs::InstallRequest r = request(0, 240, 120);
    c.arrange(*this, r);
    // Taken after arranging, so files the case itself added are expected. The folder is not reset
    // between cases: a refused run must leave the first install as it was, ready for the next
    // case.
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
  // The request asks for (240, 120) while the line written by hand says (300, 20). The gauge still
  // counts as placed, so position plays no part in finding it.
  Result refused = install(request(0, 240, 120));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("line 22 places mirvo_pellastro_nav_gps!MIRVO_PELLASTRO_NAV_GPS "
                             "already, and " +
                             sim_ + "\\" + MODULE_IN_GAUGES + " is not there"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(tree(), before);

  // With the module and the sound in place, the same request succeeds. The unchanged tree shows
  // that it writes no backup and no record either.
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
         write(t.aircraft_ + "\\panel\\Mirvo_Pellastro_NAV_GPS.panelhost-install", "gauge00=x\n");
       },
       "is not a record panelhost install wrote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uninstall needs an installation to refuse to take out, and the reset at the end of the loop
    // removes it, so each case installs afresh before arranging its obstacle.
    ASSERT_EQ(install(request(0, 240, 120)).code, 0);
    fs::UninstallRequest r = uninstall_request();
    c.arrange(*this, r);
    Tree before = tree();
    std::string edited;
    if (r.before_replace) {
      auto change = r.before_replace;
      // Wrapped for the same reason as in RefusalsWriteNothing: the edit made during the run
      // belongs in the expected tree.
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
    TearDown();
    SetUp();
  }
}

// uninstall takes out only its own: the line, not the user's later edits;
// the files it copied, not those it found there or that changed since.
TEST_F(PanelInstall, UninstallTakesOutOnlyWhatInstallAdded) {
  const std::string original = read(cfg_);
  // The sound is there before install: install keeps it, uninstall leaves it.
  write(sim_ + "\\" + SOUND_IN_SOUND, read(sound_));
  ASSERT_EQ(install(request(0, 240, 120)).code, 0);
  // The user edits the panel file elsewhere, and replaces the module.
  std::string edited = read(cfg_);
  // Both texts are 9 characters long, and the same replacement is made on the original below. The
  // expected file is thus the original with the user's edit and without install's line.
  edited.replace(edited.find("visible=1"), 9, "visible=0");
  write(cfg_, edited);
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

// One way to break the good installation, and what doctor must then say. Findings are matched by
// position, so they must be listed in the order doctor prints them; an empty list means doctor
// must find nothing.
struct DoctorCase {
  const char* name;
  std::function<void(PanelInstall&)> arrange;
  // Each finding: the end of the file it names, its line (0 for none) and
  // a piece of its text.
  std::vector<std::tuple<std::string, int, std::string>> findings;
};

// Test names and failure messages show a case by its name.
void PrintTo(const DoctorCase& c, std::ostream* out) { *out << c.name; }

// Changes the first match only, so `from` must be long enough to pick out the intended line. When
// it is not found, the assertion leaves this helper but not the test, which goes on with the panel
// unchanged and already failed.
void replace_in_panel(PanelInstall& t, const std::string& from, const std::string& to) {
  std::string text = read(t.cfg_);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  write(t.cfg_, text.replace(at, from.size(), to));
}

class Doctor : public PanelInstall, public ::testing::WithParamInterface<DoctorCase> {
 public:
  void SetUp() override {
    // Must run first, because it sets the paths used below and makes the folder they point into.
    PanelInstall::SetUp();
    // In the 640 by 200 window, gauge00 covers 240 to 408 across and 120 to 160 down. gauge01
    // gives no size and takes its natural 168 by 40, covering 10 to 178 and 10 to 50, so the two
    // start out inside the window and apart.
    write(cfg_, GOOD_PANEL);
    // The files are put in place directly rather than through install, so a fault in install
    // cannot upset the doctor cases.
    write(sim_ + "\\" + MODULE_IN_GAUGES, read(module_));
    write(sim_ + "\\" + SOUND_IN_SOUND, read(sound_));
  }
};

TEST_P(Doctor, HoldsToExactlyItsFindings) {
  const DoctorCase& c = GetParam();
  if (c.arrange) c.arrange(*this);
  panelhost::ChildResult r = panelhost::run_program(
      test::program_path(), {"doctor", "--sim", sim_, "--aircraft", aircraft_}, 600000);
  std::vector<std::string> lines;
  std::istringstream out(r.output);
  // Lines containing " finding" are left out, and whatever remains must match the expected
  // findings one for one. A finding worded with that text would be dropped here and fail the
  // count.
  for (std::string line; std::getline(out, line);)
    if (line.find(" finding") == std::string::npos) lines.push_back(line);
  // Doctor exits with 1 as soon as there is a finding and with 0 when there is none.
  EXPECT_EQ(r.exit_code, c.findings.empty() ? 0u : 1u) << r.output << r.errors;
  ASSERT_EQ(lines.size(), c.findings.size()) << r.output << r.errors;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& [file, line, text] = c.findings[i];
    std::string where = file + (line ? ":" + std::to_string(line) : "") + ": ";
    EXPECT_NE(lines[i].find(where), std::string::npos) << lines[i] << "\nnot about " << where;
    EXPECT_NE(lines[i].find(text), std::string::npos) << lines[i] << "\ndoes not say " << text;
  }
}

// --json: the same findings, each with its file and line; what the reader
// was not certain of as notes, which do not count.
TEST_F(Doctor, JsonGivesFindingsAndNotesApart) {
  write(cfg_, "stray line\r\n" + std::string(GOOD_PANEL));
  DeleteFileA((sim_ + "\\" + MODULE_IN_GAUGES).c_str());
  panelhost::ChildResult r = panelhost::run_program(
      test::program_path(), {"doctor", "--sim", sim_, "--aircraft", aircraft_, "--json"}, 120000);
  EXPECT_EQ(r.exit_code, 1u) << r.errors;
  nlohmann::json j = nlohmann::json::parse(r.output);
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
                     // Only gauge00's spelling changes, so the two lines name one module in
                     // different cases, and doctor must still find nothing.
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
                     CreateDirectoryA((t.sim_ + "\\Gauges\\Gauges").c_str(), nullptr);
                     MoveFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str(),
                               (t.sim_ + "\\Gauges\\Gauges\\" + GOOD_MODULE).c_str());
                   },
                   {{"panel.cfg", 7, "Gauges\\Gauges\\" + GOOD_MODULE + ", where the panel"}}},
        DoctorCase{"module_name_misspelled",
                   [](PanelInstall& t) {
                     // Here the file is misnamed, with two letters swapped, and the panel line is
                     // right. The finding is still placed at the line that asks for the module.
                     MoveFileA((t.sim_ + "\\" + MODULE_IN_GAUGES).c_str(),
                               (t.sim_ + "\\Gauges\\Mirvo_Pellastro_NAV_GSP.gau").c_str());
                   },
                   {{"panel.cfg", 7, "a name close to it: "}}},
        DoctorCase{"in_both_folders",
                   [](PanelInstall& t) {
                     write(t.aircraft_ + "\\panel\\" + GOOD_MODULE, read(t.module_));
                   },
                   {{"panel\\" + GOOD_MODULE, 0, "the panel folder's is the one that loads"}}},
        DoctorCase{"gauge_name_wrong",
                   [](PanelInstall& t) {
                     // The trailing ", 10" makes this match gauge01 alone, since gauge00's names
                     // are followed by ", 240".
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
              // The fixture replaces the module under its usual name. As just one finding is
              // allowed, it must still hold the gauge the panel lines name.
              write(t.sim_ + "\\" + MODULE_IN_GAUGES,
                    read(test::fixture_path("broken_region_outside.gau")));
            },
            {{MODULE_IN_GAUGES, 0,
              "fails validate's records.mouse: mouse record 3's box is (170, 6) 34 x 34, wholly "
              "outside"}}}),
    [](const ::testing::TestParamInfo<DoctorCase>& info) { return std::string(info.param.name); });

}  // namespace
