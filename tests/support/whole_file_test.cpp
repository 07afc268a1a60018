// support/'s one home for each of these jobs: a path's folder, a file read
// and written whole, and JSON written whatever the text it holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/host_error.h"
#include "support/json_text.h"
#include "support/paths.h"
#include "support/whole_file.h"
#include "test_support.h"

namespace {

// The folder of a path is a path of its own: the panel's folder is searched
// and walked upwards (to the simulator above it), so the current folder is
// ".", not "", and a drive's root keeps its separator: "C:" alone is the
// folder drive C is at, not its root.
TEST(Paths, FolderOf) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"a\\b\\panel.cfg", "a\\b"},
      {"a/b/x.golden", "a/b"},
      {"a\\b/x", "a\\b"},
      {"panel.cfg", "."},
      {"\\panel.cfg", "\\"},
      {"/x", "/"},
      {"C:\\panel.cfg", "C:\\"},
      {"C:/x", "C:/"},
      {"C:panel.cfg", "C:"},
      {"C:\\sim\\panel", "C:\\sim"},
      {"\\\\host\\share\\x", "\\\\host\\share"},
  };
  for (const Case& c : cases) EXPECT_EQ(panelhost::folder_of(c.path), c.folder) << c.path;
  // A walk upwards ends at the root, which is its own folder.
  for (const char* root : {"C:\\", "\\", "/", "C:", "."})
    EXPECT_EQ(panelhost::folder_of(root), root) << root;
}

// A name a golden file keeps is relative to the file's folder, and stays as
// it is for a file in the current folder.
TEST(Paths, NameBesideAFile) {
  struct Case {
    const char* file;
    const char* name;
    const char* path;
  } cases[] = {
      {"x.golden", "s.txt", "s.txt"},
      {"a/b/x.golden", "s.txt", "a/b/s.txt"},
      {"a\\b\\x.golden", "..\\s.txt", "a\\b\\..\\s.txt"},
      {"C:\\x.golden", "s.txt", "C:\\s.txt"},
      {"C:x.golden", "s.txt", "C:s.txt"},
      {"a/x.golden", "C:\\s.txt", "C:\\s.txt"},
      {"a/x.golden", "/s.txt", "/s.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(panelhost::path_beside(c.file, c.name), c.path) << c.file << " " << c.name;
}

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_temp_folder("panelhost-whole-file");
    ASSERT_TRUE(CreateDirectoryW(panelhost::wide(dir_).c_str(), nullptr)) << dir_;
  }
  void TearDown() override { test::remove_tree(dir_); }
  std::string path(const std::string& name) const { return dir_ + "\\" + name; }
  // The folder's files, temporary ones included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(panelhost::wide(dir_ + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
      std::string n = panelhost::utf8(d.cFileName);
      if (n != "." && n != "..") found.push_back(n);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return found;
  }
  std::string dir_;
};

// Written whole, read back the same, bytes of every value and a size past
// a write's chunk, and nothing left beside it.
TEST_F(WholeFile, WrittenAndReadBackWhole) {
  std::string bytes;
  for (size_t i = 0; i < (3u << 20) + 7; ++i) bytes += char(i * 131 % 256);
  for (const std::string& b : {std::string(), std::string("\0\r\n\xff", 4), bytes}) {
    ASSERT_EQ(panelhost::write_whole(path("f.bin"), b), "");
    EXPECT_EQ(panelhost::read_file(path("f.bin")), b);
    EXPECT_EQ(panelhost::read_whole(path("f.bin")), b);
    EXPECT_EQ(names(), std::vector<std::string>{"f.bin"});
  }
  EXPECT_EQ(panelhost::read_file(path("f.bin"), bytes.size() - 1), std::nullopt);
}

