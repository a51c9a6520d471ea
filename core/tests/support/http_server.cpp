#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarvo::test {

namespace {

// Upper bound on any single pause, so a scripted stall can never hold a connection thread longer
// than 10 s.
constexpr std::chrono::milliseconds kLongestStall{10'000};
// A request head that grows past 64 KiB without ending makes the server drop the connection.
constexpr std::size_t kLongestHead = 64 * 1024;

// ASCII case-insensitive; used for header names and for values such as "close" and "100-continue".
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes. An escape with non-hex digits, or one cut off at the end of the string, is
// kept as literal text: "/a%20b" becomes "/a b", while "/a%zz" stays as it is. '+' is not turned
// into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Codes not listed here get the generic phrase "Status".
std::string_view reason_of(int code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A socket BIO of our own: OpenSSL's writes a closed connection with write(), which would
// raise SIGPIPE in the test process; send() with MSG_NOSIGNAL does not.
BIO_METHOD* socket_method() {
  // Built once on first use and shared by every TLS stream. The socket's fd is kept as the BIO's
  // data pointer.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvo test socket");
    BIO_meth_set_write(m, [](BIO* bio, const char* data, int size) -> int {
      // Clearing the retry flags makes OpenSSL treat a failed send as final instead of waiting to
      // retry it.
      BIO_clear_retry_flags(bio);
      const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
      ssize_t n;
      do {
        n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
      return n < 0 ? -1 : static_cast<int>(n);
    });
    // recv's 0 at the peer's end of stream is passed through unchanged, and OpenSSL reports it as
    // a closed connection.
    BIO_meth_set_read(m, [](BIO* bio, char* data, int size) -> int {
      BIO_clear_retry_flags(bio);
      const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
      ssize_t n;
      do {
        n = ::recv(fd, data, static_cast<std::size_t>(size), 0);
      } while (n < 0 && errno == EINTR);
      return n < 0 ? -1 : static_cast<int>(n);
    });
    // Flush succeeds because writes go straight to the socket. Every other control command answers
    // 0.
    BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    // Marks the BIO as initialised so OpenSSL will use it. Stream sets the fd afterwards.
    BIO_meth_set_create(m, [](BIO* bio) -> int {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

}  // namespace

struct HttpServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

// One connection's bytes: the socket itself, or TLS over it.
class HttpServer::Stream {
 public:
  // With no context the stream is a plain socket. Otherwise one BIO serves as both the read and
  // write side, and the accept state makes SSL_accept run the server half of the handshake.
  Stream(int fd, SSL_CTX* context) : fd_(fd) {
    if (context == nullptr) return;
    ssl_ = SSL_new(context);
    BIO* bio = ssl_ != nullptr ? BIO_new(socket_method()) : nullptr;
    // If SSL_new or BIO_new failed, ssl_ may exist with no BIO attached; ready() detects this
    // through the missing rbio.
    if (bio == nullptr) return;
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
  }
  ~Stream() {
    SSL_free(ssl_);
    // Clears this thread's OpenSSL error queue, so one connection's failures are not reported by a
    // later call.
    ERR_clear_error();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // False when the TLS handshake failed (the client refused our certificate, say).
  bool ready() {
    if (ssl_ == nullptr) return true;
    // The handshake runs here and blocks until it completes or fails.
    return SSL_get_rbio(ssl_) != nullptr && SSL_accept(ssl_) == 1;
  }
  // Bytes received; 0 at the end, negative on an error.
  ssize_t receive(char* data, std::size_t size) {
    // SSL_read takes an int, so the request is capped at 1 GiB.
    if (ssl_ != nullptr) return SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    ssize_t n;
    do {
      n = ::recv(fd_, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  // Bytes sent (all of them for TLS); negative on an error.
  ssize_t send(const char* data, std::size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      // Zero and negative results are both reported as -1, so send_all treats any TLS write
      // failure as the end.
      return n > 0 ? n : -1;
    }
    ssize_t n;
    do {
      n = ::send(fd_, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  // Ends the sending side: TLS close_notify first, so the client sees a clean end of the body.
  void end_sending() {
    // close_notify goes out first, then a FIN. The read side stays open so serve_connection can
    // still drain the client.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// Returns the first matching header in arrival order; later headers with the same name are
// ignored.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// The default reply: serve the stored body or file, or 404.
Reply Reply::serve() { return Reply{}; }

Reply Reply::status(int code, std::string body) {
  Reply r;
  r.kind = Kind::Status;
  r.code = code;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(std::string location, int code) {
  Reply r;
  r.kind = Kind::Redirect;
  r.code = code;
  r.location = std::move(location);
  return r;
}

// cut_at limits how many body bytes are sent, and then the connection is closed cleanly with FIN.
Reply Reply::short_body(std::size_t sent) {
  Reply r;
  r.kind = Kind::ShortBody;
  r.cut_at = sent;
  return r;
}

// Like short_body, except that the connection ends with a TCP reset rather than a FIN.
Reply Reply::reset_after(std::size_t sent) {
  Reply r;
  r.kind = Kind::Reset;
  r.cut_at = sent;
  return r;
}

Reply Reply::hang_up() {
  Reply r;
  r.kind = Kind::HangUp;
  return r;
}

// Streams zeros until the client or the server stops. With a value, that Content-Length is
// announced; without one, no length is sent and the header says Connection: close.
Reply Reply::endless(std::optional<std::uint64_t> declared) {
  Reply r;
  r.kind = Kind::Endless;
  r.send_length = declared.has_value();
  r.declared_length = declared;
  return r;
}

// The modifiers return *this so they can be chained onto a factory call.
Reply& Reply::stall_before(std::chrono::milliseconds d) {
  stall_before_head = d;
  return *this;
}

// Takes effect only when `bytes` is below the number of body bytes that will actually be sent.
Reply& Reply::stall_after(std::size_t bytes, std::chrono::milliseconds d) {
  stall_at = bytes;
  stall_in_body = d;
  return *this;
}

// A rate of 0 means no throttling, as send_all treats it.
Reply& Reply::throttle(std::uint64_t rate) {
  bytes_per_second = rate;
  return *this;
}

// Without a length, the headers say Connection: close and the body ends when the connection is
// closed. A declared_length still takes precedence.
Reply& Reply::without_length() {
  send_length = false;
  return *this;
}

Reply& Reply::with_header(std::string name, std::string value) {
  extra_headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// File bytes: held in memory, or a read-only mapping of a file under the folder.
struct HttpServer::Body {
  std::string owned;
  void* mapping = nullptr;
  std::size_t mapped = 0;
  const char* data = nullptr;
  std::size_t size = 0;

  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() {
    if (mapping != nullptr) ::munmap(mapping, mapped);
  }
};

// Shared between the acceptor and the connection thread. fd becomes -1, and done becomes true,
// once the thread has closed its socket.
struct HttpServer::Connection {
  int fd = -1;
  std::atomic<bool> done{false};
  std::thread thread;
};

HttpServer::HttpServer() { start(); }

HttpServer::HttpServer(Listen when) { start(when); }

HttpServer::HttpServer(std::filesystem::path folder) : folder_(std::move(folder)) { start(); }

// The certificate chain and PEM key are loaded before any socket exists, so a bad identity throws
// without leaving anything open.
HttpServer::HttpServer(const TlsIdentity& identity) : tls_(std::make_unique<Tls>()) {
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (tls_->context == nullptr ||
      SSL_CTX_use_certificate_chain_file(tls_->context, identity.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->context, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    throw std::runtime_error("test server: cannot load the TLS certificate or key");
  }
  start();
}

// Port 0 lets the kernel choose a port, and getsockname reads back the one it picked. Unless
// `when` is Listen::Now, the socket is only bound, and listen() must be called later.
void HttpServer::start(Listen when) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("test server: socket failed");
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // A bound socket that does not listen refuses connections, and keeps the port ours meanwhile.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (when == Listen::Now && ::listen(listen_fd_, 64) != 0)) {
    ::close(listen_fd_);
    throw std::runtime_error("test server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The wake pipe lets the destructor interrupt the acceptor's poll immediately instead of waiting
  // out its 1 s timeout.
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("test server: pipe failed");
  }
  if (when == Listen::Now) acceptor_ = std::thread([this] { accept_loop(); });
}

// A second call does nothing once the acceptor thread is running.
void HttpServer::listen() {
  if (acceptor_.joinable()) return;
  if (::listen(listen_fd_, 64) != 0) throw std::runtime_error("test server: listen failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters. Setting stopping_ and shutting down every open socket under the lock unblocks
// receive and send. notify_all ends pauses and throttle waits. The wake byte ends the acceptor's
// poll. The acceptor is joined before connections_ is walked, because after that nothing else
// changes the list.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& c : connections_) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  stop_signal_.notify_all();
  const char wake = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fds_[1], &wake, 1);
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& c : connections_) {
    if (c->thread.joinable()) c->thread.join();
  }
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

std::string HttpServer::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Replaces any earlier body for the path. A shared_ptr keeps the old bytes alive for a connection
// that is still sending them.
void HttpServer::put(std::string path, std::string body) {
  auto b = std::make_shared<Body>();
  b->owned = std::move(body);
  b->data = b->owned.data();
  b->size = b->owned.size();
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = std::move(b);
}

void HttpServer::put(std::string path, const std::vector<std::uint8_t>& body) {
  put(std::move(path), std::string(body.begin(), body.end()));
}

// Appends to the path's queue. Each later request for that path uses up one reply, in order.
void HttpServer::script(std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[std::move(path)];
  for (auto& r : replies) queue.push_back(std::move(r));
}

// Used once the path's script queue is empty, and replaces any earlier always-reply.
void HttpServer::always(std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  always_[std::move(path)] = std::move(reply);
}

// Requests are logged before the reply is chosen, so hung-up and stalled requests appear here too.
std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<HttpRequest> HttpServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<HttpRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Counts replies whose status line and headers were fully sent, HEAD requests included.
std::size_t HttpServer::answered(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = answered_.find(path);
  return it == answered_.end() ? 0 : it->second;
}

// The number of connections accepted, whether or not a request arrived on them.
std::size_t HttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    // The 1 s timeout means stopping_ is checked at least once a second, even if no wake byte
    // arrives.
    const int ready = ::poll(p, 2, 1000);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (ready <= 0 || (p[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    // The destructor may already have shut down every listed socket. A connection accepted now
    // would never be shut down, so it is closed here instead.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    // Finished connections are joined here so a long test does not pile up threads.
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
      if (!c->done.load()) return false;
      c->thread.join();
      return true;
    });
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    // The thread closes its fd and sets it to -1 under the lock, so the destructor never calls
    // shutdown on a descriptor number that is closed or reused.
    c->thread = std::thread([this, raw] {
      serve_connection(raw->fd);
      std::lock_guard done_lock(mutex_);
      ::close(raw->fd);
      raw->fd = -1;
      raw->done.store(true);
    });
    connections_.push_back(std::move(c));
  }
}

bool HttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // Waits for min(d, 10 s) and wakes early when the server stops. A false return tells the caller
  // to drop the connection.
  stop_signal_.wait_for(lock, std::min(d, kLongestStall), [this] { return stopping_; });
  return !stopping_;
}

bool HttpServer::send_all(Stream& stream, const char* data, std::size_t size, std::uint64_t bytes_per_second) {
  const auto started = std::chrono::steady_clock::now();
  // A throttled send goes out in slices of a twentieth of the rate, about 20 sends per second,
  // with a minimum of 1 byte. Unthrottled, it is one slice for the whole buffer, repeated after
  // partial sends.
  const std::size_t slice = bytes_per_second == 0 ? size : std::max<std::size_t>(bytes_per_second / 20, 1);
  std::size_t sent = 0;
  while (sent < size) {
    const std::size_t want = std::min(slice, size - sent);
    const ssize_t n = stream.send(data + sent, want);
    if (n < 0) return false;
    sent += static_cast<std::size_t>(n);
    if (bytes_per_second != 0 && sent < size) {
      // Paces against the start time rather than the previous slice. At 1000 B/s the slice is 50
      // bytes, so after 500 bytes the next send waits until 0.5 s after the start.
      const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(sent) /
                                                                   static_cast<double>(bytes_per_second)));
      std::unique_lock lock(mutex_);
      if (stop_signal_.wait_until(lock, due, [this] { return stopping_; })) return false;
    }
  }
  return true;
}

Reply HttpServer::next_reply(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A scripted reply is used up when taken. An always-reply is copied, so it applies to every
  // later request.
  if (auto it = scripts_.find(path); it != scripts_.end() && !it->second.empty()) {
    Reply r = std::move(it->second.front());
    it->second.pop_front();
    return r;
  }
  if (auto it = always_.find(path); it != always_.end()) return it->second;
  return Reply::serve();
}

std::shared_ptr<const HttpServer::Body> HttpServer::find_body(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(path); it != files_.end()) return it->second;
  }
  // Only paths starting with '/' are looked up in the folder, and only when the server was given
  // one.
  if (!folder_ || path.empty() || path.front() != '/') return nullptr;
  std::filesystem::path file = *folder_;
  std::size_t start = 1;
  // Splits on '/' and rejects any ".", ".." or NUL piece. Empty pieces are skipped, so "/a//b/"
  // resolves to folder/a/b and the result stays under the folder.
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string piece = path.substr(start, slash - start);
    if (piece == "." || piece == ".." || piece.find('\0') != std::string::npos) return nullptr;
    if (!piece.empty()) file /= piece;
    start = slash + 1;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only regular files are served; folders and other file types answer 404.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto b = std::make_shared<Body>();
  b->size = static_cast<std::size_t>(st.st_size);
  if (b->size > 0) {
    // The mapping stays valid after the fd is closed, and Body unmaps it when the last reference
    // goes away.
    void* m = ::mmap(nullptr, b->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    b->mapping = m;
    b->mapped = b->size;
    b->data = static_cast<const char*>(m);
  }
  ::close(fd);
  return b;
}

// Serves requests one after another on the same connection. pending holds bytes received beyond
// the current request, so pipelined requests are kept for the next pass.
void HttpServer::serve_connection(int fd) {
  Stream stream(fd, tls_ ? tls_->context : nullptr);
  if (!stream.ready()) return;
  std::string pending;
  char buffer[16 * 1024];
  for (;;) {
    // Read one request head.
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kLongestHead) return;
      // Not HTTP at all (a TLS hello, say): hang up at once, as a plain server would.
      if (!pending.empty() && !std::isupper(static_cast<unsigned char>(pending.front()))) return;
      const ssize_t n = stream.receive(buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = pending.substr(0, head_end);
    // raw keeps the exact head, including its blank line, and the body is appended to it later.
    std::string raw = pending.substr(0, head_end + 4);
    pending.erase(0, head_end + 4);

    HttpRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.rfind(' ');
    // The request line needs two different spaces. The method runs up to the first one and the
    // target up to the last one.
    if (sp1 == std::string::npos || sp2 == sp1) return;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // path is the decoded target with the query string removed; target stays exactly as it was
    // sent.
    request.path = percent_decode(request.target.substr(0, request.target.find('?')));
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      // Lines with no colon are ignored. Leading spaces and tabs are stripped from a value, but
      // trailing ones are kept.
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      request.headers.emplace_back(line.substr(0, colon), std::move(value));
    }
    // The 100 Continue response goes out before the body is read, since a client that sent this
    // header waits for it.
    if (same_ignoring_case(request.header("Expect").value_or(""), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!send_all(stream, kContinue.data(), kContinue.size(), 0)) return;
    }
    // The request body, kept for the test.
    if (auto length = request.header("Content-Length")) {
      // A malformed length parses as 0, so no body is read. Only Content-Length bodies are read;
      // chunked ones are not.
      std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
      while (pending.size() < want) {
        const ssize_t n = stream.receive(buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      request.body = pending.substr(0, want);
      raw += request.body;
      pending.erase(0, want);
    }
    request.raw = std::move(raw);
    const bool client_closes = same_ignoring_case(request.header("Connection").value_or(""), "close");
    const bool head_only = request.method == "HEAD";
    const std::string path = request.path;
    {
      std::lock_guard lock(mutex_);
      // Logged before the reply is chosen, so tests see the request even when the reply hangs up.
      log_.push_back(std::move(request));
    }

    Reply reply = next_reply(path);
    // The pause before the head applies to every reply kind, HangUp included.
    if (reply.stall_before_head.count() > 0 && !pause(reply.stall_before_head)) return;
    if (reply.kind == Reply::Kind::HangUp) return;

    std::shared_ptr<const Body> file;
    std::string_view body;
    int code = reply.code;
    if (reply.kind == Reply::Kind::Status) {
      body = reply.body;
    } else if (reply.kind == Reply::Kind::Redirect) {
      // A redirect uses reply.code and has an empty body.
      reply.extra_headers.emplace_back("Location", reply.location);
    } else if (reply.kind == Reply::Kind::Endless) {
      code = 200;
    } else {
      file = find_body(path);
      if (file) {
        code = 200;
        body = std::string_view(file->data, file->size);
      } else {
        // A missing body becomes a Status reply, so no cut, stall or endless behaviour applies to
        // the 404.
        code = 404;
        reply.kind = Reply::Kind::Status;
        body = "not found\n";
      }
    }

    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason_of(code)) + "\r\n";
    // Precedence: a declared length wins, then the real body size, and otherwise no length at all.
    // body.size() counts the whole body even when a cut later sends fewer bytes.
    if (reply.declared_length) {
      out += "Content-Length: " + std::to_string(*reply.declared_length) + "\r\n";
    } else if (reply.send_length) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    } else {
      out += "Connection: close\r\n";
    }
    out += "Content-Type: application/octet-stream\r\n";
    // Extra headers come after the built-in ones, so a duplicate name adds a second header rather
    // than replacing the first.
    for (const auto& [name, value] : reply.extra_headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!send_all(stream, out.data(), out.size(), 0)) return;
    {
      std::lock_guard lock(mutex_);
      ++answered_[path];
    }
    // A HEAD reply announces the body's length but sends no body.
    if (head_only) body = {};

    if (reply.kind == Reply::Kind::Endless) {
      // Until the client hangs up (send fails) or the server stops (its connections are shut).
      const std::string zeros(65536, '\0');
      while (!head_only && send_all(stream, zeros.data(), zeros.size(), reply.bytes_per_second)) {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      return;
    }
    std::size_t limit = body.size();
    const bool cut = reply.kind == Reply::Kind::ShortBody || reply.kind == Reply::Kind::Reset;
    // Example: a 10 000-byte body with cut_at 4 000 sends only the first 4 000 bytes.
    if (cut) limit = std::min(limit, reply.cut_at);
    std::size_t sent = 0;
    // A stall splits the send in two: the first stall_at bytes, then the pause, then the rest up
    // to the limit.
    if (reply.stall_in_body.count() > 0 && reply.stall_at < limit) {
      if (!send_all(stream, body.data(), reply.stall_at, reply.bytes_per_second)) return;
      if (!pause(reply.stall_in_body)) return;
      sent = reply.stall_at;
    }
    if (!send_all(stream, body.data() + sent, limit - sent, reply.bytes_per_second)) return;

    if (reply.kind == Reply::Kind::Reset) {
      // A zero linger time turns the close into a reset.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      return;
    }
    // Cut or length-less bodies, and clients that asked to close, end the connection. Anything
    // else loops round for the next request.
    if (cut || !reply.send_length || client_closes) {
      // End with a clean FIN: wait (bounded) for the client to close its side, so unread
      // request bytes do not turn our close into a reset.
      stream.end_sending();
      // Waits at most 20 polls of 100 ms, about 2 s. It drains anything the client still sends and
      // stops at end of stream, on an error, or when the server stops.
      for (int i = 0; i < 20; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && stream.receive(buffer, sizeof buffer) <= 0) break;
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      return;
    }
  }
}

}  // namespace tarvo::test
