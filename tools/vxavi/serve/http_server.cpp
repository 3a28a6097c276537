/*
 * Accepts connections, reads requests, checks the token and lets the matching route's handler
 * answer through the session. A session loops from read to dispatch to respond and back while the
 * connection is kept alive; a chunked answer instead queues its chunks, writes them one by one and
 * ends by closing. Impl holds the routes, the token and the stopping flag, and sessions share it,
 * so it outlives the HttpServer while one of them remains. None of this state has a lock: handlers
 * and their later calls on the exchange must stay on the event loop's thread.
 */
#include "serve/http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <optional>

#include "cli/tool.h"
#include "serve/log.h"

namespace vxavi::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {
// Passing either limit makes the read fail, and the session closes without an answer: a body of
// 65537 bytes is one too many.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);

struct Route {
  std::string method;
  std::string path;
  bool prefix = false;
  RouteHandler handler;
};

// Compares in time that does not depend on where the texts differ.
bool same_secret(const std::string &given, const std::string &token) {
  // An empty token matches nothing, not even an empty text.
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR instead of returning at the first one: 'a' against 'c' leaves
  // 2 in diff, and no later byte can clear it.
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}
}  // namespace

// Names compare without regard to case and the first match wins. Sizes are compared first because
// std::equal would otherwise read past a shorter name.
std::string HttpRequest::header(const std::string &name) const {
  for (const auto &[k, v] : headers)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char x, char y) {
          return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        }))
      return v;
  return "";
}

std::string query_value(const std::string &query, const std::string &name) {
  std::size_t at = 0;
  // For b in "a=1&b=2" the first part ends at 3, the next starts at 4 and gives "2". The last part
  // ends at the text's size, so at becomes size + 1 and the loop stops.
  while (at <= query.size()) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, amp - at);
    const std::size_t eq = part.find('=');
    if (part.substr(0, eq) == name) {
      std::string raw = eq == std::string::npos ? "" : part.substr(eq + 1), out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // "%41+x" becomes "A x". A percent sign without two hex digits after it, as in "5%" or
        // "%4", is copied as it stands. The name itself is compared undecoded.
        if (raw[i] == '+') out += ' ';
        else if (raw[i] == '%' && i + 2 < raw.size() + 0 && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else out += raw[i];
      }
      return out;
    }
    at = amp + 1;
  }
  return "";
}

// Nothing is resolved here: a host name other than "localhost" is not an address, so it counts as
// not loopback.
bool is_loopback(const std::string &host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto a = net::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

// Held by shared_ptr so that a pending accept or an open session can still use it after the
// HttpServer is gone. The io_context is only referenced and must outlive it.
struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  net::io_context &io;
  Endpoint at;
  std::string token;
  std::vector<Route> routes;
  std::optional<tcp::acceptor> acceptor;
  bool stopping = false;
  Impl(net::io_context &i, Endpoint e, std::string t) : io(i), at(std::move(e)), token(std::move(t)) {}
  void accept();
};

