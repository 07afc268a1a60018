// JSON as the program writes it, every record and report: UTF-8 whatever
// the text in it. Text enters the host as UTF-8, but a byte that is not
// (a module's, a file's) must not make a writer throw, nor be written as
// it is: each such byte is written as U+FFFD.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace panelhost {

// VALUE as JSON text: on one line with `indent` -1, else indented by that
// many spaces. Never throws on the text it holds.
std::string json_text(const nlohmann::json& value, int indent = -1);

}  // namespace panelhost
