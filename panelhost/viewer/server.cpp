// The one translation unit with Beast in it.
#include "server.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Beast's inflate tables, which the WebSocket brings in, index below their
// start by design; GCC's bounds check sees it once they are inlined.
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "feed_messages.h"
#include "live_state.h"
#include "support/host_error.h"
#include "support/json_text.h"

namespace panelhost::viewer {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Handlers may wait for the module thread; a few threads keep the others
// answering meanwhile.
constexpr int SERVER_THREADS = 4;
constexpr size_t MAX_HEADER_BYTES = 16 * 1024;
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(30);
// Call lines and the frame counter alone go to a page at most this often;
// anything else at once.
constexpr auto CALLS_EVERY = std::chrono::milliseconds(250);
constexpr size_t MAX_FEED_MESSAGE = 64 * 1024;
constexpr size_t MAX_WAITING_ANSWERS = 64;

// A limit as the answers say it: "64 KiB".
std::string kib(size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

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

class LiveFeed;

// The feeds open now, so that a stopping server can tell each.
struct Feeds {
  std::mutex mutex;
  std::set<std::shared_ptr<LiveFeed>> open;
};

// One page's live feed: a WebSocket pushed what changed, one message at a
// time, each composed when the previous one has gone, from the latest
// state; and the page's actions, answered in order.
class LiveFeed : public std::enable_shared_from_this<LiveFeed> {
 public:
  LiveFeed(tcp::socket socket, const Served& api, LiveState& live, Feeds& feeds)
      : ws_(std::move(socket)),
        api_(api),
        live_(live),
        feeds_(feeds),
        timer_(ws_.get_executor()),
        source_(api.feed(live)) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "panelhost"); }));
    ws_.read_message_max(MAX_FEED_MESSAGE);
    // Each message one frame, in one send: a picture cut into frames of the
    // write buffer's size would cost a send, and its completion, for each.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->accepted();
    });
  }

  // From any thread: the server stops.
  void say_goodbye() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->goodbye_ = true;
      self->pump();
    });
  }

  // Called once no more wakes may come (the feed is closed or the server
  // stops): after it, nothing of the session reaches the feed.
  void forget() {
    if (listener_) live_.stop_listening(listener_);
    listener_ = 0;
  }

 private:
  void accepted() {
    {
      std::lock_guard<std::mutex> lock(feeds_.mutex);
      feeds_.open.insert(shared_from_this());
    }
    std::weak_ptr<LiveFeed> weak = weak_from_this();
    listener_ = live_.listen([weak](bool urgent) {
      auto self = weak.lock();
      if (!self) return;
      // Call lines and the frame counter alone wait for the feed's timer,
      // when it is set: it sends the latest of them when it fires.
      if (!urgent && self->timer_set_) return;
      if (self->wake_posted_.exchange(true)) return;
      net::post(self->ws_.get_executor(), [self] {
        self->wake_posted_ = false;
        self->pump();
      });
    });
    read();
    pump();
  }

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->closed();
        return;
      }
      self->on_message();
      // A page that sends faster than it reads is read no further until
      // its answers have gone.
      if (self->answers_.size() < MAX_WAITING_ANSWERS) {
        self->read();
      } else {
        self->reading_paused_ = true;
      }
    });
  }

  // {"id": N, "path": "/click", "body": {...}}, answered in the next
  // update's "answers" with {"type": "answer", "id": N, "status": S,
  // "body": {...}}.
  void on_message() {
    std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    nlohmann::json answer = {{"type", "answer"}};
    Reply r;
    // What the action changes, this feed sends in the pump below, with the
    // answer: the wakes it makes meanwhile are not posted (a post is a
    // hand-off to another thread, for nothing). A wake already posted
    // stays.
    const bool quiet = !wake_posted_.exchange(true);
    try {
      nlohmann::json m = nlohmann::json::parse(text);
      if (!m.is_object() || !m.contains("path") || !m["path"].is_string())
        throw std::runtime_error("a message on the feed is {\"id\", \"path\", \"body\"}");
      if (m.contains("id")) answer["id"] = m["id"];
      r = api_.command(m["path"].get<std::string>(), m.value("body", nlohmann::json::object()));
    } catch (const std::exception& e) {
      r = error_reply(400, std::string("the feed: ") + e.what());
    }
    if (quiet) wake_posted_ = false;
    answer["status"] = r.status;
    answer["body"] = std::move(r.body);
    answers_.push_back(std::move(answer));
    pump();
  }

  void pump() {
    if (writing_ || closed_) return;
    if (goodbye_) {
      writing_ = true;
      forget();
      ws_.async_close(
          websocket::close_reason(websocket::close_code::going_away, "the server stopped"),
          [self = shared_from_this()](beast::error_code) { self->closed(); });
      return;
    }
    if (!greeted_) {
      greeted_ = true;
      send_text(source_->hello(api_.greeting()));
      return;
    }
    // The answers waiting go with the update, in one message: the changes
    // an action made arrive with its answer.
    auto now = std::chrono::steady_clock::now();
    bool held = false;
    nlohmann::json update =
        source_->update(!answers_.empty() || now - calls_sent_ >= CALLS_EVERY, held);
    if (!answers_.empty()) {
      if (update.is_null()) update = {{"type", "update"}};
      update["answers"] = std::move(answers_);
      answers_ = nlohmann::json::array();
      if (reading_paused_) {
        reading_paused_ = false;
        read();
      }
    }
    // A new picture goes in the same message as the update, binary:
    // "PHF2", the update's length (32 bits, little endian), the update as
    // JSON ("null" for none), then the picture (FeedSource::picture).
    std::shared_ptr<const std::string> picture = source_->picture();
    if (!update.is_null()) calls_sent_ = now;
    if (picture) {
      std::string text = json_text(update);
      auto message = std::make_shared<std::string>("PHF2");
      for (int i = 0; i < 4; ++i) message->push_back(char((text.size() >> (8 * i)) & 0xFF));
      *message += text;
      *message += *picture;
      writing_ = true;
      ws_.binary(true);
      ws_.async_write(net::buffer(*message), [self = shared_from_this(), message](
                                                 beast::error_code ec, size_t) { self->sent(ec); });
      return;
    }
    if (!update.is_null()) {
      send_text(json_text(update));
      return;
    }
    if (held && !timer_set_) {
      timer_set_ = true;
      timer_.expires_at(calls_sent_ + CALLS_EVERY);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->timer_set_ = false;
        if (!ec) self->pump();
      });
    }
  }

  void send_text(std::string text) {
    writing_ = true;
    auto sp = std::make_shared<std::string>(std::move(text));
    ws_.binary(false);
    ws_.async_write(net::buffer(*sp), [self = shared_from_this(), sp](beast::error_code ec,
                                                                      size_t) { self->sent(ec); });
  }

  void sent(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      closed();
      return;
    }
    pump();
  }

  void closed() {
    if (closed_) return;
    closed_ = true;
    forget();
    timer_.cancel();
    std::lock_guard<std::mutex> lock(feeds_.mutex);
    feeds_.open.erase(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> ws_;
  const Served& api_;
  LiveState& live_;
  Feeds& feeds_;
  net::steady_timer timer_;
  beast::flat_buffer in_;
  std::unique_ptr<FeedSource> source_;
  nlohmann::json answers_ = nlohmann::json::array();
  std::chrono::steady_clock::time_point calls_sent_{};
  std::atomic<bool> wake_posted_{false};
  int listener_ = 0;
  std::atomic<bool> timer_set_{false};  // the timer waits to send what is held back
  bool writing_ = false, greeted_ = false, closed_ = false, goodbye_ = false;
  bool reading_paused_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Served& api, LiveState& live, Feeds& feeds)
      : stream_(std::move(socket)), api_(api), live_(live), feeds_(feeds) {}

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
      std::string what = status == 413 ? "the request body is larger than " + kib(MAX_BODY_BYTES)
                         : status == 431
                             ? "the request headers are larger than " + kib(MAX_HEADER_BYTES)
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
    if (websocket::is_upgrade(req)) {
      if (std::optional<Response> refused = api_.refuse_live(r)) {
        write(to_beast(*refused, req.version(), false));
        return;
      }
      stream_.expires_never();
      std::make_shared<LiveFeed>(stream_.release_socket(), api_, live_, feeds_)
          ->start(parser_->release());
      return;
    }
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
  const Served& api_;
  LiveState& live_;
  Feeds& feeds_;
};

}  // namespace

