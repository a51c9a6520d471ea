// "Report a problem" and ticket answers end to end: a real Launcher on a temporary data folder,
// the report web API on a loopback HTTP server, the player's folders in a temporary session.
// The system scripts of the archive are replaced by fixed texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../src/report_flows.hpp"
#include "http_server.hpp"
#include "launcher_fixture.hpp"
#include "session_env.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::HttpServer;
using test::Reply;
using test::write_file;
using namespace std::chrono_literals;

// 2026-03-01T13:05:00Z
constexpr std::int64_t kNow = 1772370300;

struct Part {
  std::string name;
  std::optional<std::string> file_name;
  std::string value;
  bool operator==(const Part&) const = default;
};

// The parts of a multipart body as the form builder writes them.
std::vector<Part> parts_of(const test::HttpRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  std::vector<Part> parts;
  std::size_t at = 0;
  while (true) {
    at = request.body.find(boundary + "\r\n", at);
    if (at == std::string::npos) break;
    at += boundary.size() + 2;
    const std::size_t head_end = request.body.find("\r\n\r\n", at);
    const std::string head = request.body.substr(at, head_end - at);
    const std::size_t next = request.body.find("\r\n" + boundary, head_end + 4);
    Part part;
    const std::size_t name_at = head.find("name=\"") + 6;
    part.name = head.substr(name_at, head.find('"', name_at) - name_at);
    if (const std::size_t file_at = head.find("filename=\""); file_at != std::string::npos) {
      part.file_name = head.substr(file_at + 10, head.find('"', file_at + 10) - file_at - 10);
    }
    part.value = request.body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    at = next + 2;
  }
  return parts;
}

std::vector<std::string> part_names(const std::vector<Part>& parts) {
  std::vector<std::string> names;
  for (const Part& p : parts) names.push_back(p.name);
  return names;
}

