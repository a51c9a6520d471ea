// How the report web API's answers are judged, and when a request is tried again, against a
// real HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/api/report_server.hpp"
#include "http_server.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::launcher {
namespace {

using core::log::Capture;
using core::log::Level;
using test::HttpServer;
using test::Reply;
using namespace std::chrono_literals;

constexpr std::string_view kRetryLine = "report server unreachable (";

ReportRequest request_to(std::string url, std::chrono::milliseconds limit = 5000ms) {
  MultipartForm form = new_multipart_form(core::random_hex);
  multipart_text_part(form, "reportId", "R-12ab34");
  multipart_text_part(form, "key", "0123456789abcdef0123456789abcdef");
  return ReportRequest{limit, std::move(url), multipart_end(std::move(form))};
}

std::vector<std::string> retry_lines(const Capture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with(kRetryLine)) {
      EXPECT_EQ(line.target, "tarvo_launcher::report");
      EXPECT_EQ(line.level, Level::Info);
      out.push_back(line.message);
    }
  }
  return out;
}

TEST(ReportServer, AnswersJudgedAndOnlyUnreachableTriedAgain) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::optional<std::string> error;  // display text; none for a success
    std::size_t requests;
    std::chrono::milliseconds limit = 5000ms;
  };
  const std::string ok = R"({"error":false,"reportId":"R-1"})";
  const auto padded = [&](std::uint64_t size) { return ok + std::string(size - ok.size(), ' '); };
  const std::string too_large = "The report server's answer is larger than 1048576 bytes";
  const std::vector<Case> cases = {
      {"200 with error false", {Reply::status(200, ok)}, std::nullopt, 1},
      {"201 with error false", {Reply::status(201, ok)}, std::nullopt, 1},
      {"200 without error", {Reply::status(200, R"({"reportId":"R-1"})")}, "The report server answered 200", 1},
      {"200 with a text error", {Reply::status(200, R"({"error":"false"})")}, "The report server answered 200", 1},
      {"200 with an empty body", {Reply::status(200, "")}, "The report server answered 200", 1},
      {"200 with a page", {Reply::status(200, "<html>ok</html>")}, "The report server answered 200", 1},
      {"200 with an array", {Reply::status(200, "[false]")}, "The report server answered 200", 1},
      {"404 with error false", {Reply::status(404, ok)}, "The report server doesn't know this report", 1},
      {"409 with error false", {Reply::status(409, ok)}, "The report server answered 409", 1},
      {"500 with a message",
       {Reply::status(500, R"({"error":true,"message":"disk full"})")},
       "The report server answered 500: disk full",
       1},
      {"500 with an empty message", {Reply::status(500, R"({"error":true,"message":""})")},
       "The report server answered 500", 1},
      {"500 with a number message", {Reply::status(500, R"({"error":true,"message":5})")},
       "The report server answered 500", 1},
      {"302 not followed", {Reply::redirect("/elsewhere")}, "The report server answered 302", 1},
      // The answer's body is bounded, received or announced, whatever the status; an answer
      // that passes it is not asked for again.
      {"an answer at the limit", {Reply::status(200, padded(kReportAnswerLimit))}, std::nullopt, 1},
      {"one byte over the limit", {Reply::status(200, padded(kReportAnswerLimit + 1))}, too_large, 1},
      {"an endless answer", {Reply::endless()}, too_large, 1},
      {"an endless answer announced too long", {Reply::endless(kReportAnswerLimit + 1)}, too_large, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    server.script("/upload", c.replies);
    server.always("/elsewhere", Reply::status(200, ok));
    Capture capture;
    const ReportAnswer answer = send_report_form(request_to(server.url() + "/upload", c.limit));
    if (c.error) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().display(), *c.error);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().display();
      EXPECT_EQ(core::json::to_compact(*answer), ok);
    }
    EXPECT_EQ(server.count("/upload"), c.requests);
    EXPECT_EQ(server.count("/elsewhere"), 0u);
    EXPECT_EQ(retry_lines(capture).size(), c.requests - 1);
  }
}

// A request the server read whole and did not answer (it hung up, or stayed silent past the time
// limit) is never sent again: the server may have taken it. The text says it got no answer.
TEST(ReportServer, ARequestDeliveredWholeIsNotSentAgain) {
  const std::string ok = R"({"error":false})";
  struct Case {
    const char* what;
    Reply first;
    std::chrono::milliseconds limit;
    bool timed_out;
  };
  for (const Case& c : {Case{"a hang-up", Reply::hang_up(), 5000ms, false},
                        Case{"silence past the time limit", Reply::status(200, ok).stall_before(8000ms), 1000ms, true}}) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    server.script("/upload", {c.first, Reply::status(200, ok)});
    Capture capture;
    const ReportAnswer answer = send_report_form(request_to(server.url() + "/upload", c.limit));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), ReportServerError::Kind::NoAnswer);
    EXPECT_TRUE(answer.error().delivered());
    EXPECT_EQ(answer.error().timed_out(), c.timed_out);
    EXPECT_TRUE(answer.error().display().starts_with("The report server did not answer (")) << answer.error().display();
    EXPECT_EQ(server.count("/upload"), 1u);
    EXPECT_TRUE(retry_lines(capture).empty());
  }
}

