// panelhost validate MODULE.gau: runs every check (or those named with
// --check) each in a child process of its own, prints a line per check and
// a closing count, and exits 1 when any check failed.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "checks/child_process.h"
#include "checks/validate.h"
#include "commands.h"
#include "core/numbers.h"

namespace panelhost {
namespace {

constexpr uint32_t CHECK_TIMEOUT_MS = 120000;
const char RESULT_MARK[] = "check-result: ";

uint64_t parse_seed(const std::string& text) {
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end || text[0] == '-') throw HostError("validate: bad seed " + text);
  return v;
}

uint32_t parse_ops(const std::string& text) {
  std::optional<uint32_t> v = parse_u32(text);
  if (!v || !*v)
    throw HostError("validate: --ops takes a whole number from 1 to 4294967295, not " + text);
  return *v;
}

std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// The child's side: run one check here and report it on stdout.
int run_child(const std::string& name, const std::string& module, const CheckOptions& options) {
  exit_on_unhandled_exception();
  std::vector<const ValidateCheck*> checks = select_checks(name);
  if (checks.size() != 1) throw HostError("validate: no check named " + name);
  CheckOutcome r = run_check(*checks[0], module, options);
  std::cout << RESULT_MARK << (r.passed ? "pass " : "fail ") << one_line(r.detail) << std::endl;
  return r.passed ? 0 : 1;
}

CheckOutcome run_in_child(const ValidateCheck& check, const std::string& module,
                          const CheckOptions& options) {
  ChildResult child =
      run_self({"validate", "--child", check.name, "--seed", std::to_string(options.seed), "--ops",
                std::to_string(options.operations), module},
               CHECK_TIMEOUT_MS);
  if (child.timed_out)
    return {false, "did not finish within " + std::to_string(CHECK_TIMEOUT_MS / 1000) + " s"};
  size_t at = child.output.rfind(RESULT_MARK);
  if (at != std::string::npos && (child.exit_code == 0 || child.exit_code == 1)) {
    std::string line = child.output.substr(at + sizeof RESULT_MARK - 1);
    line = line.substr(0, line.find_first_of("\r\n"));
    bool passed = line.rfind("pass", 0) == 0;
    return {passed, line.size() > 5 ? line.substr(5) : ""};
  }
  return {false, "the check's process died: " + describe_exit(child.exit_code)};
}

}  // namespace

int command_validate(const CommandArgs& args) {
  CheckOptions options;
  std::vector<const ValidateCheck*> chosen;
  std::string module, child;
  bool list = false;
  for (size_t i = 0; i < args.words.size(); ++i) {
    const std::string& w = args.words[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.words.size()) throw HostError("validate: " + w + " needs a value");
      return args.words[++i];
    };
    if (w == "--list") {
      list = true;
    } else if (w == "--check") {
      const std::string& name = value();
      std::vector<const ValidateCheck*> found = select_checks(name);
      if (found.empty())
        throw HostError("validate: no check named " + name + " (validate --list lists them)");
      for (const ValidateCheck* c : found) {
        if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) chosen.push_back(c);
      }
    } else if (w == "--seed") {
      options.seed = parse_seed(value());
    } else if (w == "--ops") {
      options.operations = parse_ops(value());
    } else if (w == "--child") {
      child = value();
    } else if (w.rfind("--", 0) == 0) {
      throw HostError("validate: unknown option " + w);
    } else if (module.empty()) {
      module = w;
    } else {
      throw HostError("validate: unexpected argument " + w);
    }
  }
  if (list) {
    for (const ValidateCheck& c : validate_checks()) {
      std::string name = c.name;
      name.resize(std::max<size_t>(name.size(), 21), ' ');
      std::cout << name << " " << c.description << "\n";
    }
    return 0;
  }
  if (module.empty()) throw HostError("validate: no module named");
  if (!child.empty()) return run_child(child, module, options);
  read_pe_file(module);  // a file that is no module at all gets one line
  if (chosen.empty()) {
    for (const ValidateCheck& c : validate_checks()) chosen.push_back(&c);
  }

  int passed = 0, failed = 0;
  for (const ValidateCheck* c : chosen) {
    CheckOutcome r = run_in_child(*c, module, options);
    std::string name = c->name;
    name.resize(std::max<size_t>(name.size(), 21), ' ');
    std::string text =
        r.passed ? std::string(c->description) + (r.detail.empty() ? "" : " (" + r.detail + ")")
                 : r.detail;
    std::cout << (r.passed ? "pass  " : "FAIL  ") << name << " " << text << std::endl;
    ++(r.passed ? passed : failed);
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  return failed ? 1 : 0;
}

}  // namespace panelhost
