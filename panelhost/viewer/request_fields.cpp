/*
 * Turns a request's JSON body into checked values, or ends the request by throwing a Refusal with
 * status 400. json_body() parses the text, only_fields() then makes sure it is an object with no
 * unknown names, and the others read single values from it.
 */
#include "request_fields.h"

#include <cmath>
#include <cstdint>

#include "script/words.h"
#include "support/json_text.h"

namespace panelhost::viewer {

using nlohmann::json;

// Always throws, so the functions below need no return after calling it.
void refuse(int status, const std::string& message) { throw Refusal{status, message}; }

json json_body(const std::string& body, bool has_query, const std::string& path) {
  if (has_query) refuse(400, path + " takes no parameters");
  // An empty body counts as {}, so a missing field is reported by field() rather than as bad JSON.
  if (body.empty()) return json::object();
  try {
    return json::parse(body);
  } catch (const json::parse_error& e) {
    refuse(400, path + ": the body is not JSON: " + e.what());
  }
}

void only_fields(const json& body, const std::string& path,
                 std::initializer_list<const char*> fields) {
  if (!body.is_object()) refuse(400, path + " takes a JSON object");
  for (const auto& [key, value] : body.items()) {
    bool known = false;
    for (const char* f : fields) known = known || key == f;
    if (!known) refuse(400, path + ": unknown field '" + key + "'");
  }
}

// The result refers into `body`, which must outlive it.
const json& field(const json& body, const std::string& path, const char* name) {
  auto it = body.find(name);
  if (it == body.end()) refuse(400, path + ": the field '" + name + "' is missing");
  return *it;
}

int whole_number(const json& v, const std::string& what, const std::string& unit) {
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= -1000000 && n <= 1000000) return int(n);
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.0 passes as 3 and 2.5 fails the floor test; 1e300 equals its own floor, so only the bound
    // keeps it from the cast, which int could not hold.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 1000000) return int(d);
  }
  refuse(400, what + " must be a whole number" + unit + ", not " + json_text(v));
}

bool boolean(const json& v, const std::string& what) {
  if (!v.is_boolean()) refuse(400, what + " must be true or false, not " + json_text(v));
  return v.get<bool>();
}

PanelHost::MouseButton mouse_button(const json& body, const std::string& path) {
  if (!body.contains("button")) return PanelHost::MouseButton::LEFT;
  // On a const json, [] needs the key to exist, hence the contains() check first.
  const json& b = body["button"];
  std::optional<PanelHost::MouseButton> named =
      parse_button(b.is_string() ? b.get<std::string>() : "");
  if (!named)
    refuse(400, path + ": button must be \"left\", \"right\" or \"middle\", not " + json_text(b));
  return *named;
}

}  // namespace panelhost::viewer
