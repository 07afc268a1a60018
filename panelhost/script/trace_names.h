// The names a call's addresses are given: every address a call carries
// named by what it points at ("the lamp's element", "mouse box 2", "the
// selector icon's record of 0x350"), so that two builds of a gauge, whose
// addresses all differ, give the same text for the same call. The trace
// (--trace, the viewer's trace) and diff both read calls through them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/panel_host.h"

namespace panelhost {

class AddressNames {
 public:
  // Learns the module's static records: its linkage, the gauge header, the
  // element chain and what hangs off it. Call again after install for the
  // mouse list and the images the host built.
  void learn(const PanelHost& host);
  // Learns a variable record the module hands over in a call.
  void learn_var(const BoundaryCall& call);

  // A word of a call: a name when it points at something known, else hex.
  std::string word(uint32_t value) const;
  // Argument `arg` of a call, named: its word, or what the host handed
  // over ("the click's point").
  std::string arg(const BoundaryCall& c, size_t arg, uint32_t value) const;
  // One call, as diff compares it: the host's one description of a call
  // (its signature) with every address named, and the value callback's
  // result. Nested calls are indented.
  std::string call(const BoundaryCall& c) const;

 private:
  struct Span {
    uint32_t start = 0, size = 0;
    std::string name;
  };
  void add(const void* p, size_t size, std::string name);
  std::string var_name(const MODULE_VAR* var) const;

  uint32_t base_ = 0, image_size_ = 0;
  std::vector<Span> spans_;  // the innermost known record first
  std::vector<std::pair<uint32_t, std::string>> sections_;
  std::map<uint32_t, std::string> vars_;          // variable records by address
  std::map<uint32_t, uint32_t> element_var_ids_;  // ids of the records elements hold
  std::map<uint32_t, int> free_vars_of_id_;
};

// The trace's line for a call (--trace, the viewer's trace): the host's
// description of it, direction and nesting included, with its addresses
// named. It learns the host's records afresh whenever
// they may have changed: at a routine's call, once a module is loaded, has
// installed its elements or registered its mouse list.
class TraceNames {
 public:
  std::string line(const PanelHost& host, const BoundaryCall& c);

 private:
  AddressNames names_;
  uint32_t module_ = 0;  // the module the names are of
  size_t elements_ = 0;
  const void* mouse_ = nullptr;
};

// What --trace hands a host as its on_call: each boundary call written to
// `out` as it happens, "trace: " and its line, with each address named by
// what it points at in the records of the host the call is made for (the
// host's one description of the call when no host is serving), each line
// flushed. `out` must outlive the hosts it is handed to.
std::function<void(const BoundaryCall&)> trace_printer(std::ostream& out);

}  // namespace panelhost
