#include "observers.h"

#include <windows.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "process/child_process.h"
#include "support/host_error.h"
#include "support/json_text.h"

namespace panelhost::diff {
namespace {

// A process's time: far more than a busy machine takes for its load and
// the default session, and more again for each step of a longer one.
constexpr uint32_t CHILD_TIMEOUT_MS = 170000;
constexpr uint32_t CHILD_MS_PER_STEP = 20;
constexpr Layer LAYERS[] = {Layer::RECORDS, Layer::PICTURES, Layer::BEHAVIOUR};

}  // namespace

int run_observer(const std::string& name, const std::string& module, const Options& o,
                 const HostOptions& host_options) {
  exit_on_unhandled_exception();
  Layer layer = Layer::RECORDS;
  bool known = false;
  for (Layer l : LAYERS) {
    if (name == layer_name(l)) {
      layer = l;
      known = true;
    }
  }
  if (!known) throw CommandError("diff: no layer named " + name);
  ChildOutput output(GetStdHandle(STD_OUTPUT_HANDLE));
  std::ostream out(&output);
  // The hang's line, and every line before it, written before the watchdog
  // ends the process.
  HostOptions options = host_options;
  options.on_hang = [&output](const Fault&) { output.drain(); };
  try {
    observe(layer, module, o, options, out);
  } catch (const CommandError& e) {
    out << json_text({{"t", "trouble"}, {"text", e.what()}, {"cannot_run", true}}) << std::endl;
    return EXIT_CANNOT_RUN;
  } catch (const HostError& e) {
    out << json_text({{"t", "trouble"}, {"text", e.what()}}) << std::endl;
    return EXIT_MODULE_FAILED;
  }
  return EXIT_HELD;
}

int observe_in_children(const std::vector<std::string>& modules, const Options& options,
                        uint32_t timeout_ms, const char* command, std::vector<Observed>& seen,
                        std::ostream& errors) {
  const size_t n = modules.size();
  // Each layer of each module in a process of its own, side by side.
  seen.assign(n * std::size(LAYERS), {});
  std::vector<std::string> failures(seen.size());
  std::vector<std::thread> threads;
  for (size_t l = 0; l < std::size(LAYERS); ++l) {
    for (size_t m = 0; m < n; ++m) {
      threads.emplace_back([&, l, m] {
        std::vector<std::string> child = {"--timeout",
                                          std::to_string(timeout_ms),
                                          "diff",
                                          "--observe",
                                          layer_name(LAYERS[l]),
                                          "--seed",
                                          std::to_string(options.seed),
                                          "--ops",
                                          std::to_string(options.operations),
                                          modules[m]};
        for (const std::string& s : options.scenarios) child.push_back(s);
        if (!options.gauge.empty()) child.insert(child.end(), {"--gauge", options.gauge});
        try {
          ChildResult r =
              run_self(child, CHILD_TIMEOUT_MS + CHILD_MS_PER_STEP * options.operations);
          seen[n * l + m] = read_observed(modules[m], r.output, r.exit_code, r.errors, r.timed_out);
        } catch (const std::exception& e) {
          failures[n * l + m] = e.what();
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  // A module that cannot be used at all is named once, the command's own
  // trouble before it.
  for (bool own : {true, false}) {
    for (size_t i = 0; i < seen.size(); ++i) {
      bool cannot_run = !failures[i].empty() || seen[i].cannot_run;
      std::string trouble = !failures[i].empty() ? failures[i] : seen[i].trouble;
      if (trouble.empty() || cannot_run != own) continue;
      errors << "panelhost: " << command << ": " << trouble << "\n";
      return own ? EXIT_CANNOT_RUN : EXIT_MODULE_FAILED;
    }
  }
  return EXIT_HELD;
}

}  // namespace panelhost::diff
