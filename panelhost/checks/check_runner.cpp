/*
 * Runs each check in a child process of this same program, so a module that crashes or hangs ends
 * only that check. validate_module examines the file, picks the checks that can run and makes one
 * CheckRunner for each gauge. The runner's threads start children side by side, while
 * timing-sensitive checks wait until those threads are done. In the child, run_child prints the
 * outcome as a marked line, which run_in_child reads back in the parent. Results are reported in
 * the checks' order, whatever order they finish in.
 */
#include "check_runner.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "checks/check.h"
#include "process/child_process.h"
#include "support/host_error.h"
#include "support/pe_file.h"
#include "support/json_text.h"

namespace panelhost {

// The child's result, as one line of JSON after RESULT_MARK.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CheckOutcome, passed, detail)

namespace {

// The limit for a whole child process, apart from the watchdog limit passed on as --timeout, which
// holds for a single routine.
constexpr uint32_t CHECK_TIMEOUT_MS = 120000;
const char RESULT_MARK[] = "check-result: ";

std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// The child sees only what is put on this command line, so an option a check comes to depend on
// has to be added here as well.
CheckOutcome run_in_child(const ValidateCheck& check, const std::string& module,
                          const CheckOptions& options, uint32_t timeout_ms) {
  std::vector<std::string> words = {"--timeout",
                                    std::to_string(timeout_ms),
                                    "validate",
                                    "--child",
                                    check.name,
                                    "--seed",
                                    std::to_string(options.seed),
                                    "--ops",
                                    std::to_string(options.operations),
                                    module};
  if (!options.gauge.empty()) words.insert(words.end(), {"--gauge", options.gauge});
  ChildResult child = run_self(words, CHECK_TIMEOUT_MS);
  if (child.timed_out)
    return {false, "did not finish within " + std::to_string(CHECK_TIMEOUT_MS / 1000) + " s"};
  // The last mark counts, so anything printed before the result is skipped. Only exit codes 0 and
  // 1 are believed, the two run_child returns; after any other code a printed result is ignored.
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
  // These codes with a message mean the child ended in an orderly way and said why; otherwise the
  // exit code itself is described.
  if ((child.exit_code == 1 || child.exit_code == 2) && !said.empty()) return {false, said};
  return {false, "the check's process died: " + describe_exit(child.exit_code)};
}

}  // namespace

// The child's side of run_in_child. The name must match exactly one check, and the exit code
// repeats the verdict: 0 for passed, 1 for failed.
int run_child(const std::string& name, const std::string& module, const CheckOptions& options) {
  exit_on_unhandled_exception();
  std::vector<const ValidateCheck*> checks = select_checks(name);
  if (checks.size() != 1) throw CommandError("validate: no check named " + name);
  CheckOutcome r = run_check(*checks[0], module, options);
  r.detail = one_line(r.detail);
  // std::endl flushes, so the line is out even if the process dies afterwards while shutting down.
  std::cout << RESULT_MARK << json_text(nlohmann::json(r)) << std::endl;
  return r.passed ? 0 : 1;
}

CheckRunner::CheckRunner(const std::vector<const ValidateCheck*>& checks, const std::string& module,
                         const CheckOptions& options, uint32_t timeout_ms)
    : checks_(checks),
      module_(module),
      options_(options),
      timeout_ms_(timeout_ms),
      results_(checks.size()),
      seconds_(checks.size()) {
  // Filled and ordered in full before the first thread starts, since the workers read this list
  // without a lock.
  for (size_t i = 0; i < checks_.size(); ++i) {
    if (!timing_sensitive(*checks_[i])) side_by_side_.push_back(i);
  }
  // The robustness checks take the longest (a long random run, hundreds of
  // loads): started first, the others run beside them rather than before.
  // Their lines still come in the checks' order.
  std::stable_partition(side_by_side_.begin(), side_by_side_.end(), [&](size_t i) {
    for (const ValidateCheck& c : robust_checks()) {
      if (c.run == checks_[i]->run) return true;
    }
    return false;
  });
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  unsigned workers =
      std::min<unsigned>(MAX_PARALLEL, 3 * std::max<DWORD>(1, info.dwNumberOfProcessors));
  // No more threads than checks: with 2 processors and 4 checks, 3 * 2 = 6 is cut to at most 4.
  // With none to run side by side, no thread starts.
  workers = std::min<unsigned>(workers, unsigned(side_by_side_.size()));
  for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
}

// Call it after result(i) has returned: run() stores the figure without the lock, and waiting for
// the result is what makes it visible here.
double CheckRunner::seconds(size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return seconds_[i];
}

// Blocks until the outcome is there. A timing-sensitive check runs on the caller's own thread and
// its outcome is not kept, so asking twice runs it twice.
CheckOutcome CheckRunner::result(size_t i) {
  if (timing_sensitive(*checks_[i])) {
    join();  // alone: nothing else runs meanwhile
    return run(i);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return results_[i].has_value(); });
  return *results_[i];
}

