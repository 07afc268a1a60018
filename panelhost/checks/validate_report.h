// What validate reports: a line per check on stdout, and the same results
// as JSON (--json) or as a JUnit XML report (--junit).
#pragma once

#include <string>
#include <vector>

namespace panelhost {

enum class Verdict { PASS, FAIL, NOT_RUN };

// A line of the report: a check, or the module itself when it cannot be
// used (then first, and the checks that need it not run).
struct Reported {
  std::string name;         // "records.linkage", or "module"
  std::string description;  // the check's one line
  Verdict verdict;
  std::string detail;
  double seconds = 0;

  std::string group() const { return name.substr(0, name.find('.')); }
};

const char MODULE_CASE[] = "module";
const char MODULE_CASE_DESCRIPTION[] = "the file is a gauge module the host can use";

// "pass  NAME  DESCRIPTION (FIGURE)", "FAIL  NAME  WHY", "skip  NAME  not
// run: WHY".
std::string result_line(const Reported& r);
// A check's name padded to the column the descriptions start in.
std::string padded(std::string name);

struct Counts {
  size_t passed = 0, failed = 0, not_run = 0;
  explicit Counts(const std::vector<Reported>& results);
};
// The report's closing line: "5 passed, 1 failed", ", 2 not run" after it
// when any did not run.
std::string counts_line(const Counts& counts);

// The JUnit XML report CI systems show: one test case per check, a failed
// check's text as its failure, a check that could not run skipped.
std::string junit_xml(const std::string& module, const std::vector<Reported>& results,
                      double seconds);
// The results as one JSON document.
std::string report_json(const std::string& module, const std::vector<Reported>& results,
                        double seconds);

}  // namespace panelhost
