/*
 * Turns the host's trace into readable call signatures that tests can compare as plain strings:
 * both lists keep the trace's order from a given mark on, and one of them drops what did not come
 * from the module.
 */
#include "gauge_host.h"

namespace test {
std::string signature(const panelhost::PanelHost& host, const panelhost::BoundaryCall& call) {
  return panelhost::describe(call, panelhost::CallText::SIGNATURE, host.arg_names());
}

std::vector<std::string> service_calls(const panelhost::PanelHost& host, Mark since) {
  std::vector<std::string> calls;
  for (const panelhost::BoundaryCall& c : host.trace().since(since)) {
    if (c.from_module()) calls.push_back(signature(host, c));
  }
  return calls;
}

std::vector<std::string> all_calls(const panelhost::PanelHost& host, Mark since) {
  std::vector<std::string> calls;
  for (const panelhost::BoundaryCall& c : host.trace().since(since))
    calls.push_back(signature(host, c));
  return calls;
}

}  // namespace test
