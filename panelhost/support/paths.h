// Paths as text, the way Windows reads them: '\' and '/' both separate, "C:"
// names a drive, and a path with neither is in the current folder.
#pragma once

#include <string>

namespace panelhost {

bool is_path_separator(char c);
// Whether PATH does not hang on the current folder: "\x", "/x", "C:\x",
// and, since a drive's current folder is not ours to resolve, "C:x".
bool is_absolute(const std::string& path);

// The folder a path is in, as a path of its own: "a\b\panel.cfg" -> "a\b";
// "panel.cfg" -> "."; a drive's root keeps its separator, "C:\panel.cfg" ->
// "C:\" and "\panel.cfg" -> "\"; "C:panel.cfg" -> "C:", the folder the
// drive is at. The folder of a root is the root itself, so a walk upwards
// ends there.
std::string folder_of(const std::string& path);

// NAME as the file at FILE names it: relative to FILE's folder, unless it
// is absolute. "a/b/x.golden", "s.txt" -> "a/b/s.txt"; "x.golden", "s.txt"
// -> "s.txt".
std::string path_beside(const std::string& file, const std::string& name);

}  // namespace panelhost
