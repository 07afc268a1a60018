// Numbers as users type them: ids in hex (0x350) or decimal (848), values
// as decimal or hex floats, nan and inf included; and as the host writes
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panelhost {

std::optional<uint32_t> parse_u32(const std::string& text);
std::optional<uint64_t> parse_u64(const std::string& text);
std::optional<double> parse_double(const std::string& text);
std::optional<int> parse_int(const std::string& text);

// The random sequences' seed when none is given.
constexpr uint64_t DEFAULT_SEED = 0x5eed5eed;

// "0x350"; with `digits`, padded with zeros to that many hex digits.
std::string hex(uint64_t value, int digits = 0);

// A value as text. SCRIPT, as scenarios write it: the shortest text that
// reads back as the same value (1, 0.5, -0, nan, inf). EXACT, as checks
// report it, telling the special ones apart: "-0", "nan", "-nan", "inf",
// and 17 significant digits ("4.9406564584124654e-324"). BRIEF, as the
// trace shows a result: six significant digits ("0.333333", "1e+300").
enum class NumberStyle { SCRIPT, EXACT, BRIEF };
std::string number_text(double value, NumberStyle style = NumberStyle::SCRIPT);

}  // namespace panelhost
