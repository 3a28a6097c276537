// serve's HTTP side (Boost.Beast over the event loop): one table of routes, each a method and a
// path (or a path prefix) with a handler that answers whole or streams a chunked response.
// Paths never name files: a handler finds what it serves from the configuration.
//
// Adding a route (on the event loop's thread, before start()):
//
//   server.route("GET", "/api/cameras", [&](const HttpRequest &req, std::shared_ptr<HttpExchange> ex) {
//     ex->respond(200, "application/json", body);
//   });
//   server.route_prefix("GET", "/cameras/", [&](const HttpRequest &req, std::shared_ptr<HttpExchange> ex) {
//     // req.rest is the path after the prefix ("door/live.mp4"), req.query the text after '?'
//     ex->begin_chunked(200, "video/mp4");
//     ex->send_chunk(bytes, [ex](bool ok) { if (ok) /* send the next one */; });
//     // ... ex->end_chunked() when done; ok false: the client went away.
//   });
//
// Handlers run on the event loop: they must not block. At most one chunk is in flight per
// exchange; the one who streams keeps ex alive (a shared_ptr) as long as it sends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serve/asio.h"

#include "serve/config.h"

namespace vxavi::serve {

struct HttpRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // after '?', as sent
  std::string rest;    // a prefix route: the path after the prefix
  std::string header(const std::string &name) const;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The value of a query parameter ("a=1&b=2"), percent-decoded; empty when absent.
std::string query_value(const std::string &query, const std::string &name);

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // The whole response; the connection then reads the next request (keep-alive) or closes.
  virtual void respond(unsigned status, const std::string &content_type, std::string body) = 0;
  // A chunked response: the head, then chunks one at a time, then the end.
  virtual void begin_chunked(unsigned status, const std::string &content_type) = 0;
  virtual void send_chunk(std::shared_ptr<const std::vector<uint8_t>> data, std::function<void(bool ok)> done) = 0;
  virtual void end_chunked() = 0;
  // Ends a response cut short: the connection closes without the chunked body's end, so that the
  // client knows what it got is incomplete (call it with no chunk in flight).
  virtual void abort() = 0;
  // The client went away (or the server stops).
  virtual bool closed() const = 0;
};

using RouteHandler = std::function<void(const HttpRequest &, std::shared_ptr<HttpExchange>)>;

class HttpServer {
 public:
  // token: every request must carry it ("Authorization: Bearer TOKEN" or "?token=TOKEN"); empty: none needed.
  HttpServer(boost::asio::io_context &io, Endpoint at, std::string token);
  ~HttpServer();
  void route(const std::string &method, const std::string &path, RouteHandler handler);
  void route_prefix(const std::string &method, const std::string &prefix, RouteHandler handler);
  // Binds; throws Failure when it cannot.
  void start();
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Whether an address to bind is a loopback one (127.0.0.0/8, ::1, "localhost").
bool is_loopback(const std::string &host);

}  // namespace vxavi::serve