const Part* part(const std::vector<Part>& parts, std::string_view name) {
  for (const Part& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::vector<std::string> zips_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".zip") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ReportFlow : public ::testing::Test {
 public:
  ReportFlow() {
    fixture_.clock.set_utc({kNow, 0});
    seams_.build.random = [this](std::size_t bytes) -> core::Result<std::string> {
      // A fresh number per report: "12ab34", then "12ab35", ...
      const std::string hex = fmt::format("{:06x}", 0x12ab34 + ids_++);
      return hex.substr(0, bytes * 2);
    };
    seams_.build.wer_roots = WerRoots{};
    seams_.build.run_script = [](const DiagnosticCommand&, std::uint64_t) -> std::string {
      return "ProductName: Debian\nProductVersion: 12\n";
    };
    server_.always("/upload", Reply::status(200, R"({"error":false})"));
    server_.always("/status", Reply::status(200, R"({"error":false,"status":"seen","updatedAt":"2026-03-01T13:06:00Z"})"));
    server_.always("/answer", Reply::status(200, R"({"error":false})"));
  }

  void with_api() { fixture_.config.report_api = ReportApi{server_.url() + "/upload", server_.url() + "/status", server_.url() + "/answer"}; }

  Launcher& launcher() {
    if (!launcher_) launcher_ = fixture_.start();
    return *launcher_;
  }
  Paths paths() const { return Paths{fixture_.data(), fixture_.data() / "logs"}; }
  fs::path reports() const { return fixture_.data() / "reports"; }
  fs::path desktop() const { return session_.home() / "Desktop"; }
  fs::path downloads() const { return session_.home() / "Downloads"; }

  std::expected<ReportResult, std::string> report(const ReportInput& input = {"crash", " It froze ", "me"}) {
    return report_problem_flow(launcher(), paths(), tickets_, "mirandel", input, "", seams_);
  }
  // The report sent under the page's send id `id` on a thread of its own, so the test may cancel it.
  std::future<std::expected<ReportResult, std::string>> report_in_background(std::string id) {
    launcher();
    return std::async(std::launch::async, [this, id] {
      return report_problem_flow(*launcher_, paths(), tickets_, "mirandel", {"crash", "", ""}, id, seams_);
    });
  }
  std::expected<Ticket, std::string> answer(std::string_view id, std::string_view text, bool logs) {
    return answer_ticket_flow(launcher(), paths(), tickets_, id, text, logs, seams_);
  }

  TicketFile stored() const { return tickets_store(fixture_.data() / "tickets.json"); }

  // A kept ticket "T1" of mirandel with its key.
  void keep_t1() {
    Ticket t;
    t.id = "T1";
    t.game_id = "mirandel";
    t.category = "download";
    t.category_label = "Download or update problem";
    t.created_at = "2026-03-01T12:00:00Z";
    t.status = "new";
    ASSERT_TRUE(keep_ticket(tickets_, t, kKey));
  }

  static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

  test::TempSession session_;
  test::LauncherFixture fixture_;
  HttpServer server_;
  LauncherPtr launcher_;
  TicketStore tickets_{fixture_.data() / "tickets.json", fixture_.clock};
  ReportFlowSeams seams_;
  int ids_ = 0;
};

// ---- report_problem_flow ------------------------------------------------------------------

TEST_F(ReportFlow, WithoutReportApiTheArchiveWaitsInThePlayersFolder) {
  struct Case {
    const char* what;
    bool desktop;
    bool downloads;
    fs::path (ReportFlow::*folder)() const;
  };
  const std::vector<Case> cases = {
      {"the desktop", true, true, &ReportFlow::desktop},
      {"downloads without a desktop", false, true, &ReportFlow::downloads},
      {"the reports folder without either", false, false, &ReportFlow::reports},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(desktop());
    fs::remove_all(downloads());
    fs::remove_all(reports());
    if (c.desktop) fs::create_directories(desktop());
    if (c.downloads) fs::create_directories(downloads());
    auto result = report();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->sent);
    EXPECT_EQ(result->send_error, std::nullopt);
    EXPECT_EQ(fs::path(result->path).parent_path(), (this->*c.folder)());
    EXPECT_TRUE(fs::is_regular_file(result->path));
    // It holds logs and the contact address: the player's alone, whatever the umask.
    EXPECT_EQ(fs::status(result->path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(result->bytes, fs::file_size(result->path));
    EXPECT_EQ(result->files, (std::vector<std::string>{"report.json", "system.txt", "diagnostics.txt"}));
  }
  EXPECT_FALSE(fs::exists(fixture_.data() / "tickets.json"));
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(ReportFlow, ASentReportBecomesANewTicketWithItsKey) {
  with_api();
  fs::create_directories(desktop());
  seams_.random = core::random_hex;
  Capture capture;
  auto result = report({"Crash", "  It froze.  ", " me@example.org "});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->sent);
  EXPECT_EQ(result->send_error, std::nullopt);
  EXPECT_EQ(result->id, "R-12ab34");
  EXPECT_EQ(fs::path(result->path).parent_path(), reports());
  // Its keys in their order, the path where the reports folder is (under TMPDIR, wherever that points).
  EXPECT_TRUE(core::json::to_compact(*result).starts_with(R"({"id":"R-12ab34","path":")" + result->path + "\""))
      << core::json::to_compact(*result);

  const auto requests = server_.requests("/upload");
  ASSERT_EQ(requests.size(), 1u);
  const auto parts = parts_of(requests[0]);
  EXPECT_EQ(part_names(parts), (std::vector<std::string>{"reportId", "key", "category", "categoryLabel", "description",
                                                         "contact", "game", "gameVersion", "channel", "launcherVersion",
                                                         "os", "osVersion", "file"}));
  EXPECT_EQ(part(parts, "reportId")->value, "R-12ab34");
  EXPECT_EQ(part(parts, "category")->value, "other");
  EXPECT_EQ(part(parts, "categoryLabel")->value, "Something else");
  EXPECT_EQ(part(parts, "description")->value, "It froze.");
  EXPECT_EQ(part(parts, "contact")->value, "me@example.org");
  EXPECT_EQ(part(parts, "os")->value, "linux");
  EXPECT_EQ(part(parts, "osVersion")->value, "Debian 12");
  EXPECT_EQ(part(parts, "file")->file_name, "R-12ab34.zip");
  EXPECT_EQ(part(parts, "file")->value, test::read_file(result->path));
  const std::string key = part(parts, "key")->value;
  EXPECT_EQ(key.size(), 32u);

  const TicketFile file = stored();
  ASSERT_EQ(file.tickets.size(), 1u);
  const Ticket& t = file.tickets[0];
  EXPECT_EQ(t.id, "R-12ab34");
  EXPECT_EQ(t.game_id, "mirandel");
  EXPECT_EQ(t.category, "other");
  EXPECT_EQ(t.category_label, "Something else");
  EXPECT_EQ(t.description, "It froze.");
  EXPECT_EQ(t.status, "new");
  EXPECT_EQ(t.created_at, "2026-03-01T13:05:00Z");
  EXPECT_EQ(t.updated_at, "2026-03-01T13:05:00Z");
  EXPECT_TRUE(t.fixed_in.empty());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_FALSE(t.unread);
  EXPECT_EQ(file.keys, (std::map<std::string, std::string>{{"R-12ab34", key}}));

  EXPECT_EQ(core::json::to_compact(*result).find(key), std::string::npos);
  bool sent_line = false;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
    sent_line = sent_line || (line.target == "tarvo_launcher::commands" && line.level == Level::Info &&
                              line.message == "report R-12ab34 sent");
  }
  EXPECT_TRUE(sent_line);
  EXPECT_TRUE(zips_in(desktop()).empty());
}

