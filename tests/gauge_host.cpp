#include "gauge_host.h"

#include <cstdio>

#include "core/numbers.h"

namespace test {
namespace {

using panelhost::hex;

uint32_t word(const void* p) { return uint32_t(uintptr_t(p)); }

}  // namespace

std::string signature(const panelhost::PanelHost& host, const panelhost::BoundaryCall& call) {
  std::string s = call.name + "(";
  if (call.name == "lookup_var" || call.name == "initialize_var" ||
      call.name == "icon value callback") {
    return s + "var " + hex(call.var_id) + ")";
  }
  for (size_t i = 0; i < call.args.size(); ++i) {
    uint32_t a = call.args[i];
    if (i) s += ", ";
    if (i == 0 && call.name == "PlaySoundA") {
      s += "\"" + call.text + "\"";
    } else if (host.root() && a == word(host.root()) && call.name.rfind("element_list", 0) == 0) {
      s += "root";
    } else if (a == word(host.gauge()) && call.name.rfind("mouse_list", 0) == 0) {
      s += "gauge";
    } else if (host.mouse_rects() && a == word(host.mouse_rects()) && i == 0) {
      s += "rects";
    } else if (host.mouse_size() && a == word(host.mouse_size()) && i == 2) {
      s += "size";
    } else {
      s += hex(a);
    }
  }
  return s + ")";
}

std::vector<std::string> service_calls(const panelhost::PanelHost& host) {
  std::vector<std::string> calls;
  for (const panelhost::BoundaryCall& c : host.trace()) {
    if (c.direction == panelhost::BoundaryCall::MODULE_TO_HOST) calls.push_back(signature(host, c));
  }
  return calls;
}

std::vector<std::string> all_calls(const panelhost::PanelHost& host) {
  std::vector<std::string> calls;
  for (const panelhost::BoundaryCall& c : host.trace()) calls.push_back(signature(host, c));
  return calls;
}

}  // namespace test
