// panelhost doctor: why a gauge does not show in an aircraft's panel.
#include <iostream>
#include <sstream>

#include "checks/validate.h"
#include "commands.h"
#include "install/doctor.h"
#include "install/files.h"
#include "process/child_process.h"
#include "support/error_exit.h"

namespace panelhost {
namespace {

// validate run on a gauge of the module in a child process: its FAIL lines, as
// "CHECK: what". The checks that measure time are left out: how fast the
// module loads on a busy machine is not why a gauge does not show, and
// validate itself judges it.
std::vector<std::string> validate_in_child(const std::string& module, const std::string& gauge) {
  std::vector<std::string> args = {"validate"};
  if (!gauge.empty()) args.insert(args.end(), {"--gauge", gauge});
  for (const ValidateCheck& c : validate_checks()) {
    if (timing_sensitive(c)) continue;
    args.push_back("--check");
    args.push_back(c.name);
  }
  args.push_back(module);
  ChildResult r = run_self(args, 600000);
  if (r.timed_out) return {"run: it did not finish within 600 s"};
  std::vector<std::string> failures;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 5, "FAIL ") != 0) continue;
    size_t name = line.find_first_not_of(' ', 5);
    size_t gap = line.find(' ', name);
    size_t detail = line.find_first_not_of(' ', gap);
    failures.push_back(line.substr(name, gap - name) + ": " +
                       (detail == std::string::npos ? "" : line.substr(detail)));
  }
  if (failures.empty() && r.exit_code != 0) {
    std::string why = last_error_line(r.errors);
    failures.push_back("run: " + (why.empty() ? describe_exit(r.exit_code) : why));
  }
  return failures;
}

}  // namespace

int command_doctor(const CommandArgs& args) {
  std::string sim, aircraft;
  bool json = false;
  std::vector<CommandOption> options = {
      {"--sim", true, [&](const std::string& v) { sim = v; }, "the simulator's folder"},
      {"--aircraft", true, [&](const std::string& v) { aircraft = v; }, "the aircraft's folder"},
      {"--json", false, [&](const std::string&) { json = true; }},
  };
  read_command_words("doctor", args.words, options, 0);
  if (sim.empty()) throw CommandError("doctor: --sim SIM_DIR is needed");
  if (aircraft.empty()) throw CommandError("doctor: --aircraft AIRCRAFT_DIR is needed");
  // Paths and names in the system's code page, printed as UTF-8.
  std::ostringstream err;
  int code = exit_code_of(
      {"doctor", EXIT_CANNOT_RUN, "not enough memory for the panel file's lines"}, err, [&] {
        install::Diagnosis d = install::diagnose(sim, aircraft, validate_in_child);
        for (auto* list : {&d.findings, &d.notes})
          for (install::Finding& f : *list) {
            f.file = install::as_utf8(f.file);
            f.text = install::as_utf8(f.text);
          }
        std::cout << (json ? install::diagnosis_json(d) : install::diagnosis_text(d));
        return d.findings.empty() ? EXIT_HELD : EXIT_MODULE_FAILED;
      });
  std::cerr << install::as_utf8(err.str());
  return code;
}

}  // namespace panelhost
