// What an HTTP server answers, head and body as raw bytes, served on 127.0.0.1 by a server in
// this process (one connection per request, closed after the answer):
//   case 0: the engine's download of a document, whose answer may announce (Content-Length) or
//           send any length: an accepted body is never longer than the caller's limit (the
//           first input byte, in KiB);
//   case 1: the report server's answer to a form, judged as received: a success is an object
//           whose "error" is false, and no answer is held past the request's limit;
//   case 2: the same judgement over a status (two input bytes) and any body;
//   case 3: the updater's reading of a header line: a Content-Length value it takes is the
//           decimal number the line holds.
// Every other address (a redirect's) goes to a proxy that is not there, so nothing leaves this
// computer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fuzz_support.hpp"
#include "reports/src/api/report_server.hpp"
#include "self_update/src/update_http.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/remote.hpp"

using namespace tarvo;

namespace {

class LoopbackServer {
 public:
  LoopbackServer() {
    // Set before the HTTP library first reads them.
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    // Each failed attempt is a warning; thousands a second would bury the fuzzer's own lines.
    core::log::set_sinks({});
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fuzz::property_failed("the loopback server listens", __FILE__, __LINE__);
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  void answer_with(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    answer_.assign(bytes);
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // A client that stops sending is not waited for long.
      timeval limit{.tv_sec = 2, .tv_usec = 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      read_request(client);
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (std::size_t at = 0; at < answer.size();) {
        const ssize_t n = ::send(client, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      char rest[4096];
      while (::recv(client, rest, sizeof rest, 0) > 0) {
      }
      ::close(client);
    }
  }

  // The request's head and as much body as its Content-Length announces.
  static void read_request(int client) {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos && request.size() < (1u << 20)) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
      head_end = request.find("\r\n\r\n");
    }
    if (head_end == std::string::npos) return;
    std::string head = request.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at == std::string::npos) return;
    const std::size_t body = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    std::size_t have = request.size() - head_end - 4;
    while (have < body) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      have += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

LoopbackServer& server() {
  static LoopbackServer* const instance = new LoopbackServer();  // lives as long as its thread
  return *instance;
}

const std::shared_ptr<core::MirrorSource>& engine_client() {
  static const std::shared_ptr<core::MirrorSource> client = [] {
    core::MirrorOptions options;
    options.connect_timeout = std::chrono::seconds(2);
    options.stall_timeout = std::chrono::seconds(2);
    options.jitter = [] { return 0u; };
    auto made = core::build_http_client({server().url("/srv")}, nullptr, 1, options);
    if (!made) fuzz::property_failed("the engine's HTTP client starts", __FILE__, __LINE__);
    return *made;
  }();
  return client;
}

// `status` when the answer's status is known.
void check_judged(const launcher::ReportAnswer& answer, std::optional<long> status) {
  if (answer) {
    if (status) TARVO_FUZZ_CHECK(*status >= 200 && *status <= 299);
    const core::json::Value* error = answer->find("error");
    TARVO_FUZZ_CHECK(answer->is_object() && error != nullptr && error->as_bool() != nullptr && !*error->as_bool());
  } else if (status == 404) {
    TARVO_FUZZ_CHECK(answer.error().kind() == launcher::ReportServerError::Kind::UnknownReport);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 4);
  switch (which) {
    case 0: {
      if (rest.empty()) break;
      const std::uint64_t at_most = std::uint64_t{rest[0]} * 1024;
      server().answer_with(fuzz::as_text(rest.data() + 1, rest.size() - 1));
      const core::TransferControl control;
      auto body = engine_client()->fetch("games/mirandel/channels/live.json", false, control, {}, at_most);
      if (body) TARVO_FUZZ_CHECK(body->size() <= at_most);
      break;
    }
    case 1: {
      if (rest.empty()) break;
      const std::uint64_t limit = std::uint64_t{rest[0]} * 64;
      server().answer_with(fuzz::as_text(rest.data() + 1, rest.size() - 1));
      launcher::ReportRequest request{.time_limit = std::chrono::seconds(5),
                                      .url = server().url("/status"),
                                      .form = {.content_type = "multipart/form-data; boundary=b", .body = "--b--\r\n"},
                                      .answer_limit = limit};
      check_judged(launcher::send_report_request(request), std::nullopt);
      break;
    }
    case 2: {
      if (rest.size() < 2) break;
      const long status = (long{rest[0]} << 8 | rest[1]) % 1000;
      check_judged(launcher::judge_answer(status, std::string(fuzz::as_text(rest.data() + 2, rest.size() - 2))), status);
      break;
    }
    case 3: {
      const std::string_view line = fuzz::as_text(rest.data(), rest.size());
      if (auto length = launcher::content_length_header(line); length && *length) {
        const std::string digits = std::to_string(**length);
        // The value's digits stand in the line (leading zeros aside).
        TARVO_FUZZ_CHECK(line.find(digits) != std::string_view::npos);
      }
      break;
    }
  }
  return 0;
}
