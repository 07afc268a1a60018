// A file read whole, as the host reads the files it is handed (a module
// read for its gauge names, an aircraft's panel.cfg, a bitmap): shared with
// other programs, so one that holds the file open does not stop the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panelhost {

// The whole file; nothing when it cannot be opened or read, or holds more
// than `limit` bytes.
std::optional<std::string> read_file(const std::string& path, uint64_t limit = 256u << 20);

}  // namespace panelhost
