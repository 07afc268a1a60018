// The viewer's HTTP API, apart from the transport: a request in, an answer
// out. Every answer that is not the page, a frame or a scenario is JSON;
// every refusal is a 4xx with a one-line {"error": "..."}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feed_messages.h"
#include "session.h"

namespace panelhost::viewer {

struct Request {
  std::string method;  // GET, POST, ...
  std::string target;  // /frame.png?scale=4
  std::string host;    // the Host header; empty when absent
  std::string origin;  // the Origin header; empty when absent
  bool has_origin = false;
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The largest request body the server reads.
constexpr size_t MAX_BODY_BYTES = 64 * 1024;

// What the server serves: one gauge's API (Api), or a panel window's
// (PanelApi, panel_api.h).
class Served {
 public:
  virtual ~Served() = default;
  virtual void set_port(uint16_t port) = 0;
  virtual Response handle(const Request& request) const = 0;
  virtual std::optional<Response> refuse_live(const Request& request) const = 0;
  virtual Reply command(const std::string& path, const nlohmann::json& body) const = 0;
  virtual nlohmann::json greeting() const = 0;
  // What a page's live feed, woken by `live`, is sent.
  virtual std::unique_ptr<FeedSource> feed(const LiveState& live) const {
    return std::make_unique<SessionFeed>(live);
  }
  virtual void stopping() const = 0;
};

// Why a request is refused by this server on `port` ("" when it is not):
// a Host other than its loopback name and port, or, for a request that
// changes something, an Origin other than its own page.
std::string admission_refusal(const Request& request, bool changes, uint16_t port);

class Api : public Served {
 public:
  Api(Session& session, int scale) : session_(session), scale_(scale) {}
  // The port the server listens on: Host and Origin must name it.
  void set_port(uint16_t port) override { port_ = port; }

  Response handle(const Request& request) const override;

  // The live feed (a WebSocket at /live): a refusal when the upgrade does
  // not come from this server's own page (Host and Origin as for a POST),
  // else nothing.
  std::optional<Response> refuse_live(const Request& request) const override;
  // A request the page sends over its feed: a POST path and its JSON body;
  // answered as the same POST would be.
  Reply command(const std::string& path, const nlohmann::json& body) const override;
  // What a page's feed starts with besides the state: the scale, what the
  // gauge's ids mean.
  nlohmann::json greeting() const override;
  // The server stops: nothing more waits for the module.
  void stopping() const override { session_.stop_waiting(); }

 private:
  using Query = std::vector<std::pair<std::string, std::string>>;
  struct Route;
  static const Route* find_route(const std::string& path);
  void admit(const Request& request, bool changes) const;
  Response route(const Request& request, const std::string& path, const Query& query) const;

  // What each path answers.
  Response page(const std::string& path, const Query& query) const;
  Response page_part(const std::string& path, const Query& query) const;  // its script, style
  Response get_state(const std::string& path, const Query& query) const;
  Response get_frame(const std::string& path, const Query& query) const;
  Response get_trace(const std::string& path, const Query& query) const;
  Response get_regions(const std::string& path, const Query& query) const;
  Response get_facts(const std::string& path, const Query& query) const;
  Response get_scenario(const std::string& path, const Query& query) const;
  Reply post_click(const std::string& path, const nlohmann::json& body) const;
  Reply post_vars(const std::string& path, const nlohmann::json& body) const;
  Reply post_night(const std::string& path, const nlohmann::json& body) const;
  Reply post_failure(const std::string& path, const nlohmann::json& body) const;
  Reply post_restart(const std::string& path, const nlohmann::json& body) const;
  Reply post_reset(const std::string& path, const nlohmann::json& body) const;

  Session& session_;
  int scale_ = 1;
  uint16_t port_ = 0;
};

Response json_response(int status, const nlohmann::json& body);

}  // namespace panelhost::viewer
