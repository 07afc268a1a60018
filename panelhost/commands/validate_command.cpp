// panelhost validate MODULE.gau: runs every check (or those named with
// --check) each in a child process of its own, several at once, prints a
// line per check in their order and a closing count, and exits 1 when any
// check failed. A check whose child the watchdog ended fails with the
// watchdog's line; the others go on.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "checks/child_process.h"
#include "checks/validate.h"
#include "commands.h"
#include "core/atomic_file.h"
#include "core/numbers.h"

namespace panelhost {
namespace {

constexpr uint32_t CHECK_TIMEOUT_MS = 120000;
const char RESULT_MARK[] = "check-result: ";

uint64_t parse_seed(const std::string& text) {
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end || text[0] == '-') throw CommandError("validate: bad seed " + text);
  return v;
}

uint32_t parse_ops(const std::string& text) {
  std::optional<uint32_t> v = parse_u32(text);
  if (!v || !*v)
    throw CommandError("validate: --ops takes a whole number from 1 to 4294967295, not " + text);
  return *v;
}

}  // namespace

// The child's result, as one line of JSON after RESULT_MARK.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CheckOutcome, passed, detail)

namespace {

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
  if (checks.size() != 1) throw CommandError("validate: no check named " + name);
  CheckOutcome r = run_check(*checks[0], module, options);
  r.detail = one_line(r.detail);
  std::cout << RESULT_MARK << nlohmann::json(r).dump() << std::endl;
  return r.passed ? 0 : 1;
}

CheckOutcome run_in_child(const ValidateCheck& check, const std::string& module,
                          const CheckOptions& options, uint32_t timeout_ms) {
  ChildResult child = run_self(
      {"--timeout", std::to_string(timeout_ms), "validate", "--child", check.name, "--seed",
       std::to_string(options.seed), "--ops", std::to_string(options.operations), module},
      CHECK_TIMEOUT_MS);
  if (child.timed_out)
    return {false, "did not finish within " + std::to_string(CHECK_TIMEOUT_MS / 1000) + " s"};
  size_t at = child.output.rfind(RESULT_MARK);
  if (at != std::string::npos && (child.exit_code == 0 || child.exit_code == 1)) {
    std::string line = child.output.substr(at + sizeof RESULT_MARK - 1);
    line = line.substr(0, line.find_first_of("\r\n"));
    try {
      return nlohmann::json::parse(line).get<CheckOutcome>();
    } catch (const nlohmann::json::exception&) {
      // Not the whole line: the child died writing it.
    }
  }
  // What the child said on stderr: the watchdog's "MODULE: ROUTINE did not
  // return within N ms", or a crash beyond the host's guard.
  std::string said = last_error_line(child.errors);
  if ((child.exit_code == 1 || child.exit_code == 2) && !said.empty()) return {false, said};
  return {false, "the check's process died: " + describe_exit(child.exit_code)};
}

// Text for XML: the five characters with a meaning escaped, other control
// characters (which XML 1.0 cannot carry at all) and bytes that are no UTF-8
// replaced.
std::string xml_text(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length && i + length <= s.size();
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s, i, length);
        }
    }
    i += length;
  }
  return out;
}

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

struct Counts {
  size_t passed = 0, failed = 0, not_run = 0;
  explicit Counts(const std::vector<Reported>& results) {
    for (const Reported& r : results) {
      ++(r.verdict == Verdict::PASS ? passed : r.verdict == Verdict::FAIL ? failed : not_run);
    }
  }
};

