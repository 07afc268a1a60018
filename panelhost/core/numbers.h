// Numbers as users type them: ids in hex (0x350) or decimal (848), values
// as decimal or hex floats, nan and inf included; and as the host writes
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panelhost {

std::optional<uint32_t> parse_u32(const std::string& text);
std::optional<double> parse_double(const std::string& text);
std::optional<int> parse_int(const std::string& text);

// "0x350"; with `digits`, padded with zeros to that many hex digits.
std::string hex(uint64_t value, int digits = 0);

}  // namespace panelhost
