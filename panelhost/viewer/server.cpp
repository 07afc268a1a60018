// The one translation unit with Beast in it.
#include "server.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include "core/host_error.h"

namespace panelhost::viewer {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Handlers may wait for the module thread; a few threads keep the others
// answering meanwhile.
constexpr int SERVER_THREADS = 4;
constexpr size_t MAX_HEADER_BYTES = 16 * 1024;
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(30);

http::response<http::string_body> to_beast(const Response& r, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::server, "panelhost");
  res.set(http::field::content_type, r.content_type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.keep_alive(keep_alive);
  res.body() = r.body;
  res.prepare_payload();
  return res;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Api& api) : stream_(std::move(socket)), api_(api) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(MAX_HEADER_BYTES);
    parser_->body_limit(MAX_BODY_BYTES);
    stream_.expires_after(IDLE_TIMEOUT);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      close();
      return;
    }
    if (ec) {
      // A request that cannot be read whole is answered, then the
      // connection closed: what follows it cannot be trusted.
      int status = ec == http::error::body_limit     ? 413
                   : ec == http::error::header_limit ? 431
                                                     : 400;
      std::string what = status == 413   ? "the request body is larger than 64 KiB"
                         : status == 431 ? "the request headers are larger than 16 KiB"
                                         : "a malformed request: " + ec.message();
      write(to_beast(json_response(status, nlohmann::json{{"error", what}}), 11, false));
      return;
    }
    const auto& req = parser_->get();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    if (auto h = req.find(http::field::host); h != req.end()) r.host = std::string(h->value());
    if (auto o = req.find(http::field::origin); o != req.end()) {
      r.origin = std::string(o->value());
      r.has_origin = true;
    }
    r.body = req.body();
    Response answer;
    try {
      answer = api_.handle(r);
    } catch (const std::exception& e) {
      answer = json_response(500, nlohmann::json{{"error", e.what()}});
    }
    write(to_beast(answer, req.version(), req.keep_alive()));
  }

  void write(http::response<http::string_body> res) {
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    bool keep = sp->keep_alive();
    stream_.expires_after(IDLE_TIMEOUT);
    http::async_write(stream_, *sp,
                      [self = shared_from_this(), sp, keep](beast::error_code ec, size_t) {
                        if (ec || !keep) {
                          self->close();
                          return;
                        }
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const Api& api_;
};

}  // namespace

struct Server::Impl {
  Api& api;
  net::io_context io{SERVER_THREADS};
  tcp::acceptor acceptor{io};
  net::signal_set signals{io};

  explicit Impl(Api& a) : api(a) {}

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) std::make_shared<Connection>(std::move(socket), api)->start();
      accept();
    });
  }
};

Server::Server(Api& api, uint16_t port) : impl_(std::make_unique<Impl>(api)) {
  beast::error_code ec;
  tcp::endpoint at{net::ip::make_address("127.0.0.1"), port};
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec == net::error::address_in_use)
    throw HostError("serve: cannot listen on 127.0.0.1:" + std::to_string(port) +
                    ": the port is in use (--port 0 picks a free one)");
  if (ec)
    throw HostError("serve: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                    ec.message() + " (error " + std::to_string(ec.value()) + ")");
  api.set_port(this->port());
}

Server::~Server() = default;

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::run() {
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([this](beast::error_code, int) { stop(); });
  impl_->accept();
  std::vector<std::thread> threads;
  for (int i = 1; i < SERVER_THREADS; ++i) threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : threads) t.join();
}

void Server::stop() {
  net::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->signals.cancel(ignored);
    impl_->io.stop();
  });
}

}  // namespace panelhost::viewer