TEST_F(ReportFlow, TheServersNumberOnlyWhenItIsAReportNumber) {
  with_api();
  struct Case {
    std::string answer;
    std::string id;
  };
  const std::vector<Case> cases = {
      {R"({"error":false,"reportId":"R-9f00aa"})", "R-9f00aa"},
      {R"({"error":false,"reportId":"../x"})", "R-12ab35"},
      {R"({"error":false,"reportId":""})", "R-12ab36"},
      {R"({"error":false,"reportId":5})", "R-12ab37"},
      {R"({"error":false,"reportId":null})", "R-12ab38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.script("/upload", {Reply::status(200, c.answer)});
    Capture capture;
    auto result = report();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->id, c.id);
    std::vector<std::string> renumbered;
    for (const auto& line : capture.lines()) {
      if (line.message.find("(the number was taken)") != std::string::npos) renumbered.push_back(line.message);
    }
    if (c.id == "R-9f00aa") {
      EXPECT_EQ(renumbered, (std::vector<std::string>{"report R-12ab34 is ticket R-9f00aa (the number was taken)"}));
    } else {
      EXPECT_TRUE(renumbered.empty());
    }
    const TicketFile file = stored();
    EXPECT_EQ(file.keys.count(c.id), 1u);
  }
}

TEST_F(ReportFlow, AFailedUploadMovesTheArchiveToThePlayersFolder) {
  with_api();
  fs::create_directories(desktop());
  server_.script("/upload", {Reply::status(404, R"({"error":false})")});
  Capture capture;
  auto result = report();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->sent);
  EXPECT_EQ(result->send_error, "the report server does not take reports at its address");
  EXPECT_EQ(fs::path(result->path).parent_path(), desktop());
  EXPECT_TRUE(fs::is_regular_file(result->path));
  EXPECT_EQ(fs::status(result->path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(zips_in(reports()).empty());
  EXPECT_FALSE(fs::exists(fixture_.data() / "tickets.json"));
  // The log names where the archive is now, not the reports folder it was written to.
  EXPECT_EQ(capture.messages(Level::Warn),
            (std::vector<std::string>{"report R-12ab34 not sent: The report server doesn't know this report; the archive is " +
                                      result->path}));
}

// The page says what happened in words; the log keeps the server's own answer.
TEST_F(ReportFlow, AFailedUploadIsToldInThePlayersWords) {
  with_api();
  struct Case {
    Reply reply;
    std::string told;
    std::string logged;
  };
  for (const Case& c : {
           Case{Reply::status(503, "busy"), "the report server had a problem on its side",
                "The report server answered 503"},
           Case{Reply::status(413, ""), "the report is larger than the report server takes",
                "The report server answered 413"},
           Case{Reply::status(400, R"({"error":true,"message":"Reports are closed for maintenance."})"),
                "the report server refused it: Reports are closed for maintenance.",
                "The report server answered 400: Reports are closed for maintenance."},
       }) {
    server_.script("/upload", {c.reply});
    Capture capture;
    auto result = report();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->sent);
    EXPECT_EQ(result->send_error, c.told);
    const std::vector<std::string> warned = capture.messages(Level::Warn);
    ASSERT_FALSE(warned.empty());
    EXPECT_NE(warned.back().find(c.logged), std::string::npos) << warned.back();
  }
}

TEST_F(ReportFlow, AnUnreachableServerIsTriedTwiceThenTheReportWaits) {
  HttpServer closed(HttpServer::Listen::Later);
  fixture_.config.report_api = ReportApi{closed.url() + "/upload", closed.url() + "/status", closed.url() + "/answer"};
  Capture capture;
  auto result = report();
  ASSERT_TRUE(result.has_value()) << result.error();
  // The player reads what happened; the HTTP client's own text stays in the log.
  EXPECT_EQ(result->send_error, "the report server could not be reached; check your internet connection");
  std::vector<std::string> order;
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with("report server unreachable")) order.push_back("retry");
    if (line.message.starts_with("report R-12ab34 not sent: Couldn't reach")) order.push_back("not sent");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"retry", "not sent"}));
  // Neither Desktop nor Downloads exists: the archive stays in the reports folder.
  EXPECT_EQ(fs::path(result->path).parent_path(), reports());
}

