// What the servers' APIs read of a request's JSON body, and how they refuse
// it: a refusal is thrown, and answered with its status and message.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "core/panel_host.h"

namespace panelhost::viewer {

// A request the API refuses, with the status it answers.
struct Refusal {
  int status;
  std::string message;
};

[[noreturn]] void refuse(int status, const std::string& message);

// A POST's body as JSON: an empty body is an empty object; refuses text that
// is not JSON; a POST takes no query.
nlohmann::json json_body(const std::string& body, bool has_query, const std::string& path);

// Refuses a body that is no object or has a field not among `fields`.
void only_fields(const nlohmann::json& body, const std::string& path,
                 std::initializer_list<const char*> fields);
// The field `name`, refusing a body without it.
const nlohmann::json& field(const nlohmann::json& body, const std::string& path, const char* name);
// A whole number within a million either way, written as an integer or as a
// float with nothing after the point; `unit` is said in the refusal (" of
// the picture's pixels").
int whole_number(const nlohmann::json& v, const std::string& what, const std::string& unit = "");
bool boolean(const nlohmann::json& v, const std::string& what);
// A click's "button" ("left", "right" or "middle"); left when the body has
// none.
PanelHost::MouseButton mouse_button(const nlohmann::json& body, const std::string& path);

}  // namespace panelhost::viewer