struct Server::Impl {
  Served& api;
  LiveState& live;
  net::io_context io{SERVER_THREADS};
  tcp::acceptor acceptor{io};
  net::signal_set signals{io};
  net::steady_timer last_words{io};
  Feeds feeds;

  Impl(Served& a, LiveState& l) : api(a), live(l) {}

  std::vector<std::shared_ptr<LiveFeed>> open_feeds() {
    std::lock_guard<std::mutex> lock(feeds.mutex);
    return {feeds.open.begin(), feeds.open.end()};
  }

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) {
        // Each message goes out as it is written: a picture after an update
        // must not wait for the page to acknowledge the update.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(std::move(socket), api, live, feeds)->start();
      }
      accept();
    });
  }
};

Server::Server(Served& api, LiveState& live, uint16_t port)
    : impl_(std::make_unique<Impl>(api, live)) {
  beast::error_code ec;
  tcp::endpoint at{net::ip::make_address("127.0.0.1"), port};
  impl_->acceptor.open(at.protocol(), ec);
  // A server started again on its port takes it over from the connections
  // the last one closed (still waiting out their close); a port another
  // server listens on stays refused.
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  // With the address reused, Wine answers a port another server listens on
  // with "access denied".
  if (ec == net::error::address_in_use || (ec == net::error::access_denied && port >= 1024))
    throw CommandError("serve: cannot listen on 127.0.0.1:" + std::to_string(port) +
                       ": the port is in use (--port 0 picks a free one)");
  if (ec)
    throw CommandError("serve: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                       ec.message() + " (error " + std::to_string(ec.value()) + ")");
  api.set_port(this->port());
}

// The io_context is left to the process, not destroyed: its destructor
// waits until every operation still open (the accept, an idle connection's
// read) has come back cancelled, and under Wine one of those now and then
// never comes back, so a stopped server would never end. Nothing runs on it
// once run() has returned, and the process, which ends next, closes its
// sockets.
Server::~Server() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  (void)impl_.release();
}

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
  // Nothing of the session reaches a feed once the server has stopped.
  for (auto& feed : impl_->open_feeds()) feed->forget();
}

void Server::stop() {
  net::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->signals.cancel(ignored);
    impl_->api.stopping();
    // Each page is told, then the server ends in a moment, told or not.
    for (auto& feed : impl_->open_feeds()) feed->say_goodbye();
    impl_->last_words.expires_after(std::chrono::milliseconds(300));
    impl_->last_words.async_wait([this](beast::error_code) { impl_->io.stop(); });
  });
}

}  // namespace panelhost::viewer
