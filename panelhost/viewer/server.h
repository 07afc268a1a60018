// The viewer's HTTP server: Boost.Beast over Asio, on 127.0.0.1 only. Its
// pages' live feeds are WebSockets at /live, pushed what the session's
// LiveState says changed; a page's actions come back on the same socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "api.h"

namespace panelhost::viewer {

// The port serve listens on unless told another.
constexpr uint16_t DEFAULT_PORT = 8610;

class Server {
 public:
  // Listens on 127.0.0.1:port (0: a free port); throws HostError when it
  // cannot.
  Server(Served& api, LiveState& live, uint16_t port);
  // Stops listening. What the server had open is left to the process,
  // which ends next: the server is one per process.
  ~Server();
  uint16_t port() const;
  // Serves until stop() or an interrupt (SIGINT, SIGTERM); the pages' feeds
  // are then told the server stopped.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace panelhost::viewer