// A loopback listener that takes one connection and reads nothing from it, with a small receive
// buffer: a request larger than the buffers hold stays part way through its body.
class DeafListener {
 public:
  DeafListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(address.sin_port);
  }
  ~DeafListener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  DeafListener(const DeafListener&) = delete;
  DeafListener& operator=(const DeafListener&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Takes the connection once it comes, within `limit`; false when none came.
  bool accept_within(std::chrono::milliseconds limit) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

// A raised cancel stops a request that waits for its answer, one still sending its body, and one
// not begun, which makes no request. Only the first had gone out whole: the server may hold it,
// and the error says so.
TEST(ReportServer, ACancelStopsTheRequestAndTellsWhetherItHadGoneOutWhole) {
  HttpServer server;
  server.always("/upload", Reply::status(200, R"({"error":false})").stall_before(8000ms));
  ReportRequest request = request_to(server.url() + "/upload", 60000ms);
  request.cancel = std::make_shared<core::TransferControl>();
  std::thread canceller([&] {
    while (server.count("/upload") == 0) std::this_thread::sleep_for(10ms);
    request.cancel->cancel();
  });
  const ReportAnswer answer = send_report_form(request);
  canceller.join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), ReportServerError::Kind::Cancelled);
  EXPECT_TRUE(answer.error().delivered());
  EXPECT_EQ(answer.error().display(),
            "The request to the report server was cancelled after it was sent whole, before any answer");
  EXPECT_EQ(server.count("/upload"), 1u);
  const ReportAnswer unsent = send_report_form(request);
  ASSERT_FALSE(unsent.has_value());
  EXPECT_EQ(unsent.error().kind(), ReportServerError::Kind::Cancelled);
  EXPECT_FALSE(unsent.error().delivered());
  EXPECT_EQ(server.count("/upload"), 1u);

  // 16 MiB to a server that reads none of it.
  DeafListener deaf;
  MultipartForm form = new_multipart_form(core::random_hex);
  multipart_text_part(form, "reportId", "R-12ab34");
  multipart_file_part(form, "R-12ab34.zip", std::string(16u << 20, 'z'));
  ReportRequest large{60000ms, deaf.url() + "/upload", multipart_end(std::move(form))};
  large.cancel = std::make_shared<core::TransferControl>();
  std::thread deaf_canceller([&] {
    EXPECT_TRUE(deaf.accept_within(60000ms)) << "the request never connected";
    large.cancel->cancel();
  });
  const ReportAnswer stopped = send_report_form(large);
  deaf_canceller.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), ReportServerError::Kind::Cancelled);
  EXPECT_FALSE(stopped.error().delivered());
  EXPECT_EQ(stopped.error().display(), "The request to the report server was cancelled");
}

TEST(ReportServer, TheRequestIsOnePostOfTheFormWithOnlyOurContentType) {
  HttpServer server;
  server.always("/upload", Reply::status(200, R"({"error":false})"));
  const ReportRequest request = request_to(server.url() + "/upload");
  ASSERT_TRUE(send_report_request(request).has_value());
  const auto seen = server.requests("/upload");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, request.form.body);
  EXPECT_TRUE(seen[0].raw.ends_with("\r\n\r\n" + request.form.body));
  EXPECT_EQ(seen[0].header("Content-Type"), request.form.content_type);
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(request.form.body.size()));
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
}

TEST(ReportServer, ARefusedConnectionThenSuccessLogsOneLine) {
  HttpServer server(HttpServer::Listen::Later);
  server.always("/upload", Reply::status(200, R"({"error":false})"));
  Capture capture;
  // The server starts listening as the retry is announced, so the second attempt finds it.
  core::log::add_sink([&server](std::string_view, Level, std::string_view message) {
    if (message.starts_with(kRetryLine)) server.listen();
  });
  const ReportAnswer answer = send_report_form(request_to(server.url() + "/upload"));
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(server.count("/upload"), 1u);
  const auto lines = retry_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("), trying once more")) << lines[0];
}

