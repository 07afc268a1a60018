// A finding made, and written out: as its line and as JSON; a fault as a
// finding's side.
#include <algorithm>

#include "compare.h"
#include "compare_common.h"

namespace panelhost::diff {

using json = nlohmann::json;

// A record without a kind reads as "fault", and one without a text ends after the colon.
std::string fault_text(const json& fault) {
  return fault.value("kind", "fault") + ": " + fault.value("text", "");
}
std::string fault_text(const FaultText& f) { return f.kind + ": " + f.text; }

Finding finding(const char* layer, std::string where, std::string what, std::string a,
                std::string b) {
  Finding f;
  f.layer = layer;
  f.where = std::move(where);
  f.what = std::move(what);
  f.a = std::move(a);
  f.b = std::move(b);
  return f;
}

std::string finding_line(const Finding& f) {
  std::string layer = f.layer;
  // Pads the layer to ten columns, so "records" gets three spaces and "behaviour" one, and the
  // places line up.
  layer.resize(std::max<size_t>(layer.size(), 10), ' ');
  std::string s = layer + f.where + ":";
  if (!f.what.empty()) s += " " + f.what;
  // Both sides are written once either has text, so an empty side still shows beside the bar.
  if (!f.a.empty() || !f.b.empty()) s += " " + f.a + " | " + f.b;
  if (!f.picture.empty()) s += " (" + f.picture + ")";
  return s;
}

// The ordered type keeps the keys as inserted here. Empty parts are left out, except that "a" and
// "b" come as a pair.
nlohmann::ordered_json finding_json(const Finding& f) {
  nlohmann::ordered_json j = {{"layer", f.layer}, {"where", f.where}, {"what", f.what}};
  if (!f.a.empty() || !f.b.empty()) {
    j["a"] = f.a;
    j["b"] = f.b;
  }
  if (!f.context.empty()) j["before"] = f.context;
  if (!f.picture.empty()) j["picture"] = f.picture;
  if (f.more) j["more"] = f.more;
  return j;
}

}  // namespace panelhost::diff
