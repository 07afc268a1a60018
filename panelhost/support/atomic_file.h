// Files the user names for the host to write (pictures, reports): each is
// written whole beside its place and then put there in one step, so that a
// reader never sees it half-written and a write that fails leaves the file
// that was there before as it was.
#pragma once

#include <string>

namespace panelhost {

// Writes BYTES to PATH through PATH.partial, renamed over PATH. Throws a
// CommandError, "PATH: cannot write the WHAT", when it cannot.
void write_file_atomically(const std::string& path, const std::string& bytes,
                           const std::string& what = "file");

// Whether a file can be written at PATH: a probe beside it, removed at once.
// PATH itself is not touched.
bool can_write_file(const std::string& path);

}  // namespace panelhost
