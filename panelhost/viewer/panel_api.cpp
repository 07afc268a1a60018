/*
 * Answers the panel page's HTTP requests and the same commands given without HTTP. handle() checks
 * admission, splits the target and passes it to route(), which serves the page, its state and its
 * pictures, or parses the body for post(). post() checks the fields of an action and calls the
 * session; command() enters there directly. A refusal is thrown from wherever it is found and
 * becomes an error reply in handle() or command(), so the code between them needs no error
 * returns.
 */
#include "panel_api.h"

#include <algorithm>

#include "panel_css.h"   // generated from panel.css at build time
#include "panel_html.h"  // and panel.html
#include "panel_js.h"    // and panel.js
#include "request_fields.h"
#include "script/words.h"
#include "support/json_text.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

// An empty PNG means there is nothing to show and is refused with 409 and the text in `none`. The
// same address gives a different picture later, hence no-store.
Response png_response(const std::vector<uint8_t>& png, const std::string& none) {
  if (png.empty()) refuse(409, none);
  Response r;
  r.content_type = "image/png";
  r.body.assign(png.begin(), png.end());
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

Response text_response(const char* type, const char* text) {
  Response r;
  r.content_type = type;
  r.body = text;
  return r;
}

}  // namespace

Response PanelApi::handle(const Request& request) const {
  try {
    const bool changes = request.method != "GET" && request.method != "HEAD";
    // Admission comes before routing, so a request that is not admitted gets 403 whether or not
    // its path exists. Any method but GET and HEAD counts as a change.
    if (std::string why = admission_refusal(request, changes, port_); !why.empty())
      refuse(403, why);
    // Without a '?', q is npos and substr(0, q) keeps the whole target. "/panel/gauge.png?n=2"
    // splits into "/panel/gauge.png" and "n=2".
    size_t q = request.target.find('?');
    return route(request, request.target.substr(0, q),
                 q == std::string::npos ? "" : request.target.substr(q + 1));
  } catch (const Refusal& r) {
    return json_response(r.status, error_reply(r.status, r.message).body);
  } catch (const json::exception& e) {
    return json_response(400, error_reply(400, e.what()).body);
  }
}

// An empty result lets the feed open. Admission is asked as for a changing request, and the target
// is compared whole, so "/live?x=1" gets 404.
std::optional<Response> PanelApi::refuse_live(const Request& request) const {
  if (std::string why = admission_refusal(request, true, port_); !why.empty())
    return json_response(403, error_reply(403, why).body);
  if (request.target != "/live")
    return json_response(404, error_reply(404, "no live feed at " + request.target).body);
  return std::nullopt;
}

// Gives the outcome as a Reply instead of throwing, for refusals and JSON errors alike; other
// exceptions pass through to the caller.
Reply PanelApi::command(const std::string& path, const json& body) const {
  try {
    return post(path, body);
  } catch (const Refusal& r) {
    return error_reply(r.status, r.message);
  } catch (const json::exception& e) {
    return error_reply(400, e.what());
  }
}

Response PanelApi::route(const Request& request, const std::string& path,
                         const std::string& query) const {
  static const char* const GETS[] = {"/",
                                     "/index.html",
                                     "/panel.js",
                                     "/panel.css",
                                     "/panel/state",
                                     "/panel/picture.png",
                                     "/panel/background.png",
                                     "/panel/gauge.png"};
  static const char* const POSTS[] = {"/panel/click",   "/panel/vars",    "/panel/night",
                                      "/panel/failure", "/panel/restart", "/panel/move",
                                      "/panel/reload"};
  // The tables are searched before the method is looked at, so an unknown path gives 404, while a
  // known path with the wrong method gives 405 and names the right one in Allow.
  bool get = false, posted = false;
  for (const char* p : GETS) get = get || path == p;
  for (const char* p : POSTS) posted = posted || path == p;
  if (!get && !posted) refuse(404, "no such path: " + path);
  const std::string want = get ? "GET" : "POST";
  if (request.method != want) {
    Response r = json_response(
        405, error_reply(405, path + " takes " + want + ", not " + request.method).body);
    r.headers.push_back({"Allow", want});
    return r;
  }
  if (posted) {
    json body = json_body(request.body, !query.empty(), path);
    Reply r = post(path, body);
    return json_response(r.status, r.body);
  }
  if (path == "/panel/gauge.png") {
    std::optional<uint32_t> n;
    // n stays empty when the query does not begin with "n=" or the rest is not a number, and both
    // cases get the same refusal.
    if (query.rfind("n=", 0) == 0) n = parse_u32(query.substr(2));
    if (!n) refuse(400, "/panel/gauge.png takes n=GAUGE, the gauge's index in /panel/state");
    return png_response(session_.gauge_png(*n),
                        "gauge " + std::to_string(*n) + " has drawn no picture");
  }
  if (!query.empty()) refuse(400, path + " takes no parameters");
  if (path == "/" || path == "/index.html") {
    Response r = text_response("text/html; charset=utf-8", PANEL_HTML);
    // The page may load scripts, styles and data only from this server, with blob: allowed for
    // images besides, and no other page may frame it.
    r.headers.push_back({"Content-Security-Policy",
                         "default-src 'self'; script-src 'self'; style-src 'self'; img-src "
                         "'self' blob:; connect-src 'self'; frame-ancestors 'none'"});
    return r;
  }
  if (path == "/panel.js") return text_response("text/javascript; charset=utf-8", PANEL_JS);
  if (path == "/panel.css") return text_response("text/css; charset=utf-8", PANEL_CSS);
  if (path == "/panel/state") return json_response(200, session_.state());
  if (path == "/panel/picture.png") return png_response(session_.picture_png(), "no picture");
  // Only /panel/background.png is left by now. A path added to GETS needs its own branch above, or
  // it would be answered with the background.
  return png_response(session_.background_png(), "no background");
}

