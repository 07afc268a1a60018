// validate's checks, each run in a child process of its own: the child's
// side, and the parent's scheduler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/validate.h"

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

}  // namespace panelhost