// A server that reads the whole upload and then says nothing: the upload goes once (the server
// may hold it), the result says it went out whole, and the player reads that it was sent and not
// answered in time, not that the server could not be reached.
TEST_F(ReportFlow, AServerThatTakesTheUploadAndNeverAnswersGetsItOnce) {
  with_api();
  fs::create_directories(desktop());
  seams_.upload_time_limit = 3s;
  server_.script("/upload", {Reply::status(200, R"({"error":false})").stall_before(10s)});
  Capture capture;
  auto result = report();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->sent);
  EXPECT_FALSE(result->cancelled);
  EXPECT_TRUE(result->delivered);
  EXPECT_EQ(result->send_error, "the report server was reached but did not answer within 3 seconds");
  EXPECT_EQ(server_.count("/upload"), 1u);
  EXPECT_EQ(fs::path(result->path).parent_path(), desktop());
  for (const auto& line : capture.lines()) EXPECT_FALSE(line.message.starts_with("report server unreachable")) << line.message;
  const std::vector<std::string> warned = capture.messages(Level::Warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("report R-12ab34 went to the report server whole but was not confirmed: The report "
                                     "server did not answer (")) << warned[0];
  EXPECT_TRUE(warned[0].ends_with("; the archive is " + result->path)) << warned[0];
}

// The player's cancel stops an upload that waits for its answer, and one that has not begun: the
// report is kept on the desktop, not sent. Only the one that never went out says it was
// cancelled; the server read the other whole and may hold it, which the result says instead, so
// that the player does not send the same problem twice.
TEST_F(ReportFlow, ACancelStopsTheSendingAndKeepsTheReportButSaysWhenTheServerHadItWhole) {
  with_api();
  fs::create_directories(desktop());
  seams_.upload_time_limit = 60s;
  // Answered after its silence: a cancel that did not stop the wait would end as sent.
  server_.script("/upload", {Reply::status(200, R"({"error":false})").stall_before(10s)});
  auto waiting = report_in_background("send-1");
  while (server_.count("/upload") == 0 && waiting.wait_for(10ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(server_.count("/upload"), 1u);
  tickets_.sends().cancel("send-1");
  auto result = waiting.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->sent);
  EXPECT_FALSE(result->cancelled);
  EXPECT_TRUE(result->delivered);
  EXPECT_EQ(result->send_error,
            "you cancelled the sending after the whole report had reached the report server, before it answered");
  // The server holds it under the number the player is shown.
  EXPECT_NE(server_.requests("/upload").at(0).body.find("R-12ab34.zip"), std::string::npos);
  EXPECT_EQ(result->id, "R-12ab34");
  EXPECT_EQ(fs::path(result->path).parent_path(), desktop());
  EXPECT_TRUE(fs::is_regular_file(result->path));
  EXPECT_EQ(server_.count("/upload"), 1u);
  EXPECT_FALSE(fs::exists(fixture_.data() / "tickets.json"));

  // A cancel that reaches the launcher before the report does: nothing is uploaded.
  tickets_.sends().cancel("send-2");
  auto early = report_in_background("send-2").get();
  ASSERT_TRUE(early.has_value()) << early.error();
  EXPECT_TRUE(early->cancelled);
  EXPECT_FALSE(early->delivered);
  EXPECT_FALSE(early->sent);
  EXPECT_EQ(early->send_error, "you cancelled the sending");
  EXPECT_EQ(fs::path(early->path).parent_path(), desktop());
  EXPECT_EQ(server_.count("/upload"), 1u);

  // A send that has ended is not reached by a late cancel, nor is the next one.
  tickets_.sends().cancel("send-1");
  auto next = report_in_background("send-3").get();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->sent);
}

// A report the player sends on names the game's publisher as the configuration gives it, else
// the game.
TEST_F(ReportFlow, TheTeamIsTheConfiguredPublisherElseTheGame) {
  auto plain = report();
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->team, "Game mirandel");
  fixture_.config.games[0].player_log = PlayerLog{"Brightfall Studio", "Mirandel"};
  launcher_.reset();
  auto named = report();
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(named->team, "Brightfall Studio");
  EXPECT_NE(core::json::to_compact(*named).find(R"("cancelled":false,"delivered":false,"team":"Brightfall Studio","files":)"),
            std::string::npos);
}

