// A panel host with the built module loaded, for the tests, and a compact
// form of its trace in which known addresses read as names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/panel_host.h"
#include "model/our_gauge.h"
#include "test_support.h"

namespace test {

using Mark = panelhost::Log<panelhost::BoundaryCall>::Mark;

// "element_list_install(root, 0x10)", "lookup_var(var 0x350)",
// "PlaySoundA("sound\Mirvoclick.wav", 0x0, 0x20001)".
std::string signature(const panelhost::PanelHost& host, const panelhost::BoundaryCall& call);

// The signatures of the calls the module made into the host since `since`.
std::vector<std::string> service_calls(const panelhost::PanelHost& host, Mark since = 0);

// Every call since `since`, both ways, routines and callbacks included.
std::vector<std::string> all_calls(const panelhost::PanelHost& host, Mark since = 0);

class GaugeHostTest : public ::testing::Test {
 protected:
  void SetUp() override { host.load(module_path()); }

  // The built module's records, as the host reaches them.
  ELEMENT_HEADER* element(size_t n) const { return host.elements().at(n).element; }
  const panelhost::ElementState& lamp() const { return host.elements().at(panelhost::gauge::LAMP); }
  const panelhost::ElementState& selector() const {
    return host.elements().at(panelhost::gauge::SELECTOR);
  }
  MOUSERECT& region(size_t n) const { return host.mouse_rects()[n]; }

  // From here on: what calls(), sent(), service_calls() and all_calls() show.
  void forget() {
    trace_mark = host.trace().mark();
    events_mark = host.events().mark();
  }
  panelhost::Log<panelhost::BoundaryCall>::Range calls() const {
    return host.trace().since(trace_mark);
  }
  panelhost::Log<panelhost::PanelHost::SentEvent>::Range sent() const {
    return host.events().since(events_mark);
  }
  std::vector<std::string> service_calls() const { return test::service_calls(host, trace_mark); }
  std::vector<std::string> all_calls() const { return test::all_calls(host, trace_mark); }

  // Runs the selector's click routine as the host would on a left click.
  int32_t click_selector() {
    return host.call_mouse_routine(region(1).mouse_function, {20, 20}, MOUSE_LEFTSINGLE);
  }

  panelhost::PanelHost host;
  Mark trace_mark = 0;
  panelhost::Log<panelhost::PanelHost::SentEvent>::Mark events_mark = 0;
};

}  // namespace test
