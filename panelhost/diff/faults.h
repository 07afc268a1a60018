// A fault of the module as diff reports it: a kind and a text free of
// addresses and of the module's path, so that two builds give the same
// words for the same fault; and a fault as the record an observing process
// hands back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/calls.h"

namespace panelhost::diff {

// A fault of the module, as diff reports it.
struct FaultText {
  std::string kind;  // crash, illegal call, unbalanced stack, call outside the module, hang, ...
  std::string text;  // the host's words, without the module's path or any address
};
FaultText fault_of(const Fault& fault);
// A host error that is no fault of a call (a mouse list the host cannot
// read): its message, without the module's path.
FaultText host_error_of(const std::string& message, const std::string& module);
// The watchdog's hang, as the process it ended handed it over: "hang" and
// its message without the module's path ("gauge_draw did not return within
// 500 ms").
FaultText hang_of(const Fault& hang, const std::string& module);

// A fault as a JSON record, its kind and call by name, and back: how an
// observing process hands its parent the hang the watchdog ends it for.
// Null for a record that is no fault.
nlohmann::json fault_record(const Fault& fault);
std::optional<Fault> fault_from_record(const nlohmann::json& record);

}  // namespace panelhost::diff
