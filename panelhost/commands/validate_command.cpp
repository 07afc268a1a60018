// panelhost validate MODULE.gau: runs every check (or those named with
// --check) each in a child process of its own, several at once, prints a
// line per check in their order and a closing count, and exits 1 when any
// check failed. A check whose child the watchdog ended fails with the
// watchdog's line; the others go on.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>

#include "check_runner.h"
#include "checks/validate.h"
#include "commands.h"
#include "support/numbers.h"
#include "support/whole_file.h"
#include "validate_report.h"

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
  CheckOptions options;
  options.timeout_ms = args.timeout_ms;
  options.gauge = args.gauge;
  std::vector<const ValidateCheck*> chosen;
  std::string module, child, junit;
  bool list = false, json = false;
  for (size_t i = 0; i < args.words.size(); ++i) {
    const std::string& w = args.words[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.words.size()) throw CommandError("validate: " + w + " needs a value");
      return args.words[++i];
    };
    if (w == "--list") {
      list = true;
    } else if (w == "--check") {
      const std::string& name = value();
      std::vector<const ValidateCheck*> found = select_checks(name);
      if (found.empty())
        throw CommandError("validate: no check named " + name + " (validate --list lists them)");
      for (const ValidateCheck* c : found) {
        if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) chosen.push_back(c);
      }
    } else if (w == "--seed") {
      options.seed = parse_seed(value(), "validate");
    } else if (w == "--ops") {
      options.operations = parse_ops(value());
    } else if (w == "--junit") {
      junit = value();
    } else if (w == "--json") {
      json = true;
    } else if (w == "--child") {
      child = value();
    } else if (w.rfind("--", 0) == 0) {
      throw CommandError("validate: unknown option " + w);
    } else if (module.empty()) {
      module = w;
    } else {
      throw CommandError("validate: unexpected argument " + w);
    }
  }
  if (list) {
    for (const ValidateCheck& c : validate_checks())
      std::cout << padded(c.name) << " " << c.description << "\n";
    return EXIT_HELD;
  }
  if (module.empty()) throw CommandError("validate: no module named");
  if (!child.empty()) return run_child(child, module, options);
  if (chosen.empty()) {
    for (const ValidateCheck& c : validate_checks()) chosen.push_back(&c);
  }
  // Checked before anything runs, so that a long run does not end on it;
  // the report that is there stays as it is until the new one replaces it.
  if (!junit.empty() && !can_write_file(junit))
    throw CommandError(junit + ": cannot write the report");

  // What the file is decides which checks can run at all: none on a file
  // that cannot be read or is no Windows module, the file's own checks on
  // a library that is no gauge module. The reason is said once.
  std::string no_file, no_gauge;
  bool cannot_open = false;
  try {
    read_pe_file(module);
    no_gauge = why_no_gauge_module(module);
  } catch (const CommandError& e) {
    no_file = e.what();
    cannot_open = true;
  } catch (const HostError& e) {
    no_file = e.what();
  }
  const std::string& unusable = no_file.empty() ? no_gauge : no_file;

  auto started = std::chrono::steady_clock::now();
  std::vector<Reported> reported;
  auto report = [&](Reported r) {
    if (!json) std::cout << result_line(r) << std::endl;
    reported.push_back(std::move(r));
  };
  if (!unusable.empty()) report({MODULE_CASE, MODULE_CASE_DESCRIPTION, Verdict::FAIL, unusable});
  std::vector<const ValidateCheck*> runnable;
  for (const ValidateCheck* c : chosen) {
    if (no_file.empty() && (no_gauge.empty() || reads_the_file_only(*c))) runnable.push_back(c);
  }
  // Each gauge of the module is checked, or the one --gauge names. With
  // more than one, a check of a gauge is named with the gauge after it,
  // "records.elements [Clock]", and the checks of the file alone run once.
  std::vector<std::string> gauges = {args.gauge};
  if (unusable.empty()) {
    std::vector<std::string> names = module_gauge_names(module);
    require_gauge(args, module, names);
    if (args.gauge.empty() && names.size() > 1) gauges = names;
  }
  for (size_t g = 0; g < gauges.size(); ++g) {
    std::vector<const ValidateCheck*> these;
    for (const ValidateCheck* c : runnable) {
      if (g == 0 || !reads_the_file_only(*c)) these.push_back(c);
    }
    const std::string suffix = gauges.size() > 1 ? " [" + gauges[g] + "]" : "";
    CheckOptions gauge_options = options;
    gauge_options.gauge = gauges[g];
    CheckRunner runner(these, module, gauge_options, args.timeout_ms);
    size_t next = 0;
    for (const ValidateCheck* c : chosen) {
      if (next < these.size() && these[next] == c) {
        CheckOutcome r = runner.result(next);
        report({c->name + (reads_the_file_only(*c) ? "" : suffix), c->description,
                r.passed ? Verdict::PASS : Verdict::FAIL, r.detail, runner.seconds(next)});
        ++next;
      } else if (g == 0) {
        report({c->name, c->description, Verdict::NOT_RUN,
                no_file.empty() ? "not run: the file is no gauge module"
                                : "not run: the file is no module the host can read"});
      }
    }
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Counts counts(reported);
  if (json) {
    std::cout << report_json(module, reported, seconds) << std::endl;
  } else {
    std::cout << counts.passed << " passed, " << counts.failed << " failed"
              << (counts.not_run ? ", " + std::to_string(counts.not_run) + " not run" : "")
              << std::endl;
  }
  if (!junit.empty()) write_file_atomically(junit, junit_xml(module, reported, seconds), "report");
  if (cannot_open) {
    std::cerr << "panelhost: " << no_file << "\n";
    return EXIT_CANNOT_RUN;
  }
  return counts.failed ? EXIT_MODULE_FAILED : EXIT_HELD;
}

}  // namespace panelhost
