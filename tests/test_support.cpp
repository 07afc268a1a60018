/*
 * Turns build paths and the command line into what the tests work with, and handles their
 * temporary folders and timed waits. The module path is stored once while arguments are parsed;
 * the resource lookups then read that file through a shared parsed copy. Parsing must therefore
 * come before any lookup.
 */
#include "test_support.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "support/pe_file.h"

namespace test {
namespace {

std::string module_under_test;

// Paths come from the build as native paths; under Wine a Unix path is
// reached through drive Z:.
std::string windows_path(std::string path) {
  // "/b/x.gau" becomes "Z:/b/x.gau"; a path with a drive letter passes unchanged.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return path;
}

const panelhost::PeFile& module_file() {
  // Parsed at the first call and kept for the process. If that throws, the next call tries again.
  static const panelhost::PeFile pe = panelhost::read_pe_file(module_path());
  return pe;
}

}  // namespace

std::string module_path() {
  if (module_under_test.empty())
    throw std::runtime_error("no module under test: run the tests with --gauge-module=PATH");
  return windows_path(module_under_test);
}

bool module_named() { return !module_under_test.empty(); }

bool take_module_argument(int argc, char** argv) {
  const std::string flag = "--gauge-module=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The size check refuses the flag with nothing after "=". Given twice, the last path wins.
    if (arg.rfind(flag, 0) == 0 && arg.size() > flag.size()) {
      module_under_test = arg.substr(flag.size());
    } else {
      std::fprintf(stderr, "unknown argument %s (expected --gauge-module=PATH)\n", argv[i]);
      return false;
    }
  }
  return true;
}

std::string program_path() { return windows_path(PANELHOST_PROGRAM); }

std::string fixture_path(const std::string& file_name) {
  return windows_path(std::string(FIXTURE_DIR) + "/" + file_name);
}

std::vector<ResourceKey> module_resource_list() {
  std::vector<ResourceKey> keys;
  for (const panelhost::PeResource& r : module_file().resources)
    keys.push_back({r.type, r.id, r.lang});
  return keys;
}

std::vector<uint8_t> module_resource(uint32_t type, uint32_t id, uint32_t lang) {
  for (const panelhost::PeResource& r : module_file().resources) {
    // Resources marked as named never match, though module_resource_list includes them.
    if (!r.named && r.type == type && r.id == id && r.lang == lang) return r.data;
  }
  return {};
}

void remove_tree(const std::string& dir) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = d.cFileName, path = dir + "\\" + name;
      // Following ".." would climb out and delete the parent's contents. The continue still
      // advances through FindNextFileA.
      if (name == "." || name == "..") continue;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        // DeleteFileA refuses read-only files.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &d));
    // An open search handle can keep the folder from being removed.
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

std::string fresh_temp_folder(const std::string& prefix) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  static int count = 0;
  // GetTempPathA's result ends in a backslash. Prefix "t" in process 42 gives "t-42-1", then
  // "t-42-2".
  std::string root = std::string(temp) + prefix + "-" + std::to_string(GetCurrentProcessId()) +
                     "-" + std::to_string(++count);
  // Process ids are reused, so an earlier run may have left this name.
  remove_tree(root);
  return root;
}

bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so one already true succeeds even with a zero bound.
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(5);  // between two looks at the condition, never in place of one
  }
  return true;
}

}  // namespace test