Reply PanelApi::post(const std::string& path, const json& body) const {
  if (path == "/panel/click") {
    only_fields(body, path, {"x", "y", "button"});
    int x = whole_number(field(body, path, "x"), path + ": x");
    int y = whole_number(field(body, path, "y"), path + ": y");
    return session_.click(x, y, mouse_button(body, path));
  }
  if (path == "/panel/vars") {
    if (!body.is_object() || body.empty() || body.size() > 256)
      refuse(400, path + " takes a JSON object of at most 256 variables, such as {\"0x350\": 1}");
    // Every entry is checked before set_vars is called, so one bad entry means that none is set.
    // "0x350" and "848" are different keys for the same id, so the list may hold an id twice.
    std::vector<std::pair<uint32_t, double>> vars;
    for (const auto& [key, value] : body.items()) {
      std::optional<uint32_t> id = parse_u32(key);
      if (!id) refuse(400, path + ": '" + key + "' is not a variable id (such as 0x350 or 848)");
      if (!value.is_number())
        refuse(400, path + ": the value of " + key + " must be a number, not " + json_text(value));
      vars.push_back({*id, value.get<double>()});
    }
    return session_.set_vars(vars);
  }
  if (path == "/panel/night") {
    only_fields(body, path, {"on"});
    return session_.set_night(boolean(field(body, path, "on"), path + ": on"));
  }
  if (path == "/panel/failure") {
    only_fields(body, path, {"key", "active"});
    const json& k = field(body, path, "key");
    std::optional<uint32_t> key;
    // A key may be text or an unsigned number, which is turned into text for the same parser.
    // Anything else, such as -1 or true, leaves key empty and is refused.
    if (k.is_string()) key = parse_failure(k.get<std::string>());
    if (k.is_number_unsigned()) key = parse_failure(std::to_string(k.get<uint64_t>()));
    if (!key) refuse(400, path + ": key must be " + FAILURE_FORMS + ", not " + json_text(k));
    return session_.set_failure(*key, boolean(field(body, path, "active"), path + ": active"));
  }
  if (path == "/panel/restart") {
    only_fields(body, path, {"gauge"});
    // A negative index is raised to 0 before the cast, as size_t would turn it into a huge number.
    return session_.restart(size_t(std::max(0, whole_number(field(body, path, "gauge"), "gauge"))));
  }
  if (path == "/panel/move") {
    // The file is the one the server was started with: no field names one.
    only_fields(body, path, {"moves", "dry_run", "fingerprint"});
    const json& moves = field(body, path, "moves");
    if (!moves.is_array() || moves.size() > 1000)
      refuse(400, path + ": moves must be a list of {line, x, y[, width, height]}");
    // The checks here are made only for their refusals, and their results are dropped: the session
    // receives the body as it came. Width and height are optional, each without the other.
    for (const json& m : moves) {
      only_fields(m, path + ": a move", {"line", "x", "y", "width", "height"});
      for (const char* f : {"line", "x", "y"}) whole_number(field(m, path, f), path + ": " + f);
      for (const char* f : {"width", "height"})
        if (m.contains(f)) whole_number(m[f], path + ": " + f);
    }
    if (body.contains("dry_run")) boolean(body["dry_run"], path + ": dry_run");
    if (body.contains("fingerprint") && !body["fingerprint"].is_string())
      refuse(400, path + ": fingerprint must be the text /panel/state gave");
    return session_.move(body);
  }
  if (path == "/panel/reload") {
    only_fields(body, path, {});
    return session_.reload();
  }
  // route() lets only the paths in POSTS through, but command() passes any path, so an unknown one
  // ends here. A new action needs both an entry in POSTS and a branch above.
  refuse(404, "no such action: " + path);
}

}  // namespace panelhost::viewer
