// A golden file: what diff observes of one module (its records, a digest of
// each preview picture, the behaviour of its sessions) written as text made
// for review, one fact a line in a stable order, and read back as the same
// observation, so that a module is compared against it as diff compares two
// modules. Pictures and bitmaps are kept as digests of their pixels: the
// comparing side compares digests where a side has no pixels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compare.h"

namespace panelhost::diff {

constexpr int GOLDEN_VERSION = 1;

struct Golden {
  uint64_t seed = 0;
  uint32_t operations = 0;
  std::vector<std::string> scenarios;  // as the file names them: relative to the file
  std::string gauge;                   // the one gauge observed ("gauge NAME"); empty: each
  Observed layers[3];                  // records, pictures, behaviour
};

// The file's text. Session names are the scenarios' paths as observed;
// `session_names` maps them to the names the file gives them.
std::string golden_text(const Golden& golden,
                        const std::map<std::string, std::string>& session_names);

// Reads a golden file's text back; `name` for messages. Throws a
// CommandError for a file that is not one, of a version this cannot read,
// or malformed ("NAME:LINE: ...").
Golden read_golden(const std::string& text, const std::string& name);

// An observation as a golden file keeps it: each picture and bitmap by the
// digests of its pixels.
Observed digested(const Observed& o);

}  // namespace panelhost::diff
