/*
 * Helpers shared by the checks: joining messages, gathering a gauge's variables and bringing a
 * fresh module to a stage.
 */
#include "check.h"

#include <set>

namespace panelhost {

// Empty leading parts get no separator: "" and "a" give "a".
std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : sep) + p;
  return s;
}

// The set drops duplicates and returns the ids in ascending order.
std::vector<uint32_t> gauge_variables(const PanelHost& host, const Contract& contract) {
  std::set<uint32_t> ids;
  for (ELEMENT_HEADER* e : static_chain(host)) {
    if (e->element_type == ELEMENT_TYPE_ICON && host.contains(e, sizeof(ELEMENT_ICON)))
      ids.insert(reinterpret_cast<ELEMENT_ICON*>(e)->source_var.id);
  }
  for (const MODULE_VAR* v : contract.vars_seen()) ids.insert(v->id);
  return {ids.begin(), ids.end()};
}

// The contract exists before query runs; stages compare by enum order.
StagedModule::StagedModule(const std::string& module, const CheckOptions& options, Stage stage)
    : host(options.host_options()) {
  host.load(module);
  contract = std::make_unique<Contract>(host, options.rules);
  if (stage >= INSTALLED) {
    host.query();
    host.install();
  }
  if (stage >= STARTED) host.initialize();
}

}  // namespace panelhost
