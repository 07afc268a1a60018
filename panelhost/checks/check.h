// What every check of validate is: a row with a name ("group.what"), a
// one-line description and a function, run on its own from a fresh load of
// the module. Each group's file exports its rows; validate.cpp lists the
// groups in the order they run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract.h"
#include "core/panel_host.h"

namespace panelhost {

struct CheckOptions {
  uint64_t seed = DEFAULT_SEED;              // of the random sequences
  uint32_t operations = 300000;              // in each random sequence
  uint32_t timeout_ms = DEFAULT_TIMEOUT_MS;  // the watchdog's limit in each host
  std::string gauge;                         // the gauge checked; the first when empty
  // The rules the gauge is held to: the panel system's (validate), or
  // those and our own gauge's facts as well (our tests).
  Contract::Rules rules = Contract::PANEL_RULES;

  // What each check's host starts with.
  HostOptions host_options() const {
    HostOptions o;
    o.gauge = gauge;
    o.timeout_ms = timeout_ms;
    return o;
  }
};

struct CheckOutcome {
  bool passed = false;
  std::string detail;  // why it failed, or a figure worth showing when it passed
};

struct ValidateCheck {
  const char* name;         // "group.what"
  std::string description;  // one line
  CheckOutcome (*run)(const std::string& module, const CheckOptions& options);
};

// Each group's rows, in the order they run.
const std::vector<ValidateCheck>& binary_checks();     // binary.cpp
const std::vector<ValidateCheck>& records_checks();    // records.cpp
const std::vector<ValidateCheck>& lifecycle_checks();  // lifecycle.cpp
const std::vector<ValidateCheck>& robust_checks();     // robust.cpp
const std::vector<ValidateCheck>& load_checks();       // load.cpp

// Our own gauge's facts, beyond the panel system's rules: its imports, its
// records field by field, the exact calls of each routine, its lamp rule,
// selector, sound and events, and the writes it may make. validate does
// not run them; our tests do (on our module and on the broken copies of
// it), with CheckOptions::rules OUR_GAUGE.
const std::vector<ValidateCheck>& our_gauge_binary_checks();     // binary.cpp
const std::vector<ValidateCheck>& our_gauge_records_checks();    // records.cpp
const std::vector<ValidateCheck>& our_gauge_lifecycle_checks();  // lifecycle.cpp
const std::vector<ValidateCheck>& our_gauge_robust_checks();     // robust.cpp

// The variables a gauge works with, as its own records name them: each
// icon's, and every record it has handed to the variable services so far.
std::vector<uint32_t> gauge_variables(const PanelHost& host, const Contract& contract);

inline CheckOutcome pass(std::string detail = "") { return {true, std::move(detail)}; }
inline CheckOutcome fail(std::string detail) { return {false, std::move(detail)}; }
inline CheckOutcome outcome(const std::string& error) {
  return error.empty() ? pass() : fail(error);
}
std::string join(const std::vector<std::string>& parts, const char* sep = ", ");

// The fixture the checks share: a fresh load of the module, brought to a
// stage of the gauge's life, with its contract checker.
struct StagedModule {
  enum Stage {
    LOADED,     // loaded, nothing called
    INSTALLED,  // query and install
    STARTED,    // query, install and initialize
  };
  StagedModule(const std::string& module, const CheckOptions& options, Stage stage = LOADED);
  PanelHost host;
  std::unique_ptr<Contract> contract;
};

}  // namespace panelhost