// Whatever goes wrong is said in one style, naming the user's file and the
// system's reason; the file that was there stays as it was, and no
// temporary file is left.
TEST_F(WholeFile, WhatWentWrongSaidInOneStyle) {
  ASSERT_EQ(panelhost::write_whole(path("kept.txt"), "before"), "");
  struct Case {
    const char* what;
    std::string path;
    bool replace;
    std::string refusal;
    std::string says;
  } cases[] = {
      {"no folder", path("none\\x.png"), true, "",
       path("none\\x.png") + ": cannot write the report: no such folder (error 3)"},
      {"there already", path("kept.txt"), false, "",
       path("kept.txt") + ": cannot put the new report in place: the file already exists (error "},
      {"refused before the rename", path("kept.txt"), true, "changed since it was read",
       "changed since it was read"},
  };
  for (const Case& c : cases) {
    std::string refusal = c.refusal;
    std::function<std::string()> before;
    if (!refusal.empty()) before = [&] { return refusal; };
    // The system's code for a file there already differs between systems.
    const std::string why = panelhost::write_whole(c.path, "after", c.replace, before, "report");
    EXPECT_EQ(why.substr(0, c.says.size()), c.says) << c.what << ": " << why;
    EXPECT_EQ(panelhost::read_file(path("kept.txt")), "before") << c.what;
    EXPECT_EQ(names(), std::vector<std::string>{"kept.txt"}) << c.what;
  }
  try {
    panelhost::write_file_atomically(path("none\\x.png"), "after", "picture");
    ADD_FAILURE() << "written into a folder that is not there";
  } catch (const panelhost::CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              path("none\\x.png") + ": cannot write the picture: no such folder (error 3)");
  }
  for (const char* name : {"nothing_here.txt", "none\\x"}) {
    EXPECT_EQ(panelhost::read_file(path(name)), std::nullopt);
    EXPECT_THROW(
        {
          try {
            panelhost::read_whole(path(name), "scenario");
          } catch (const panelhost::CommandError& e) {
            EXPECT_EQ(std::string(e.what()), path(name) + ": cannot open the scenario");
            throw;
          }
        },
        panelhost::CommandError);
  }
  EXPECT_FALSE(panelhost::can_write_file(path("none\\x.png")));
  EXPECT_FALSE(panelhost::can_write_file(dir_));
  EXPECT_TRUE(panelhost::can_write_file(path("kept.txt")));
  EXPECT_EQ(names(), std::vector<std::string>{"kept.txt"});
}

// The one temporary name, which install's clean-up knows whoever's run
// left it.
TEST(WholeFileNames, TemporaryFilesKnownByTheirEnd) {
  const std::string mine = panelhost::temp_beside("C:\\sim\\panel.cfg");
  EXPECT_EQ(mine, "C:\\sim\\panel.cfg." + panelhost::run_mark() + ".panelhost-tmp");
  EXPECT_EQ(panelhost::temp_beside("a.gau", "1-2"), "a.gau.1-2.panelhost-tmp");
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {"panel.cfg.1a-2b.panelhost-tmp", true},
      {"PANEL.CFG.1A-2B.PANELHOST-TMP", true},
      {"x.panelhost-tmp", true},
      {".panelhost-tmp", false},
      {"panel.cfg", false},
      {"panel.cfg.panelhost-lock", false},
      {"x.panelhost-tmp.bak", false},
      {"x.partial", false},
  };
  for (const Case& c : cases) EXPECT_EQ(panelhost::is_temp_name(c.name), c.temporary) << c.name;
  EXPECT_TRUE(panelhost::is_temp_name(mine.substr(mine.rfind('\\') + 1)));
}

// A module's text that is not UTF-8 (the text gauge's name, bytes in code
// page 1252 as its file holds them) is written as U+FFFD, where a plain
// dump would throw; UTF-8 passes as it is, keys too.
TEST(JsonText, NeverThrowsOnText) {
  std::optional<std::string> module = panelhost::read_file(test::fixture_path("text_gauge.gau"));
  ASSERT_TRUE(module);
  const size_t at = module->find("Jauge caf\xE9");
  ASSERT_NE(at, std::string::npos);
  const std::string name = module->substr(at, module->find('\0', at) - at);
  ASSERT_FALSE(panelhost::valid_utf8(name));
  struct Case {
    nlohmann::json value;
    std::string text;
  } cases[] = {
      {{{"name", name}}, "{\"name\":\"Jauge caf\xEF\xBF\xBD \xEF\xBF\xBD\"}"},
      {{{name, 1}}, "{\"Jauge caf\xEF\xBF\xBD \xEF\xBF\xBD\":1}"},
      {{{"name", "Jauge caf\xC3\xA9 \xC2\xA9"}}, "{\"name\":\"Jauge caf\xC3\xA9 \xC2\xA9\"}"},
      {nlohmann::json::array({"\xC3", "a\x80z"}), "[\"\xEF\xBF\xBD\",\"a\xEF\xBF\xBDz\"]"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_NO_THROW(text = panelhost::json_text(c.value));
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(panelhost::valid_utf8(text));
  }
  EXPECT_THROW(cases[0].value.dump(), nlohmann::json::type_error);
  EXPECT_EQ(panelhost::json_text({{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

}  // namespace