// Turns an exception into a failed outcome; one that escaped from a worker thread would end the
// whole process.
CheckOutcome CheckRunner::run(size_t i) {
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

void CheckRunner::work() {
  for (;;) {
    // Each worker claims a different position, so no check runs twice. Positions past the end just
    // tell a worker to stop.
    size_t n = next_.fetch_add(1);
    if (n >= side_by_side_.size()) return;
    size_t i = side_by_side_[n];
    CheckOutcome r = run(i);
    // The lock is taken only after the child is done, so the checks themselves run in parallel.
    std::lock_guard<std::mutex> lock(mutex_);
    results_[i] = std::move(r);
    done_.notify_all();
  }
}

void CheckRunner::join() {
  for (std::thread& t : threads_) {
    // A thread already joined is skipped, so each timing-sensitive check may call this again.
    if (t.joinable()) t.join();
  }
}

Validated validate_module(const ValidateRun& run,
                          const std::function<void(const Reported&)>& report) {
  std::vector<const ValidateCheck*> chosen = run.checks;
  if (chosen.empty()) {
    for (const ValidateCheck& c : validate_checks()) chosen.push_back(&c);
  }
  Validated out;
  // Reports each row as soon as it is known and keeps it for the return value.
  auto said = [&](Reported r) {
    report(r);
    out.reported.push_back(std::move(r));
  };
  std::string no_file, no_gauge;
  bool cannot_open = false;
  try {
    read_pe_file(run.module);
    no_gauge = why_no_gauge_module(run.module);
  } catch (const CommandError& e) {
    no_file = e.what();
    cannot_open = true;
  } catch (const HostError& e) {
    no_file = e.what();
  }
  const std::string& unusable = no_file.empty() ? no_gauge : no_file;

  auto started = std::chrono::steady_clock::now();
  if (!unusable.empty()) said({MODULE_CASE, MODULE_CASE_DESCRIPTION, Verdict::FAIL, unusable});
  std::vector<const ValidateCheck*> runnable;
  for (const ValidateCheck* c : chosen) {
    // An unreadable file runs nothing; a readable one that is no gauge module still gets the
    // checks that read only the file.
    if (no_file.empty() && (no_gauge.empty() || reads_the_file_only(*c))) runnable.push_back(c);
  }
  std::vector<std::string> gauges = {run.options.gauge};
  if (unusable.empty()) {
    std::vector<std::string> names = run.gauge_names(run.module);
    // Several gauges are each checked unless one was asked for. Otherwise the single entry stays
    // as given, and an empty name means the first gauge.
    if (run.options.gauge.empty() && names.size() > 1) gauges = names;
  }
  for (size_t g = 0; g < gauges.size(); ++g) {
    std::vector<const ValidateCheck*> these;
    for (const ValidateCheck* c : runnable) {
      // File checks do not depend on the gauge, so they run in the first round only: 5 of them and
      // 10 others over 3 gauges give 15 + 10 + 10 = 35 rows.
      if (g == 0 || !reads_the_file_only(*c)) these.push_back(c);
    }
    const std::string suffix = gauges.size() > 1 ? " [" + gauges[g] + "]" : "";
    CheckOptions gauge_options = run.options;
    gauge_options.gauge = gauges[g];
    CheckRunner runner(these, run.module, gauge_options, run.timeout_ms);
    size_t next = 0;
    for (const ValidateCheck* c : chosen) {
      // `these` keeps the order of `chosen`, so one cursor is enough to pair them. A check left
      // out is reported as not run in the first round only.
      if (next < these.size() && these[next] == c) {
        CheckOutcome r = runner.result(next);
        said({c->name + (reads_the_file_only(*c) ? "" : suffix), c->description,
              r.passed ? Verdict::PASS : Verdict::FAIL, r.detail, runner.seconds(next)});
        ++next;
      } else if (g == 0) {
        said({c->name, c->description, Verdict::NOT_RUN,
              no_file.empty() ? "not run: the file is no gauge module"
                              : "not run: the file is no module the host can read"});
      }
    }
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (cannot_open) out.cannot_open = no_file;
  return out;
}

}  // namespace panelhost
