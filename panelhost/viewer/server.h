// The viewer's HTTP server: Boost.Beast over Asio, on 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "api.h"

namespace panelhost::viewer {

class Server {
 public:
  // Listens on 127.0.0.1:port (0: a free port); throws HostError when it
  // cannot.
  Server(Api& api, uint16_t port);
  ~Server();
  uint16_t port() const;
  // Serves until stop() or an interrupt.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace panelhost::viewer
