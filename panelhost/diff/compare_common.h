// What the comparing side's layers share: bytes read back from an
// observation, a fault as a finding's side, the lines of one kind, and a
// finding made.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compare.h"

namespace panelhost::diff {

// Bytes an observation carries as hex ("0a1b").
std::vector<uint8_t> from_hex(const std::string& hex);
std::string fault_text(const nlohmann::json& fault);
std::string fault_text(const FaultText& f);
// The lines of one kind, in order.
std::vector<const nlohmann::json*> of_kind(const Observed& o, const char* kind);
Finding finding(const char* layer, std::string where, std::string what, std::string a = "",
                std::string b = "");
// A process that did not finish, as one side of a finding.
void add_death(std::vector<Finding>& out, const char* layer, const Observed& a, const Observed& b);
// "3 pixels differ, in (131, 12) to (133, 13)", or how the sizes differ.
std::string describe_difference(const Frame& a, const Frame& b, const PixelDifference& d);

}  // namespace panelhost::diff
