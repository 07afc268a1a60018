/*
 * Turns a parsed request into an answer for one gauge's session: Host and Origin are checked, the
 * path is looked up in one table, and the handler found there is called. handle takes plain
 * requests, refuse_live judges the opening of a feed, and command runs the actions sent over that
 * feed through the same POST handlers. Bad input leaves a handler as a Refusal, which these entry
 * points catch and turn into an error reply. The port must be set before requests are admitted,
 * since Host and Origin are compared with it.
 */
#include "api.h"

#include <cctype>

#include "core/render.h"
#include "live_json.h"
#include "page_css.h"   // generated from page.css at build time
#include "page_html.h"  // and page.html
#include "page_js.h"    // and page.js
#include "request_fields.h"
#include "script/words.h"
#include "support/encoding.h"
#include "support/json_text.h"
#include "support/numbers.h"

namespace panelhost::viewer {

using nlohmann::json;

namespace {

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A query string's parameters, as written (the API's take no escapes).
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // The last part sets at to size + 1, which ends the loop. An ending '&' gives one more, empty
  // part, which is dropped.
  while (at <= q.size() && !q.empty()) {
    size_t end = q.find('&', at);
    if (end == std::string::npos) end = q.size();
    std::string part = q.substr(at, end - at);
    // Split at the first '=' only: "a=b=c" gives "a" and "b=c", and "a" alone gives "a" with an
    // empty value.
    size_t eq = part.find('=');
    if (!part.empty())
      out.push_back(eq == std::string::npos ? std::pair<std::string, std::string>{part, ""}
                                            : std::pair<std::string, std::string>{
                                                  part.substr(0, eq), part.substr(eq + 1)});
    at = end + 1;
  }
  return out;
}

// The parameter `name`, refusing any other.
std::string only_param(const std::vector<std::pair<std::string, std::string>>& query,
                       const char* name, const std::string& path) {
  // Handlers that take no parameters pass "" as the name, so a named one is refused. If the
  // parameter is repeated, the last value wins.
  std::string value;
  for (const auto& [k, v] : query) {
    if (k != name) refuse(400, path + " takes no parameter '" + k + "'");
    value = v;
  }
  return value;
}

// The key as a word or a JSON number, read as the command line reads it.
uint32_t failure_key(const json& v) {
  std::optional<uint32_t> key;
  // A number is turned back into decimal text so that one parser judges both forms, and it is
  // passed at its full 64 bits, not cut to 32. Negative numbers, fractions and other JSON types
  // leave key empty and are refused below.
  if (v.is_string()) key = parse_failure(v.get<std::string>());
  if (v.is_number_unsigned()) key = parse_failure(std::to_string(v.get<uint64_t>()));
  if (!key)
    refuse(400, std::string("/failure: key must be ") + FAILURE_FORMS + ", not " + json_text(v));
  return *key;
}

Response reply_response(const Reply& r) { return json_response(r.status, r.body); }

}  // namespace

Response json_response(int status, const json& body) {
  Response r;
  r.status = status;
  r.body = json_text(body) + "\n";
  return r;
}

// Only this server's loopback address, so that a page elsewhere cannot
// reach it under a name of its own that resolves here; and a request that
// changes something only from this server's own page, or from a script
// (no Origin).
std::string admission_refusal(const Request& request, bool changes, uint16_t port_number) {
  const std::string port = std::to_string(port_number);
  const std::string host = lower(request.host);
  // The whole text must match, port included: on port 8080 "LOCALHOST:8080" passes, while
  // "localhost" alone or a missing Host is refused.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port)
    return "refused: the Host '" + request.host + "' is not 127.0.0.1:" + port +
           " or localhost:" + port;
  // has_origin, not an empty origin, tells a script from a page: an Origin header that is present
  // but empty, or says "null", is still compared and refused.
  if (changes && request.has_origin) {
    const std::string origin = lower(request.origin);
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port)
      return "refused: a request from another site ('" + request.origin + "')";
  }
  return "";
}

void Api::admit(const Request& request, bool changes) const {
  if (std::string why = admission_refusal(request, changes, port_); !why.empty()) refuse(403, why);
}

Response Api::handle(const Request& request) const {
  try {
    // Anything but GET and HEAD counts as a change, so an unknown method meets the stricter check
    // before route answers it with 405.
    admit(request, request.method != "GET" && request.method != "HEAD");
    size_t q = request.target.find('?');
    // Without a '?', q is npos and substr takes the whole target.
    std::string path = request.target.substr(0, q);
    // decltype only names parse_query's return type, so that both branches yield the same vector;
    // parse_query is not called for it.
    auto query = q == std::string::npos ? decltype(parse_query("")){}
                                        : parse_query(request.target.substr(q + 1));
    return route(request, path, query);
  } catch (const Refusal& r) {
    return reply_response(error_reply(r.status, r.message));
  } catch (const json::exception& e) {
    // A JSON error here is blamed on the request and answered as 400. Exceptions of other types
    // pass through to the caller.
    return reply_response(error_reply(400, e.what()));
  }
}