// The JUnit XML report CI systems show: one test case per check, a failed
// check's text as its failure, a check that could not run skipped.
std::string junit_xml(const std::string& module, const std::vector<Reported>& results,
                      double seconds) {
  Counts counts(results);
  char total[32];
  snprintf(total, sizeof total, "%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::string figures = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                        std::to_string(counts.failed) + "\" errors=\"0\" skipped=\"" +
                        std::to_string(counts.not_run) + "\" time=\"" + total + "\"";
  xml += "<testsuites name=\"panelhost validate\"" + figures + ">\n";
  xml += "  <testsuite name=\"" + xml_text("validate " + module) + "\"" + figures + ">\n";
  for (const Reported& r : results) {
    char time[32];
    snprintf(time, sizeof time, "%.3f", r.seconds);
    xml += "    <testcase classname=\"validate." + xml_text(r.group()) + "\" name=\"" +
           xml_text(r.name) + "\" time=\"" + time + "\"";
    switch (r.verdict) {
      case Verdict::PASS:
        xml += r.detail.empty()
                   ? "/>\n"
                   : "><system-out>" + xml_text(r.detail) + "</system-out></testcase>\n";
        break;
      case Verdict::FAIL:
        xml += "><failure message=\"" + xml_text(r.detail) + "\">" + xml_text(r.description) +
               ": " + xml_text(r.detail) + "</failure></testcase>\n";
        break;
      case Verdict::NOT_RUN:
        xml += "><skipped message=\"" + xml_text(r.detail) + "\"/></testcase>\n";
        break;
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

std::string report_json(const std::string& module, const std::vector<Reported>& results,
                        double seconds) {
  Counts counts(results);
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const Reported& r : results) {
    checks.push_back({{"name", r.name},
                      {"group", r.group()},
                      {"outcome", r.verdict == Verdict::PASS   ? "pass"
                                  : r.verdict == Verdict::FAIL ? "fail"
                                                               : "not run"},
                      {"detail", r.detail},
                      {"seconds", r.seconds}});
  }
  nlohmann::ordered_json out = {{"module", module},        {"passed", counts.passed},
                                {"failed", counts.failed}, {"not_run", counts.not_run},
                                {"seconds", seconds},      {"checks", std::move(checks)}};
  return out.dump(2);
}

std::string padded(std::string name) {
  name.resize(std::max<size_t>(name.size(), 21), ' ');
  return name;
}

// The line a result prints as: "pass  NAME  DESCRIPTION (FIGURE)",
// "FAIL  NAME  WHY", "skip  NAME  not run: WHY".
std::string result_line(const Reported& r) {
  switch (r.verdict) {
    case Verdict::PASS:
      return "pass  " + padded(r.name) + " " + r.description +
             (r.detail.empty() ? "" : " (" + r.detail + ")");
    case Verdict::FAIL:
      return "FAIL  " + padded(r.name) + " " + r.detail;
    default:
      return "skip  " + padded(r.name) + " " + r.detail;
  }
}

// Checks side by side in child processes, a few per processor but at most
// MAX_PARALLEL; those that measure time one at a time after them. Each
// result is printed in the checks' order as soon as it and those before it
// are in.
constexpr unsigned MAX_PARALLEL = 8;

class CheckRunner {
 public:
  CheckRunner(const std::vector<const ValidateCheck*>& checks, const std::string& module,
              const CheckOptions& options, uint32_t timeout_ms)
      : checks_(checks),
        module_(module),
        options_(options),
        timeout_ms_(timeout_ms),
        results_(checks.size()),
        seconds_(checks.size()) {
    for (size_t i = 0; i < checks_.size(); ++i) {
      if (!timing_sensitive(*checks_[i])) side_by_side_.push_back(i);
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    unsigned workers =
        std::min<unsigned>(MAX_PARALLEL, 3 * std::max<DWORD>(1, info.dwNumberOfProcessors));
    workers = std::min<unsigned>(workers, unsigned(side_by_side_.size()));
    for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
  }
  ~CheckRunner() { join(); }

  // How long check `i` took, once its result is in.
  double seconds(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seconds_[i];
  }

  // The result of check `i`, once it is in.
  CheckOutcome result(size_t i) {
    if (timing_sensitive(*checks_[i])) {
      join();  // alone: nothing else runs meanwhile
      return run(i);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return results_[i].has_value(); });
    return *results_[i];
  }

 private:
  CheckOutcome run(size_t i) {
    auto started = std::chrono::steady_clock::now();
    CheckOutcome r;
    try {
      r = run_in_child(*checks_[i], module_, options_, timeout_ms_);
    } catch (const std::exception& e) {
      r = {false, e.what()};
    }
    seconds_[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
  }

  void work() {
    for (;;) {
      size_t n = next_.fetch_add(1);
      if (n >= side_by_side_.size()) return;
      size_t i = side_by_side_[n];
      CheckOutcome r = run(i);
      std::lock_guard<std::mutex> lock(mutex_);
      results_[i] = std::move(r);
      done_.notify_all();
    }
  }

  void join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  const std::vector<const ValidateCheck*>& checks_;
  const std::string& module_;
  const CheckOptions& options_;
  const uint32_t timeout_ms_;
  std::vector<size_t> side_by_side_;
  std::vector<std::optional<CheckOutcome>> results_;
  std::vector<double> seconds_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};

}  // namespace

int command_validate(const CommandArgs& args) {
  CheckOptions options;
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
      options.seed = parse_seed(value());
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
  {
    CheckRunner runner(runnable, module, options, args.timeout_ms);
    size_t next = 0;
    for (const ValidateCheck* c : chosen) {
      if (next < runnable.size() && runnable[next] == c) {
        CheckOutcome r = runner.result(next);
        report({c->name, c->description, r.passed ? Verdict::PASS : Verdict::FAIL, r.detail,
                runner.seconds(next)});
        ++next;
      } else {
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
