// serve --panel's HTTP API: the panel page, the window's state and
// pictures, clicks, the variables, and the gauges moved and saved. The
// same rules as serve's (api.h): only this server's loopback name as the
// Host, and a change only from its own page or a script; every refusal a
// 4xx with a one-line {"error": "..."}.
#pragma once

#include "api.h"
#include "panel_session.h"

namespace panelhost::viewer {

class PanelApi : public Served {
 public:
  explicit PanelApi(PanelSession& session) : session_(session) {}
  void set_port(uint16_t port) override { port_ = port; }
  Response handle(const Request& request) const override;
  // The live feed (a WebSocket at /live), held to a POST's rules.
  std::optional<Response> refuse_live(const Request& request) const override;
  std::unique_ptr<FeedSource> feed(const LiveState&) const override {
    return session_.feed_source();
  }
  Reply command(const std::string& path, const nlohmann::json& body) const override;
  nlohmann::json greeting() const override { return nlohmann::json::object(); }
  void stopping() const override { session_.stop_waiting(); }

 private:
  Response route(const Request& request, const std::string& path, const std::string& query) const;
  Reply post(const std::string& path, const nlohmann::json& body) const;

  PanelSession& session_;
  uint16_t port_ = 0;
};

}  // namespace panelhost::viewer