namespace {

class Session : public HttpExchange, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, std::shared_ptr<HttpServer::Impl> server) : stream_(std::move(s)), server_(std::move(server)) {}

  void read() {
    // A Beast parser serves one message, so each request gets a new one; buffer_ stays, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->dispatch();
    });
  }

  void respond(unsigned status, const std::string &content_type, std::string body) override {
    if (closed_) return;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version_);
    res->set(http::field::server, "vxavi");
    res->set(http::field::content_type, content_type);
    res->set(http::field::cache_control, "no-store");
    if (status == 401) res->set(http::field::www_authenticate, "Bearer");
    res->keep_alive(keep_alive_);
    res->body() = std::move(body);
    // Sets Content-Length from the body, so it must come after the body is in place. The handler
    // below captures res because the write only refers to it.
    res->prepare_payload();
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !self->keep_alive_ || self->server_->stopping) {
        self->close();
        return;
      }
      self->read();
    });
  }

  void begin_chunked(unsigned status, const std::string &content_type) override {
    if (closed_) return;
    head_.emplace(static_cast<http::status>(status), version_);
    head_->set(http::field::server, "vxavi");
    head_->set(http::field::content_type, content_type);
    head_->set(http::field::cache_control, "no-store");
    head_->chunked(true);
    head_->keep_alive(false);
    serializer_.emplace(*head_);
    // Chunks sent before the head is written wait in pending_. The head and its serializer are
    // members because the asynchronous write refers to them until it completes.
    writing_ = true;
    stream_.expires_after(kWriteTimeout);
    http::async_write_header(stream_, *serializer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) self->close();
      self->next_chunk();
    });
  }

  void send_chunk(std::shared_ptr<const std::vector<uint8_t>> data, std::function<void(bool)> done) override {
    if (closed_) {
      // Posted, not called, so done does not run inside its caller. A done called while next_chunk
      // drains pending_ may therefore send again without changing the list being walked.
      if (done) net::post(stream_.get_executor(), [done] { done(false); });
      return;
    }
    pending_.push_back({std::move(data), std::move(done), false});
    next_chunk();
  }

  void end_chunked() override {
    pending_.push_back({nullptr, nullptr, true});
    next_chunk();
  }

  void abort() override { close(); }

  bool closed() const override { return closed_; }

 private:
  struct Pending {
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::function<void(bool)> done;
    bool last;
  };

  void next_chunk() {
    // One write at a time: a call during a write returns here, and that write's completion calls
    // again. After a close, this same path tells the waiting chunks false.
    if (writing_ || pending_.empty()) return;
    if (closed_) {
      for (auto &p : pending_)
        if (p.done) p.done(false);
      pending_.clear();
      return;
    }
    Pending p = std::move(pending_.front());
    pending_.erase(pending_.begin());
    writing_ = true;
    stream_.expires_after(kWriteTimeout);
    auto self = shared_from_this();
    if (p.last) {
      net::async_write(stream_, http::make_chunk_last(), [self](beast::error_code, std::size_t) {
        self->writing_ = false;
        self->close();
      });
      return;
    }
    net::async_write(stream_, http::make_chunk(net::buffer(*p.data)),
                     [self, data = p.data, done = std::move(p.done)](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) self->close();
                       if (done) done(!ec);
                       self->next_chunk();
                     });
  }

  void dispatch() {
    auto &req = parser_->get();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    HttpRequest r;
    r.method = std::string(req.method_string());
    const std::string target(req.target());
    const auto q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto &f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // Checked before the routes, so a request without the token gets 401 whether or not its path
    // exists. A Bearer header takes precedence over the query's token.
    if (!server_->token.empty()) {
      std::string given = r.header("Authorization");
      if (given.rfind("Bearer ", 0) == 0) given = given.substr(7);
      else given = query_value(r.query, "token");
      if (!same_secret(given, server_->token)) {
        respond(401, "text/plain", "a token is needed (Authorization: Bearer TOKEN)\n");
        return;
      }
    }
    const Route *found = nullptr;
    bool path_known = false;
    // The first route in order of registration that fits both path and method wins. A path that
    // fits with another method only is remembered, to answer 405 instead of 404.
    for (const Route &route : server_->routes) {
      const bool match = route.prefix ? r.path.rfind(route.path, 0) == 0 : r.path == route.path;
      if (!match) continue;
      path_known = true;
      if (route.method == r.method || (route.method == "GET" && r.method == "HEAD")) {
        found = &route;
        break;
      }
    }
    if (found == nullptr) {
      respond(path_known ? 405 : 404, "text/plain", path_known ? "method not allowed\n" : "not found\n");
      return;
    }
    // With prefix "/cameras/", the path "/cameras/door/live.mp4" leaves "door/live.mp4".
    if (found->prefix) r.rest = r.path.substr(found->path.size());
    // The read's 30 seconds must not cut off a handler that answers later; each write sets its own
    // deadline.
    stream_.expires_never();
    try {
      found->handler(r, shared_from_this());
    } catch (const std::exception &e) {
      log_event("", "http-error", r.path + ": " + e.what());
      respond(500, "text/plain", "internal error\n");
    }
  }

  void close() {
    if (closed_) return;
    // Set before next_chunk, which then fails the waiting chunks instead of writing them. If a
    // write is in flight, its completion does that.
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    next_chunk();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<HttpServer::Impl> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool closed_ = false;
  bool writing_ = false;
  std::optional<http::response<http::empty_body>> head_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::vector<Pending> pending_;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor->async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket s) {
    // Closing the acceptor completes the pending accept with an error; without this check the loop
    // would start again on a closed acceptor.
    if (self->stopping) return;
    if (!ec) std::make_shared<Session>(std::move(s), self)->read();
    self->accept();
  });
}

HttpServer::HttpServer(net::io_context &io, Endpoint at, std::string token)
    : impl_(std::make_shared<Impl>(io, std::move(at), std::move(token))) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(const std::string &method, const std::string &path, RouteHandler handler) {
  impl_->routes.push_back({method, path, false, std::move(handler)});
}

void HttpServer::route_prefix(const std::string &method, const std::string &prefix, RouteHandler handler) {
  impl_->routes.push_back({method, prefix, true, std::move(handler)});
}

void HttpServer::start() {
  beast::error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto results = resolver.resolve(impl_->at.host, std::to_string(impl_->at.port), ec);
  if (ec || results.empty())
    throw Failure("cannot serve HTTP on '" + impl_->at.host + "': " + (ec ? ec.message() : std::string("no address")));
  // Only the first resolved address is bound, even when the host has several.
  const tcp::endpoint at = results.begin()->endpoint();
  impl_->acceptor.emplace(impl_->io);
  impl_->acceptor->open(at.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure for the
  // message.
  if (!ec) impl_->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor->bind(at, ec);
  if (!ec) impl_->acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw Failure("cannot serve HTTP on " + impl_->at.host + ":" + std::to_string(impl_->at.port) + ": " + ec.message());
  // The port is read back from the socket because a configured port 0 lets the system choose one.
  log_event("", "http", "serving on " + at.address().to_string() + ":" + std::to_string(impl_->acceptor->local_endpoint().port()));
  impl_->accept();
}

// Ends accepting only; open sessions go on and close after their current response. May be called
// twice, as the destructor calls it too.
void HttpServer::stop() {
  if (!impl_ || impl_->stopping) return;
  impl_->stopping = true;
  beast::error_code ec;
  if (impl_->acceptor) impl_->acceptor->close(ec);
}

}  // namespace vxavi::serve