// A report address the https rule refuses is refused before any connection: the player is told
// which address and which rule, not their internet connection; a password in the address stays
// out of the sentence.
TEST_F(ReportFlow, AnAddressThatIsNotHttpsIsNamedAsTheProblem) {
  const std::string rule = " is refused: reports go only over https, or over http to this computer (localhost, 127.0.0.1 or ::1)";
  for (const auto& [upload, shown] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.2/upload", "http://127.0.0.2/upload"},
           {"http://reports.invalid/upload", "http://reports.invalid/upload"},
           {"http://someone:s3cret@reports.invalid/upload", "http://reports.invalid/upload"}}) {
    SCOPED_TRACE(upload);
    fixture_.config.report_api = ReportApi{upload, "http://reports.invalid/status", "http://reports.invalid/answer"};
    launcher_.reset();  // a launcher reads its configuration as it starts
    auto result = report();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->sent);
    EXPECT_EQ(result->send_error, "the report server's address " + shown + rule);
  }
}

// What the player pastes into the form is scrubbed as the logs are, in the upload's fields and
// in the ticket kept for it.
TEST_F(ReportFlow, ThePlayersOwnTextIsSentAndKeptScrubbed) {
  with_api();
  auto result = report({"crash", "Login fails. password=hunter2 then Bearer abc123def456", "me@example.org, pass=\"x y\""});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->sent);
  const auto requests = server_.requests("/upload");
  ASSERT_EQ(requests.size(), 1u);
  const auto parts = parts_of(requests[0]);
  EXPECT_EQ(part(parts, "description")->value, "Login fails. password=[removed] then Bearer [removed]");
  EXPECT_EQ(part(parts, "contact")->value, "me@example.org, pass=\"[removed]\"");
  const TicketFile file = stored();
  ASSERT_EQ(file.tickets.size(), 1u);
  EXPECT_EQ(file.tickets[0].description, "Login fails. password=[removed] then Bearer [removed]");
}

TEST_F(ReportFlow, RejectionsAndATicketThatCannotBeKept) {
  with_api();
  EXPECT_EQ(report_problem_flow(launcher(), paths(), tickets_, "x", {"crash", "", ""}, "", seams_).error(),
            "unknown game 'x'");

  seams_.random = [](std::size_t) -> core::Result<std::string> {
    return std::unexpected(core::CoreError::invalid_data("no secure random source: OS Error: test"));
  };
  const auto refused = report();
  EXPECT_EQ(refused.error(), core::CoreError::invalid_data("no secure random source: OS Error: test").display());
  EXPECT_EQ(zips_in(reports()).size(), 1u);
  EXPECT_EQ(server_.requests().size(), 0u);

  seams_.random = core::random_hex;
  fs::create_directories(fixture_.data() / "tickets.json");
  Capture capture;
  auto result = report();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->sent);
  const auto warnings = capture.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].ends_with("tickets.json is a folder; no ticket can be kept until it is moved away"))
      << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("ticket R-12ab35 not kept: Can't save ")) << warnings[1];
}

TEST_F(ReportFlow, TheReportsFolderKeepsTenSentArchivesAndTheDesktopIsLeftAlone) {
  fs::create_directories(desktop());
  write_file(desktop() / "Tarvo problem report old.zip", "kept");
  with_api();
  for (int i = 0; i < 12; ++i) {
    fixture_.clock.set_utc({kNow + 60 * i, 0});
    ASSERT_TRUE(report().has_value());
  }
  EXPECT_EQ(zips_in(reports()).size(), 10u);
  EXPECT_EQ(zips_in(desktop()), (std::vector<std::string>{"Tarvo problem report old.zip"}));
  // The two oldest went.
  for (const std::string& name : zips_in(reports())) {
    EXPECT_EQ(name.find("R-12ab34"), std::string::npos);
    EXPECT_EQ(name.find("R-12ab35"), std::string::npos);
  }
}

// ---- answer_ticket_flow -------------------------------------------------------------------

