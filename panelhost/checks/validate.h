// panelhost validate: named checks of whether a gauge module keeps its side
// of the panel contract. Each check runs on its own, from a fresh load of
// the module; the validate command runs each in a child process of its own.
#pragma once

#include <string>
#include <vector>

#include "check.h"

namespace panelhost {

// Every check, in the order validate runs them: the panel system's rules,
// which every module of every maker must keep.
const std::vector<ValidateCheck>& validate_checks();

// Our own gauge's facts (check.h), for our tests: run with
// CheckOptions::rules OUR_GAUGE.
const std::vector<ValidateCheck>& our_gauge_checks();

// The checks a name selects: the check of that name, or every check of a
// group ("binary" selects "binary.exports", ...). Empty when none does.
std::vector<const ValidateCheck*> select_checks(const std::string& name);

// Checks that measure time (the "load" group): validate runs them one at a
// time, after the others, which run side by side.
bool timing_sensitive(const ValidateCheck& check);

// Checks that read the module's file alone (the "binary" group): they run
// on a library that is no gauge module, which every other check needs.
bool reads_the_file_only(const ValidateCheck& check);

// Why no check that needs a gauge module can run on MODULE, or "" when they
// can: the file cannot be opened (a CommandError, thrown), or it is no
// library that exports Linkage and ImportTable. Reads the file; runs
// nothing of the module's.
std::string why_no_gauge_module(const std::string& module);

// Runs a check in this process. A HostError or any other exception out of
// it fails the check, with its message as the detail.
CheckOutcome run_check(const ValidateCheck& check, const std::string& module,
                       const CheckOptions& options);

}  // namespace panelhost
