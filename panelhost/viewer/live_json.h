// The session's published state in JSON, as the API answers it and the
// pages' feeds send it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "live_state.h"

namespace panelhost::viewer {

nlohmann::json to_json(const Status& status);
nlohmann::json to_json(const std::vector<Region>& regions);
nlohmann::json to_json(const TraceLine& line);
nlohmann::json vars_json(const std::map<uint32_t, double>& vars);
// What a frame shows of the lamp and the icon, as /state says it.
void put_shown(nlohmann::json& out, const std::optional<int>& icon,
               const std::optional<bool>& lamp);
// A trace line's kind: call, sound, event, fault, notice.
const char* line_kind_name(LineKind kind);

}  // namespace panelhost::viewer
