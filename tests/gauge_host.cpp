#include "gauge_host.h"

namespace test {
namespace {

uint32_t word(const void* p) { return uint32_t(uintptr_t(p)); }

}  // namespace

std::string signature(const panelhost::PanelHost& host, const panelhost::BoundaryCall& call) {
  using panelhost::BoundaryCall;
  return panelhost::describe(
      call, panelhost::CallText::SIGNATURE,
      [&](const BoundaryCall& c, size_t i, uint32_t a) -> std::string {
        if (host.root() && a == word(host.root()) && panelhost::is_element_list_service(c.call))
          return "root";
        if (a == word(host.gauge()) && panelhost::is_mouse_list_service(c.call)) return "gauge";
        if (host.mouse_rects() && a == word(host.mouse_rects()) && i == 0) return "rects";
        if (host.mouse_size() && a == word(host.mouse_size()) && i == 2) return "size";
        return "";
      });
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
