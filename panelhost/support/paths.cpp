#include "paths.h"

namespace panelhost {

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const std::string& path) {
  return (!path.empty() && is_path_separator(path[0])) || (path.size() > 1 && path[1] == ':');
}

namespace {

// The length of the drive a path starts with: 2 for "C:", else 0.
size_t drive_length(const std::string& path) { return path.size() > 1 && path[1] == ':' ? 2 : 0; }

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t drive = drive_length(path);
  const size_t at = path.find_last_of("/\\");
  if (at == std::string::npos || at < drive) return drive ? path.substr(0, drive) : ".";
  // The root's separator is the root; a folder's own last one is not kept.
  return path.substr(0, at == drive ? at + 1 : at);
}

std::string path_beside(const std::string& file, const std::string& name) {
  if (is_absolute(name)) return name;
  const size_t at = file.find_last_of("/\\");
  if (at == std::string::npos) {
    const size_t drive = drive_length(file);
    return file.substr(0, drive) + name;
  }
  return file.substr(0, at + 1) + name;
}

}  // namespace panelhost
