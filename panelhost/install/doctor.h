// panelhost doctor: an installation checked as the panel system will find
// it, each finding with the file and the line it is about: where each gauge
// line's module is looked for (the aircraft's panel folder, then the
// simulator's Gauges folder) and what is found there; the gauge named after
// '!'; each line's numbers, its place in its window and over the others;
// the windows [Window Titles] lists; the click sound; and each module found,
// run through validate.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace panelhost::install {

struct Finding {
  std::string file;
  int line = 0;  // 0 when it is about the file as a whole
  std::string text;
};

struct Diagnosis {
  // The findings given: at most 20 of a kind, each kind's rest said in one
  // more, "and N more like it".
  std::vector<Finding> findings;
  size_t total = 0;  // every finding, those only counted too
  // What the panel file's reader could not be certain of: said, and not
  // counted as findings.
  std::vector<Finding> notes;
};

// Runs validate on a gauge of a module (the one named; its first when "")
// and returns its failures, one line each ("records.mouse: mouse record 3's
// help id ..."). The command's runs validate in a child process.
using Validator =
    std::function<std::vector<std::string>(const std::string& module, const std::string& gauge)>;

// Throws HostError when the panel file cannot be read.
Diagnosis diagnose(const std::string& sim, const std::string& aircraft, const Validator& validate);

// "FILE:LINE: text" lines, or the JSON document (--json).
std::string diagnosis_text(const Diagnosis& d);
std::string diagnosis_json(const Diagnosis& d);

}  // namespace panelhost::install
