// record and check: a module observed into a golden file, and a module
// observed against one, each a run of its own that writes what it says to
// `out`. The module is observed as diff observes it, each layer in a child
// process of its own (observers.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compare.h"
#include "observe.h"

namespace panelhost::diff {

// The sessions observed, as record, check and diff say them: "(1 scenario,
// 1000 random steps)".
std::string sessions_said(size_t scenarios, uint32_t steps);

struct RecordRun {
  std::string module;
  std::string golden;       // the file written
  Options options;          // the scenarios as the user names them
  bool quiet = false;       // no line for the file written
  uint32_t timeout_ms = 0;  // each call's limit, as --timeout gives it
};

// Checks all that can be before the module runs (each scenario whole, the
// module a module's file, the golden file writable), observes the module
// and writes what it saw, with each scenario's text, the file there before
// kept as FILE.bak. Returns the exit code; throws a CommandError for what
// the command cannot do, a HostError for a file that is no module the host
// can use.
int record_golden(const RecordRun& run, std::ostream& out);

struct CheckRun {
  std::string module;
  std::string golden;    // the file read
  std::string gauge;     // the gauge --gauge names; "": the one the file keeps
  std::string pictures;  // -o: the folder for each picture that differs; "": none
  bool update = false;   // the file written anew where the module differs from it
  bool quiet = false, verbose = false;
  uint32_t timeout_ms = 0;  // each call's limit, as --timeout gives it
};

// Drives the module through the sessions the file holds (each scenario
// from the text the file keeps, or for a file of format 1 from where its
// name points), reads its observation back as the file's is, and prints
// each difference as diff does, the file's side first. Returns 0 the same
// (or updated), 1 different; throws as record_golden does, and a
// CommandError for anything that fails once the module has been observed.
int check_golden(const CheckRun& run, std::ostream& out);

}  // namespace panelhost::diff
