// panelhost validate MODULE.gau: runs every check (or those named with
// --check) each in a child process of its own, several at once
// (checks/check_runner.h), prints a line per check in their order and a
// closing count, and exits 1 when any check failed.
#include <algorithm>
#include <iostream>
#include <optional>

#include "checks/check_runner.h"
#include "checks/validate.h"
#include "checks/validate_report.h"
#include "commands.h"
#include "support/numbers.h"
#include "support/whole_file.h"

namespace panelhost {
namespace {

uint32_t parse_ops(const std::string& text) {
  std::optional<uint32_t> v = parse_u32(text);
  if (!v || !*v)
    throw CommandError("validate: --ops takes a whole number from 1 to 4294967295, not " + text);
  return *v;
}

}  // namespace

int command_validate(const CommandArgs& args) {
  ValidateRun run;
  run.options.timeout_ms = args.timeout_ms;
  run.options.gauge = args.gauge;
  run.timeout_ms = args.timeout_ms;
  std::string child, junit;
  bool list = false, json = false;
  std::vector<std::string> named = read_command_words(
      "validate", args.words,
      {{"--list", false, [&](const std::string&) { list = true; }},
       {"--check", true,
        [&](const std::string& name) {
          std::vector<const ValidateCheck*> found = select_checks(name);
          if (found.empty())
            throw CommandError("validate: no check named " + name +
                               " (validate --list lists them)");
          for (const ValidateCheck* c : found) {
            if (std::find(run.checks.begin(), run.checks.end(), c) == run.checks.end())
              run.checks.push_back(c);
          }
        }},
       {"--seed", true,
        [&](const std::string& v) { run.options.seed = parse_seed(v, "validate"); }},
       {"--ops", true, [&](const std::string& v) { run.options.operations = parse_ops(v); }},
       {"--junit", true, [&](const std::string& v) { junit = v; }},
       {"--json", false, [&](const std::string&) { json = true; }},
       {"--child", true, [&](const std::string& v) { child = v; }}},
      1);
  if (list) {
    for (const ValidateCheck& c : validate_checks())
      std::cout << padded(c.name) << " " << c.description << "\n";
    return EXIT_HELD;
  }
  if (named.empty()) throw CommandError("validate: no module named");
  run.module = named[0];
  if (!child.empty()) return run_child(child, run.module, run.options);
  // Checked before anything runs, so that a long run does not end on it;
  // the report that is there stays as it is until the new one replaces it.
  if (!junit.empty() && !can_write_file(junit))
    throw CommandError(junit + ": cannot write the report");
  run.gauge_names = [&](const std::string& module) {
    std::vector<std::string> names = module_gauge_names(module);
    require_gauge(args, module, names);
    return names;
  };

  Validated v = validate_module(run, [&](const Reported& r) {
    if (!json) std::cout << result_line(r) << std::endl;
  });
  Counts counts(v.reported);
  if (json) {
    std::cout << report_json(run.module, v.reported, v.seconds) << std::endl;
  } else {
    std::cout << counts_line(counts) << std::endl;
  }
  if (!junit.empty())
    write_file_atomically(junit, junit_xml(run.module, v.reported, v.seconds), "report");
  if (!v.cannot_open.empty()) {
    std::cerr << "panelhost: " << v.cannot_open << "\n";
    return EXIT_CANNOT_RUN;
  }
  return counts.failed ? EXIT_MODULE_FAILED : EXIT_HELD;
}

}  // namespace panelhost