// An empty result means that the upgrade may go ahead.
std::optional<Response> Api::refuse_live(const Request& request) const {
  try {
    // The feed carries the page's actions: it is held to a POST's rules.
    admit(request, true);
    // The target is compared whole, so "/live?x=1" is answered 404 too.
    if (request.target != "/live") refuse(404, "no live feed at " + request.target);
  } catch (const Refusal& r) {
    return reply_response(error_reply(r.status, r.message));
  }
  return std::nullopt;
}

// Every path the API answers, once: a GET answers its query; a POST takes
// a JSON object (or, where `empty_body`, nothing).
struct Api::Route {
  // Each row sets exactly one of get and post. route works out the allowed method from which one
  // it is, so a row with neither would end in a call through a null pointer.
  const char* path;
  Response (Api::*get)(const std::string& path, const Query& query) const;
  Reply (Api::*post)(const std::string& path, const json& body) const;
  bool empty_body;
};

const Api::Route* Api::find_route(const std::string& path) {
  // Static, so the pointer handed out stays valid after the return. Paths match exactly, upper and
  // lower case included.
  static const Route ROUTES[] = {
      {"/", &Api::page, nullptr, false},
      {"/index.html", &Api::page, nullptr, false},
      {"/page.js", &Api::page_part, nullptr, false},
      {"/page.css", &Api::page_part, nullptr, false},
      {"/state", &Api::get_state, nullptr, false},
      {"/frame.png", &Api::get_frame, nullptr, false},
      {"/trace", &Api::get_trace, nullptr, false},
      {"/regions", &Api::get_regions, nullptr, false},
      {"/facts", &Api::get_facts, nullptr, false},
      {"/scenario", &Api::get_scenario, nullptr, false},
      {"/click", nullptr, &Api::post_click, false},
      {"/vars", nullptr, &Api::post_vars, false},
      {"/night", nullptr, &Api::post_night, false},
      {"/failure", nullptr, &Api::post_failure, false},
      {"/restart", nullptr, &Api::post_restart, true},
      {"/reset", nullptr, &Api::post_reset, true},
  };
  for (const Route& r : ROUTES) {
    if (path == r.path) return &r;
  }
  return nullptr;
}

// Host and Origin are not checked here, as no Request is at hand: refuse_live does that for the
// request that opens the feed. A path that only answers GET gets the same 404 as an unknown one.
Reply Api::command(const std::string& path, const json& body) const {
  try {
    const Route* found = find_route(path);
    if (!found || !found->post) refuse(404, "no such action: " + path);
    return (this->*found->post)(path, body);
  } catch (const Refusal& r) {
    return error_reply(r.status, r.message);
  } catch (const json::exception& e) {
    return error_reply(400, e.what());
  }
}

json Api::greeting() const { return {{"scale", scale_}}; }

Response Api::route(const Request& request, const std::string& path, const Query& query) const {
  const Route* found = find_route(path);
  if (!found) refuse(404, "no such path: " + path);
  const std::string want = found->get ? "GET" : "POST";
  if (request.method != want) {
    Response r =
        reply_response(error_reply(405, path + " takes " + want + ", not " + request.method));
    // HTTP requires a 405 answer to name the methods allowed.
    r.headers.push_back({"Allow", want});
    return r;
  }
  if (found->get) return (this->*found->get)(path, query);

  // The query is not passed on to a POST handler; json_body is only told whether there was one.
  json body = json_body(request.body, !query.empty(), path);
  // Only /restart and /reset have empty_body set. Other POST paths refuse an empty body here,
  // before their handler looks for fields.
  if (request.body.empty() && !found->empty_body)
    refuse(400, path + ": the body is empty; it takes a JSON object");
  return reply_response((this->*found->post)(path, body));
}

Response Api::page(const std::string& path, const Query& query) const {
  only_param(query, "", path);
  Response r;
  r.content_type = "text/html; charset=utf-8";
  r.body = PAGE_HTML;
  const std::string port = std::to_string(port_);
  // The feed's WebSocket addresses are spelled out under both loopback names, because not every
  // browser lets 'self' cover ws:. blob: allows images that the script builds from received bytes,
  // and frame-ancestors keeps other pages from embedding this one.
  r.headers.push_back(
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
       "connect-src 'self' ws://127.0.0.1:" +
           port + " ws://localhost:" + port + "; frame-ancestors 'none'"});
  return r;
}

Response Api::page_part(const std::string& path, const Query& query) const {
  only_param(query, "", path);
  Response r;
  // Only /page.js and /page.css lead here, so whatever is not the script is the style. A third
  // path in the table would need its own case.
  bool script = path == "/page.js";
  r.content_type = script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
  r.body = script ? PAGE_JS : PAGE_CSS;
  return r;
}

Response Api::get_state(const std::string& path, const Query& query) const {
  only_param(query, "", path);
  json s = to_json(session_.status());
  // The scale belongs to the Api and not to the session's status, so it is added here.
  s["scale"] = scale_;
  return json_response(200, s);
}

