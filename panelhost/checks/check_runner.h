// validate's checks, each run in a child process of its own: the child's
// side, the parent's scheduler, and the run of a module's chosen checks,
// gauge by gauge, into the lines validate reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/validate.h"
#include "checks/validate_report.h"

namespace panelhost {

// The child's side: runs the check `name` here and reports it on stdout,
// for the parent to read; the exit code is 0 when it passed.
int run_child(const std::string& name, const std::string& module, const CheckOptions& options);

// Checks side by side in child processes, a few per processor but at most
// MAX_PARALLEL; those that measure time one at a time after them. Each
// result is there in the checks' order as soon as it and those before it
// are in.
class CheckRunner {
 public:
  static constexpr unsigned MAX_PARALLEL = 8;

  CheckRunner(const std::vector<const ValidateCheck*>& checks, const std::string& module,
              const CheckOptions& options, uint32_t timeout_ms);
  ~CheckRunner() { join(); }

  // How long check `i` took, once its result is in.
  double seconds(size_t i);
  // The result of check `i`, once it is in.
  CheckOutcome result(size_t i);

 private:
  CheckOutcome run(size_t i);
  void work();
  void join();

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

// What validate runs: the checks chosen, on a module, with these options.
struct ValidateRun {
  std::string module;
  std::vector<const ValidateCheck*> checks;  // in their order; empty: every check
  CheckOptions options;     // the seed, the steps, and the gauge --gauge names ("": each)
  uint32_t timeout_ms = 0;  // the watchdog's limit in each check's process
  // The names of the module's gauges, read from its file (nothing of the
  // module runs); asked only of a file the checks can run on. It may throw
  // the line for a gauge name the module lacks.
  std::function<std::vector<std::string>(const std::string& module)> gauge_names;
};

struct Validated {
  std::vector<Reported> reported;  // a line a check, in order
  double seconds = 0;
  // The line for a file that cannot be opened at all (then every check is
  // not run, and validate ends as a command that could not do its job);
  // "" otherwise.
  std::string cannot_open;
};

// Runs the checks, each in a child process of its own, several at once,
// and hands each line to `report` in the checks' order as soon as it and
// those before it are in. The file decides first which checks can run at
// all: none on a file that cannot be read or is no Windows module, the
// file's own checks on a library that is no gauge module, the reason said
// once as the line MODULE_CASE. Each gauge of the module is checked (or the
// one the options name); with more than one, a check of a gauge is named
// with the gauge after it, "records.elements [Clock]", and the checks of
// the file alone run once. A check whose child the watchdog ended fails
// with the watchdog's line; the others go on.
Validated validate_module(const ValidateRun& run,
                          const std::function<void(const Reported&)>& report);

}  // namespace panelhost
