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

// The format written. Format 1 named its scenarios only, relative to the
// file; format 2 also keeps each one's text, so that the file checks
// wherever it is. Both are read.
constexpr int GOLDEN_VERSION = 2;
constexpr int OLDEST_GOLDEN_VERSION = 1;

struct Golden {
  int version = GOLDEN_VERSION;  // of the file read
  uint64_t seed = 0;
  uint32_t operations = 0;
  std::vector<std::string> scenarios;  // their names: paths relative to the file they were
                                       // recorded beside
  // Each scenario's text, line by line (format 2); empty for a file of
  // format 1, whose scenarios are read from where their names point.
  std::vector<std::vector<std::string>> scenario_texts;
  std::string gauge;   // the one gauge observed ("gauge NAME"); empty: each
  Observed layers[3];  // records, pictures, behaviour
};

// A scenario's text as a golden file keeps it, line by line, and back.
std::vector<std::string> text_lines(const std::string& text);
std::string lines_text(const std::vector<std::string>& lines);

// The file's text. Session names are the scenarios' paths as observed;
// `session_names` maps them to the names the file gives them.
std::string golden_text(const Golden& golden,
                        const std::map<std::string, std::string>& session_names);

// Reads a golden file's text back; `name` for messages. Throws a
// CommandError for a file that is not one, of a version this cannot read,
// or malformed ("NAME:LINE: ...").
Golden read_golden(const std::string& text, const std::string& name);
// The same in two parts, for a caller that starts what needs only the head
// (format, seed, operations, gauge, scenarios) while the layers, most of
// the file, are read: the head, and where its layers start; then the
// layers into `golden`. Each throws as read_golden does.
struct GoldenPlace {
  size_t offset = 0;  // the byte of the text
  size_t line = 0;    // lines before it
};
Golden read_golden_head(const std::string& text, const std::string& name, GoldenPlace& layers);
void read_golden_layers(const std::string& text, const std::string& name, GoldenPlace layers,
                        Golden& golden);
// Whether a file's text starts as a golden file does.
bool looks_golden(const std::string& text);

// An observation as a golden file keeps it: each picture and bitmap by the
// digests of its pixels.
Observed digested(const Observed& o);

}  // namespace panelhost::diff
