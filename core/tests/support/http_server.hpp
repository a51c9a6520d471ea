#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 with a port the system picks.
//
// It serves a folder and/or files held in memory, logs every request (with its raw bytes and
// body, so a POSTed form can be checked byte for byte), and can be told per path how to answer
// or misbehave: a run of statuses (503 then 200), a body cut short, a reset connection, a
// silence before the head or inside the body, redirects, slow sending, a hang-up without any
// answer. It may also start refusing connections and begin listening only when told. Everything is bounded:
// each silence is capped at 10 s and the destructor ends every connection and joins its
// threads, so a test cannot hang on it.
//
//   tarvo::test::HttpServer server(folder);                   // or HttpServer{} + put()
//   server.put("/a/b.bin", "bytes");                           // in memory; wins over the folder
//   server.script("/a/b.bin", {Reply::status(503)});           // next request 503, then normal
//   server.always("/gone", Reply::status(404));                // every request
//   server.url()                                               // "http://127.0.0.1:<port>"
//   server.always("/x", Reply::endless())                      // a body that never ends
//   server.requests("/a/b.bin")                                // what arrived, in order
//   server.script("/upload", {Reply::hang_up(), Reply::status(200, R"({"error":false})")});
//   HttpServer later(HttpServer::Listen::Later);  later.listen(); // refused until listen()
//   HttpServer secure(TlsIdentity{cert, key});                  // TLS; url() is "https://..."
//
// Paths are matched after percent-decoding and without the query ("?t=..."). The normal answer
// is 200 with the file and its Content-Length, or 404. Connections are kept alive between
// requests unless a reply ends them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::test {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;  // the request body (by Content-Length), as sent
  std::string raw;   // every byte of the request: head, blank line and body

  // The first value of a header, its name compared ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

// How to answer one request. Build with a factory, then adjust with the chainable setters.
struct Reply {
  enum class Kind { Serve, Status, Redirect, ShortBody, Reset, HangUp, Endless };
  Kind kind = Kind::Serve;
  int code = 200;
  std::string body;      // Status: the body sent with the status
  std::string location;  // Redirect: the Location header (a path or a whole URL)
  std::size_t cut_at = 0;  // ShortBody / Reset: body bytes sent before the connection ends
  std::chrono::milliseconds stall_before_head{0};
  std::size_t stall_at = 0;  // body bytes sent before `stall_in_body`
  std::chrono::milliseconds stall_in_body{0};
  std::uint64_t bytes_per_second = 0;  // 0: as fast as the socket takes it
  bool send_length = true;             // false: no Content-Length, the body ends with the connection
  std::optional<std::uint64_t> declared_length;  // Endless: the Content-Length announced
  std::vector<std::pair<std::string, std::string>> extra_headers;

  // The path's file: 200 with its bytes, or 404.
  static Reply serve();
  // `code` with `body` (Content-Length set).
  static Reply status(int code, std::string body = {});
  // `code` (302 by default) with Location: `location` and an empty body.
  static Reply redirect(std::string location, int code = 302);
  // The file's head with its full Content-Length, `sent` body bytes, then a clean close.
  static Reply short_body(std::size_t sent);
  // The file's head, `sent` body bytes, then a TCP reset.
  static Reply reset_after(std::size_t sent);
  // Reads the request, then closes the connection without sending a byte (after any stall).
  static Reply hang_up();
  // 200 without a length and a body of zeros that goes on until the client hangs up or the
  // server stops. With `declared`, the head announces that length instead (the body still
  // does not end).
  static Reply endless(std::optional<std::uint64_t> declared = std::nullopt);

  Reply& stall_before(std::chrono::milliseconds d);
  Reply& stall_after(std::size_t bytes, std::chrono::milliseconds d);
  Reply& throttle(std::uint64_t bytes_per_second);
  Reply& without_length();
  Reply& with_header(std::string name, std::string value);
};

// The PEM files a TLS server presents: its certificate (chain) and private key.
struct TlsIdentity {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

class HttpServer {
 public:
  // Listen::Later binds the port at once but refuses connections until listen() is called.
  enum class Listen { Now, Later };

  // Serves only what `put` adds.
  HttpServer();
  explicit HttpServer(Listen when);
  // Serves the files under `folder` (paths with "." or ".." components are 404).
  explicit HttpServer(std::filesystem::path folder);
  // Serves only what `put` adds, over TLS (OpenSSL) with `identity`; everything else behaves
  // as in the plain mode. A client that refuses the certificate ends its connection before any
  // request is logged.
  explicit HttpServer(const TlsIdentity& identity);
  // Ends every connection and stall, joins every thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts accepting connections of a server made with Listen::Later; once only.
  void listen();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://" in TLS mode), no trailing slash.
  std::string url() const;

  // A file held in memory at `path` ("/a/b"); replaces an earlier one.
  void put(std::string path, std::string body);
  void put(std::string path, const std::vector<std::uint8_t>& body);
  // The next requests of `path` take these replies in order; afterwards the normal answer.
  void script(std::string path, std::vector<Reply> replies);
  // Every request of `path` gets `reply` (after any scripted replies are used up).
  void always(std::string path, Reply reply);

  // Every request so far, in arrival order; or only those of one (decoded) path.
  std::vector<HttpRequest> requests() const;
  std::vector<HttpRequest> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const { return requests(path).size(); }
  // Requests of `path` whose answer's head has been sent so far (whether or not the client was
  // still there): one still stalling before its head, or one that ended without any, counts not.
  std::size_t answered(std::string_view path) const;
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  struct Body;
  struct Connection;
  struct Tls;
  class Stream;

  void start(Listen when = Listen::Now);
  void accept_loop();
  void serve_connection(int fd);
  Reply next_reply(const std::string& path);
  std::shared_ptr<const Body> find_body(const std::string& path) const;
  bool send_all(Stream& stream, const char* data, std::size_t size, std::uint64_t bytes_per_second);
  // Waits up to `d` (capped); false once the server is stopping.
  bool pause(std::chrono::milliseconds d);

  std::optional<std::filesystem::path> folder_;
  std::unique_ptr<Tls> tls_;  // none: plain HTTP
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};  // written once to wake the acceptor at shutdown
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<const Body>> files_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, Reply> always_;
  std::vector<HttpRequest> log_;
  std::map<std::string, std::size_t, std::less<>> answered_;
  std::size_t accepted_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace tarvo::test