TEST_F(ReportFlow, AnswerRefusals) {
  EXPECT_EQ(answer("T1", "hello", false).error(), "Reports can't be answered from this launcher.");
  with_api();
  fixture_.config.report_api->answer = "";
  launcher_.reset();
  keep_t1();
  // An empty answer endpoint is still an API: the answer is tried and fails there.
  EXPECT_NE(answer("T1", "hello", false).error(), "Reports can't be answered from this launcher.");
  with_api();
  launcher_.reset();
  EXPECT_EQ(answer("T9", "", false).error(), "This report isn't on this computer any more.");
  EXPECT_EQ(answer("T1", " \t\n ", false).error(), "Write an answer first.");
  // A number edited into tickets.json that could not stand in a file name or a form.
  Ticket edited;
  edited.id = "../x";
  edited.game_id = "mirandel";
  edited.created_at = "2026-03-01T12:00:00Z";
  ASSERT_TRUE(keep_ticket(tickets_, edited, kKey));
  EXPECT_EQ(answer("../x", "hello", true).error(), "This report isn't on this computer any more.");
  EXPECT_EQ(server_.count("/answer"), 0u);
  EXPECT_FALSE(fs::exists(reports()));
}

TEST_F(ReportFlow, AnAnswerIsSentTrimmedAndTheTicketReadAgain) {
  with_api();
  keep_t1();
  Capture capture;
  auto ticket = answer("T1", "  thanks  ", false);
  ASSERT_TRUE(ticket.has_value()) << ticket.error();
  const auto requests = server_.requests("/answer");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(parts_of(requests[0]), (std::vector<Part>{{"reportId", std::nullopt, "T1"},
                                                      {"key", std::nullopt, kKey},
                                                      {"text", std::nullopt, "thanks"}}));
  EXPECT_EQ(ticket->status, "seen");
  EXPECT_EQ(ticket->updated_at, "2026-03-01T13:06:00Z");
  EXPECT_FALSE(ticket->unread);
  EXPECT_EQ(stored().tickets.at(0), *ticket);
  EXPECT_EQ(capture.messages(Level::Info), (std::vector<std::string>{"answered ticket T1 (6 characters)"}));

  // Characters, not bytes.
  Capture second;
  ASSERT_TRUE(answer("T1", "héllo ✓", false).has_value());
  EXPECT_EQ(second.messages(Level::Info), (std::vector<std::string>{"answered ticket T1 (7 characters)"}));
}

TEST_F(ReportFlow, AnAnswerWithLogsCarriesAFreshAnswerArchive) {
  with_api();
  keep_t1();
  Capture capture;
  auto ticket = answer("T1", "   ", true);
  ASSERT_TRUE(ticket.has_value()) << ticket.error();
  const auto parts = parts_of(server_.requests("/answer").at(0));
  EXPECT_EQ(part_names(parts), (std::vector<std::string>{"reportId", "key", "text", "file"}));
  EXPECT_EQ(part(parts, "text")->value, "");
  EXPECT_EQ(part(parts, "file")->file_name, "T1-answer.zip");
  const std::vector<std::string> archives = zips_in(reports());
  EXPECT_EQ(archives, (std::vector<std::string>{"Tarvo problem report 2026-03-01 1305 T1 answer.zip"}));
  EXPECT_EQ(part(parts, "file")->value, test::read_file(reports() / archives[0]));
  const auto info = capture.messages(Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "answered ticket T1 (0 characters, with logs)"), info.end());
}

TEST_F(ReportFlow, AFailedReReadKeepsThePlayersMessageLocally) {
  with_api();
  keep_t1();
  server_.always("/status", Reply::status(500, R"({"error":true,"message":"busy"})"));
  Capture capture;
  auto ticket = answer("T1", " thanks ", false);
  ASSERT_TRUE(ticket.has_value()) << ticket.error();
  EXPECT_EQ(ticket->status, "new");
  EXPECT_EQ(ticket->messages, (std::vector<Message>{{"player", "", "thanks", "2026-03-01T13:05:00Z"}}));
  EXPECT_EQ(stored().tickets.at(0).messages, ticket->messages);
  const auto info = capture.messages(Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "ticket T1 after the answer: The report server answered 500: busy"),
            info.end());
}

TEST_F(ReportFlow, AnUndeliveredAnswerChangesNothing) {
  with_api();
  keep_t1();
  const std::string before = test::read_file(fixture_.data() / "tickets.json");
  server_.always("/answer", Reply::status(409));
  EXPECT_EQ(answer("T1", "thanks", false).error(), "The report server answered 409");
  EXPECT_EQ(test::read_file(fixture_.data() / "tickets.json"), before);
  EXPECT_EQ(server_.count("/status"), 0u);
}

}  // namespace
}  // namespace tarvo::launcher