Response Api::get_frame(const std::string& path, const Query& query) const {
  std::string text = only_param(query, "scale", path);
  int scale = scale_;
  // Tests the query and not the text, so "?scale=" is refused as a bad number instead of falling
  // back to the default scale.
  if (!query.empty()) {
    std::optional<int> n = parse_int(text);
    if (!n || *n < DrawnSize::MIN_SCALE || *n > DrawnSize::MAX_SCALE)
      refuse(400, "/frame.png: scale must be a whole number from " +
                      std::to_string(DrawnSize::MIN_SCALE) + " to " +
                      std::to_string(DrawnSize::MAX_SCALE) + ", not '" + text + "'");
    scale = *n;
  }
  std::vector<uint8_t> png = session_.frame_png(scale);
  // An empty PNG means there is no picture to send. That is the session's state and not a fault in
  // the request, hence 409.
  if (png.empty()) refuse(409, "no frame has been drawn: " + session_.status().error());
  Response r;
  r.content_type = "image/png";
  r.body.assign(png.begin(), png.end());
  return r;
}

Response Api::get_trace(const std::string& path, const Query& query) const {
  std::string text = only_param(query, "since", path);
  uint64_t since = 0;
  if (!query.empty()) {
    std::optional<uint32_t> n = parse_u32(text);
    // parse_u32 also takes hexadecimal, as /vars needs for its ids; here "0x10" is turned away so
    // that since is decimal only.
    if (!n || text.rfind("0x", 0) == 0)
      refuse(400, "/trace: since must be a whole number, not '" + text + "'");
    since = *n;
  }
  return json_response(200, session_.trace_since(since));
}

Response Api::get_regions(const std::string& path, const Query& query) const {
  only_param(query, "", path);
  return json_response(200, to_json(session_.regions()));
}

Response Api::get_facts(const std::string& path, const Query& query) const {
  only_param(query, "", path);
  return json_response(200, session_.live().facts());
}

Response Api::get_scenario(const std::string& path, const Query& query) const {
  only_param(query, "", path);
  Response r;
  r.content_type = "text/plain; charset=utf-8";
  // The content type promises UTF-8, so the text is made valid before it is sent.
  r.body = valid_utf8_text(session_.scenario());
  r.headers.push_back({"Content-Disposition", "attachment; filename=\"session.txt\""});
  return r;
}

Reply Api::post_click(const std::string& path, const json& body) const {
  // The fields are all converted before the session is called, so a refused one leaves no click
  // behind.
  only_fields(body, path, {"x", "y", "button"});
  int x = whole_number(field(body, path, "x"), "/click: x", " of the picture's pixels");
  int y = whole_number(field(body, path, "y"), "/click: y", " of the picture's pixels");
  return session_.click(x, y, mouse_button(body, "/click"));
}

Reply Api::post_vars(const std::string&, const json& body) const {
  // The keys here are variable ids and not fixed names, so the shape is checked by hand and not
  // with only_fields.
  if (!body.is_object() || body.empty())
    refuse(400, "/vars takes a JSON object of variables, such as {\"0x350\": 1}");
  constexpr size_t MOST_VARS = 256;
  // 256 variables pass, 257 are refused.
  if (body.size() > MOST_VARS)
    refuse(400, "/vars: at most " + std::to_string(MOST_VARS) + " variables at once");
  // The list is completed before set_vars is called, so one bad entry means that none of them is
  // set.
  std::vector<std::pair<uint32_t, double>> vars;
  for (const auto& [key, value] : body.items()) {
    // "0x350" and "848" are the same id but different JSON keys. A body with both puts two entries
    // in the list, "0x350" first, since the JSON library keeps keys sorted.
    std::optional<uint32_t> id = parse_u32(key);
    if (!id) refuse(400, "/vars: '" + key + "' is not a variable id (such as 0x350 or 848)");
    if (!value.is_number())
      refuse(400, "/vars: the value of " + key + " must be a number, not " + json_text(value));
    vars.push_back({*id, value.get<double>()});
  }
  return session_.set_vars(vars);
}

Reply Api::post_night(const std::string& path, const json& body) const {
  only_fields(body, path, {"on"});
  return session_.set_night(boolean(field(body, path, "on"), "/night: on"));
}

Reply Api::post_failure(const std::string& path, const json& body) const {
  only_fields(body, path, {"key", "active"});
  // Both fields are read before the session is touched, so a bad active cannot leave the failure
  // half applied.
  uint32_t key = failure_key(field(body, path, "key"));
  bool active = boolean(field(body, path, "active"), "/failure: active");
  return session_.set_failure(key, active);
}

Reply Api::post_restart(const std::string& path, const json& body) const {
  only_fields(body, path, {});
  return session_.restart();
}

Reply Api::post_reset(const std::string& path, const json& body) const {
  only_fields(body, path, {});
  return session_.reset();
}

}  // namespace panelhost::viewer