TEST(ReportServer, TwoRefusedConnectionsGiveTheClientsText) {
  HttpServer server(HttpServer::Listen::Later);
  Capture capture;
  const ReportAnswer answer = send_report_form(request_to(server.url() + "/upload"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), ReportServerError::Kind::Unreachable);
  const std::string text = answer.error().display();
  EXPECT_TRUE(text.starts_with("Couldn't reach the report server (")) << text;
  EXPECT_NE(text.find("port " + std::to_string(server.port())), std::string::npos) << text;
  const auto lines = retry_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  // The line holds the first attempt's text, which may differ from the second's in its timing.
  EXPECT_TRUE(lines[0].starts_with("report server unreachable (")) << lines[0];
  EXPECT_NE(lines[0].find("port " + std::to_string(server.port())), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("), trying once more")) << lines[0];
}

TEST(ReportServer, OnlyHttpsOrHttpToThisComputer) {
  HttpServer server;
  server.always("/upload", Reply::status(200, R"({"error":false})"));
  const std::string port = std::to_string(server.port());
  for (const std::string& url : std::vector<std::string>{"http://example.com/upload", "http://127.0.0.2:" + port + "/upload",
                                "http://10.0.0.1/upload", "ftp://127.0.0.1:" + port + "/upload",
                                "file:///etc/passwd", "HTTP://127.0.0.1.example.com/upload"}) {
    SCOPED_TRACE(url);
    Capture capture;
    const ReportAnswer answer = send_report_form(request_to(url));
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().address_refused());
    EXPECT_EQ(answer.error().display(), "Couldn't reach the report server (the report server's address " + url +
                                            " is refused: reports go only over https, or over http to this computer "
                                            "(localhost, 127.0.0.1 or ::1))");
    EXPECT_TRUE(capture.lines().empty());
  }
  EXPECT_EQ(server.connections(), 0u);
  for (const std::string& url : std::vector<std::string>{"http://localhost:" + port + "/upload", "HTTP://LocalHost:" + port + "/upload"}) {
    EXPECT_TRUE(send_report_form(request_to(url)).has_value()) << url;
  }
  // An address that cannot be read is the client's failure, tried once more like any other.
  Capture capture;
  const ReportAnswer empty = send_report_form(request_to(""));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ReportServerError::Kind::Unreachable);
  EXPECT_EQ(retry_lines(capture).size(), 1u);
}

TEST(ReportServer, TheKeyAndUserInfoStayOutOfTextsAndLogLines) {
  HttpServer refusing(HttpServer::Listen::Later);
  Capture capture;
  const ReportApi api{"", "http://someone:s3cret@127.0.0.1:" + std::to_string(refusing.port()) + "/status", ""};
  const ReportAnswer answer = post_ticket_form(api, "R-12ab34", "0123456789abcdef0123456789abcdef", core::random_hex);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().display().find("s3cret"), std::string::npos) << answer.error().display();
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("0123456789abcdef0123456789abcdef"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("s3cret"), std::string::npos) << line.message;
  }
}

TEST(ReportServer, TheStatusRequestSendsNumberAndKey) {
  HttpServer server;
  server.always("/status", Reply::status(200, R"({"error":false,"status":"open"})"));
  const ReportApi api{server.url() + "/upload", server.url() + "/status", server.url() + "/answer"};
  const auto fixed = [](std::size_t) -> core::Result<std::string> { return std::string("00112233445566778899aabb"); };
  const ReportAnswer answer = post_ticket_form(api, "R-12ab34", "k3y", fixed);
  ASSERT_TRUE(answer.has_value());
  ASSERT_NE(answer->find("status"), nullptr);
  const auto seen = server.requests("/status");
  ASSERT_EQ(seen.size(), 1u);
  const std::string b = "----TarvoLauncher00112233445566778899aabb";
  EXPECT_EQ(seen[0].body, "--" + b + "\r\nContent-Disposition: form-data; name=\"reportId\"\r\n\r\nR-12ab34\r\n--" + b +
                              "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk3y\r\n--" + b + "--\r\n");
}

TEST(ReportServer, TheServersNumberOnlyWhenItIsAReportNumber) {
  const struct {
    const char* answer;
    const char* number;
  } cases[] = {
      {R"({"error":false,"reportId":"R-9f00aa"})", "R-9f00aa"},
      {R"({"error":false,"reportId":"R-12ab34"})", "R-12ab34"},
      {R"({"error":false,"reportId":""})", "R-12ab34"},
      {R"({"error":false,"reportId":5})", "R-12ab34"},
      {R"({"error":false,"reportId":null})", "R-12ab34"},
      {R"({"error":false,"reportId":"../x"})", "R-12ab34"},
      {R"({"error":false,"reportId":".hidden"})", "R-12ab34"},
      {R"({"error":false})", "R-12ab34"},
  };
  for (const auto& c : cases) {
    const auto answer = core::json::parse<core::json::Value>(c.answer);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(report_number_from_answer(*answer, "R-12ab34"), c.number) << c.answer;
  }
}

}  // namespace
}  // namespace tarvo::launcher
