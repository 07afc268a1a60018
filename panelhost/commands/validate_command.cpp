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

#include "checks/validate.h"
#include "commands.h"
#include "process/child_process.h"
#include "support/numbers.h"

namespace panelhost {
namespace {

constexpr uint32_t CHECK_TIMEOUT_MS = 120000;
const char RESULT_MARK[] = "check-result: ";

uint32_t parse_ops(const std::string& text) {
  std::optional<uint32_t> v = parse_u32(text);
  if (!v || !*v)
    throw HostError("validate: --ops takes a whole number from 1 to 4294967295, not " + text);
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
  if (checks.size() != 1) throw HostError("validate: no check named " + name);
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
  if (child.exit_code == 1 && !said.empty()) return {false, said};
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

struct Reported {
  const ValidateCheck* check;
  CheckOutcome outcome;
  double seconds;
};

// The JUnit XML report CI systems show: one test case per check, a failed
// check's text as its failure.
void write_junit(const std::string& path, const std::string& module,
                 const std::vector<Reported>& results, double seconds) {
  size_t failures = 0;
  for (const Reported& r : results) failures += r.outcome.passed ? 0 : 1;
  char total[32];
  snprintf(total, sizeof total, "%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"0\" time=\"" + total + "\"";
  xml += "<testsuites name=\"panelhost validate\"" + counts + ">\n";
  xml += "  <testsuite name=\"" + xml_text("validate " + module) + "\"" + counts + ">\n";
  for (const Reported& r : results) {
    std::string name = r.check->name;
    char time[32];
    snprintf(time, sizeof time, "%.3f", r.seconds);
    xml += "    <testcase classname=\"validate." + xml_text(name.substr(0, name.find('.'))) +
           "\" name=\"" + xml_text(name) + "\" time=\"" + time + "\"";
    if (r.outcome.passed) {
      xml += r.outcome.detail.empty()
                 ? "/>\n"
                 : "><system-out>" + xml_text(r.outcome.detail) + "</system-out></testcase>\n";
    } else {
      xml += "><failure message=\"" + xml_text(r.outcome.detail) + "\">" +
             xml_text(r.check->description) + ": " + xml_text(r.outcome.detail) +
             "</failure></testcase>\n";
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  std::ofstream out(path, std::ios::binary);
  out << xml;
  out.close();
  if (!out) throw HostError(path + ": cannot write the report");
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
  options.timeout_ms = args.timeout_ms;
  std::vector<const ValidateCheck*> chosen;
  std::string module, child, junit;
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
      const std::string& text = value();
      std::optional<uint64_t> seed = parse_seed(text);
      if (!seed) throw HostError("validate: bad seed " + text);
      options.seed = *seed;
    } else if (w == "--ops") {
      options.operations = parse_ops(value());
    } else if (w == "--junit") {
      junit = value();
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

  if (!junit.empty() && !std::ofstream(junit, std::ios::binary))
    throw HostError(junit + ": cannot write the report");
  int passed = 0, failed = 0;
  auto started = std::chrono::steady_clock::now();
  std::vector<Reported> reported;
  CheckRunner runner(chosen, module, options, args.timeout_ms);
  for (size_t i = 0; i < chosen.size(); ++i) {
    const ValidateCheck* c = chosen[i];
    CheckOutcome r = runner.result(i);
    std::string name = c->name;
    name.resize(std::max<size_t>(name.size(), 21), ' ');
    std::string text =
        r.passed ? std::string(c->description) + (r.detail.empty() ? "" : " (" + r.detail + ")")
                 : r.detail;
    std::cout << (r.passed ? "pass  " : "FAIL  ") << name << " " << text << std::endl;
    ++(r.passed ? passed : failed);
    reported.push_back({c, r, runner.seconds(i)});
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  if (!junit.empty())
    write_junit(junit, module, reported,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return failed ? 1 : 0;
}

}  // namespace panelhost
