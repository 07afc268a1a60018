/*
 * Joins the groups of checks into the lists that are run, picks checks out by name or group, and
 * runs one with its exceptions turned into a failed outcome. Each list is built once, on first
 * use, and the pointers select_checks returns lead into that static list, so they hold while the
 * program runs. Which group a check is in is told by its run function, not by its name.
 */
#include "validate.h"

#include "core/module_image.h"

namespace panelhost {

const std::vector<ValidateCheck>& validate_checks() {
  static const std::vector<ValidateCheck> checks = [] {
    std::vector<ValidateCheck> all;
    for (const auto* group : {&binary_checks(), &records_checks(), &lifecycle_checks(),
                              &robust_checks(), &load_checks()})
      all.insert(all.end(), group->begin(), group->end());
    return all;
  }();
  return checks;
}

const std::vector<ValidateCheck>& our_gauge_checks() {
  static const std::vector<ValidateCheck> checks = [] {
    std::vector<ValidateCheck> all;
    for (const auto* group : {&our_gauge_binary_checks(), &our_gauge_records_checks(),
                              &our_gauge_lifecycle_checks(), &our_gauge_robust_checks()})
      all.insert(all.end(), group->begin(), group->end());
    return all;
  }();
  return checks;
}

std::vector<const ValidateCheck*> select_checks(const std::string& name) {
  std::vector<const ValidateCheck*> out;
  for (const ValidateCheck& c : validate_checks()) {
    std::string n = c.name;
    // The dot must follow the name, so "records" takes "records.linkage" but would not take
    // "recordsets.x".
    if (n == name || n.rfind(name + ".", 0) == 0) out.push_back(&c);
  }
  return out;
}

bool timing_sensitive(const ValidateCheck& check) {
  for (const ValidateCheck& c : load_checks()) {
    if (c.run == check.run) return true;
  }
  return false;
}

bool reads_the_file_only(const ValidateCheck& check) {
  for (const ValidateCheck& c : binary_checks()) {
    if (c.run == check.run) return true;
  }
  return false;
}

std::string why_no_gauge_module(const std::string& module) {
  try {
    read_module_file(module);
  } catch (const CommandError&) {
    // Rethrown ahead of the HostError handler, so a file that cannot be opened does not come back
    // as a reason in text.
    throw;
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

CheckOutcome run_check(const ValidateCheck& check, const std::string& module,
                       const CheckOptions& options) {
  try {
    return check.run(module, options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace panelhost
