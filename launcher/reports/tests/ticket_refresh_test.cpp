// Refreshing tickets from the report web API (a real HTTP server on 127.0.0.1): the 60 s rule
// on the fake clock, which tickets are asked about, merging answers, forgetting reports the
// server doesn't know, and the save that always follows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_clock.hpp"
#include "http_server.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/reports/refresh.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::log::Capture;
using core::log::Level;
using test::HttpServer;
using test::Reply;
using namespace std::chrono_literals;

// 2026-12-12T08:30:00Z
constexpr std::int64_t kNow = 1797064200;

// Each of the id's first 20 characters picks a hex digit by its byte value mod 16, written after
// the six-digit prefix; the other positions stay 'a'. For "R-1": 'R' is 82 and 82 % 16 = 2, '-' is
// 45 giving 'd', '1' is 49 giving '1'. The key is the prefix, then "2d1", then 23 'a's.
std::string key_of(const std::string& id) {
  // 32 hex digits that differ per ticket and never appear in a ticket's own fields.
  std::string key = "c0ffee" + std::string(26, 'a');
  for (std::size_t i = 0; i < id.size() && i < 20; ++i) key[6 + i] = "0123456789abcdef"[static_cast<unsigned char>(id[i]) % 16];
  return key;
}

// Only id and status vary. The other required fields get fixed values and the optional ones stay
// empty, for tests to set.
Ticket ticket(std::string id, std::string status = "new") {
  Ticket t;
  t.id = std::move(id);
  t.game_id = "mirandel";
  t.category = "crash";
  t.category_label = "The game crashes";
  t.created_at = "2026-12-01T10:00:00Z";
  t.status = std::move(status);
  return t;
}

std::vector<std::string> ids_of(const std::vector<Ticket>& tickets) {
  std::vector<std::string> ids;
  for (const auto& t : tickets) ids.push_back(t.id);
  return ids;
}

std::string status_answer(std::string_view status, std::string_view extra = "") {
  // Doubled braces are literal in fmt. `extra` is spliced right after the status, so it must begin
  // with a comma: status_answer("open") gives {"error":false,"status":"open"}.
  return fmt::format(R"({{"error":false,"status":"{}"{}}})", status, extra);
}

// The report number a status request carried.
std::string asked_id(const test::HttpRequest& request) {
  // Status requests are sent as a multipart form. The reportId value follows its part header's
  // blank line and runs to the next CRLF; "?" marks a request without one.
  const std::string head = "name=\"reportId\"\r\n\r\n";
  const std::size_t at = request.body.find(head);
  if (at == std::string::npos) return "?";
  const std::size_t from = at + head.size();
  return request.body.substr(from, request.body.find("\r\n", from) - from);
}

class TicketRefreshTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "data" / "tickets.json"; }

  // Writes the tickets with keys for those named in `keyed`, in a compact form no save writes,
  // so a rewrite shows.
  void write(const std::vector<Ticket>& tickets, const std::vector<std::string>& keyed) {
    TicketFile content{tickets, {}};
    for (const auto& id : keyed) content.keys[id] = key_of(id);
    // The compact text differs from the store's own indented form, so a byte comparison of the
    // file shows whether a refresh saved.
    test::write_file(file(), json::to_compact(content));
    // keys_ holds the keys of the latest write; expect_no_key searches outputs and logs for them.
    keys_.clear();
    for (const auto& [id, key] : content.keys) keys_.push_back(key);
  }

  ReportApi api() const { return {server_.url() + "/upload", server_.url() + "/status", server_.url() + "/answer"}; }
  std::vector<std::string> asked() const {
    std::vector<std::string> ids;
    for (const auto& r : server_.requests("/status")) ids.push_back(asked_id(r));
    return ids;
  }

  // Every refresh made through this helper also checks that no key leaks into its serialized
  // result.
  TicketsRefresh refresh(bool force) {
    TicketsRefresh result = refresh_tickets(api(), store_, force);
    expect_no_key(json::to_compact(result));
    return result;
  }

  void expect_no_key(const std::string& text) const {
    for (const auto& key : keys_) EXPECT_EQ(text.find(key), std::string::npos) << text;
  }
  void expect_no_key(const Capture& capture) const {
    for (const auto& line : capture.lines()) expect_no_key(line.message);
  }

  test::TempDir dir_;
  test::FakeClock clock_;
  HttpServer server_;
  // The store's wall clock is fixed at kNow, and retention ages are measured from it. clock_
  // separately drives the once-a-minute rule.
  TicketStore store_{file(), clock_, [] { return platform::SystemTime{kNow, 0}; }};
  std::vector<std::string> keys_;
};

TEST_F(TicketRefreshTest, AsksAtMostOnceAMinuteUnlessForced) {
  Capture capture;
  write({ticket("R-1")}, {"R-1"});
  // Every status request answers "open". R-1 was written as "new", so the first refresh reports it
  // changed.
  server_.always("/status", Reply::status(200, status_answer("open")));

  // The first refresh after a start asks, even without force.
  EXPECT_EQ(refresh(false).changed, std::vector<std::string>{"R-1"});
  EXPECT_EQ(asked().size(), 1u);

  // Within the minute: the file as it stands, nothing asked, nothing written.
  write({ticket("R-1"), ticket("R-2")}, {"R-1", "R-2"});
  const std::string before = test::read_file(file());
  // 59 s after the first ask, one second short of the minute.
  clock_.advance(59s);
  const TicketsRefresh quiet = refresh(false);
  EXPECT_EQ(ids_of(quiet.tickets), (std::vector<std::string>{"R-1", "R-2"}));
  EXPECT_TRUE(quiet.changed.empty());
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_EQ(test::read_file(file()), before);

  // A clock standing before the last refresh is within the minute too.
  clock_.advance(-120s);
  refresh(false);
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_EQ(test::read_file(file()), before);

  // force asks at once, and sets the instant anew.
  EXPECT_EQ(refresh(true).changed, (std::vector<std::string>{"R-1", "R-2"}));
  EXPECT_EQ(asked().size(), 3u);
  clock_.advance(59s);
  refresh(false);
  EXPECT_EQ(asked().size(), 3u);
  // Exactly 60 s after the forced ask, a refresh is due again and asks both tickets: 3 + 2 = 5.
  clock_.advance(1s);
  EXPECT_TRUE(refresh(false).changed.empty());  // "open" again: nothing new
  EXPECT_EQ(asked().size(), 5u);

  // A new start (a new store) asks at once.
  TicketStore restarted(file(), clock_, [] { return platform::SystemTime{kNow, 0}; });
  refresh_tickets(api(), restarted, false);
  EXPECT_EQ(asked().size(), 7u);
  expect_no_key(capture);
}

TEST_F(TicketRefreshTest, WithoutReportApiListsTheFileAndAsksNothing) {
  write({ticket("R-2"), ticket("R-1")}, {"R-1"});
  const std::string before = test::read_file(file());
  for (bool force : {false, true}) {
    // With no report API the file is listed in its own order (R-2 before R-1), and force changes
    // nothing.
    const TicketsRefresh result = refresh_tickets(std::nullopt, store_, force);
    EXPECT_EQ(ids_of(result.tickets), (std::vector<std::string>{"R-2", "R-1"}));
    EXPECT_TRUE(result.changed.empty());
  }
  // Neither call rewrote the compact file, not even into the store's own form.
  EXPECT_EQ(test::read_file(file()), before);
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(TicketRefreshTest, WithoutAFileAsksNothingAndWritesAnEmptyStore) {
  const TicketsRefresh result = refresh(false);
  EXPECT_TRUE(result.tickets.empty());
  EXPECT_TRUE(result.changed.empty());
  EXPECT_EQ(server_.requests().size(), 0u);
  // With no file, nothing is asked, yet the save still writes an empty store in its indented form.
  EXPECT_EQ(test::read_file(file()), "{\n  \"tickets\": [],\n  \"keys\": {}\n}");
}

TEST_F(TicketRefreshTest, ClosedKeylessAndMisnumberedTicketsAreNotAsked) {
  // Only the exact lowercase status "closed" is skipped; "fixed" and "Closed" are asked. R-nokey
  // has no key, and "../x" is not taken as a report number, so neither is asked.
  write({ticket("R-closed", "closed"), ticket("R-fixed", "fixed"), ticket("R-cap", "Closed"), ticket("R-nokey"),
         ticket("../x"), ticket("R-last")},
        {"R-closed", "R-fixed", "R-cap", "../x", "R-last"});
  // The answer carries no status, so the asked tickets keep theirs.
  server_.always("/status", Reply::status(200, R"({"error":false})"));
  const TicketsRefresh result = refresh(false);
  EXPECT_EQ(asked(), (std::vector<std::string>{"R-fixed", "R-cap", "R-last"}));
  // Skipped tickets stay; only asked ones took the (empty) answer.
  EXPECT_EQ(result.tickets.size(), 6u);
  for (const auto& r : server_.requests("/status")) {
    EXPECT_EQ(r.body.find("../x"), std::string::npos);
    // Each request carries its own ticket's key, matched through the id it asked about.
    EXPECT_NE(r.body.find(key_of(asked_id(r))), std::string::npos);  // the key goes in the form
  }
}

TEST_F(TicketRefreshTest, UnknownReportsAreForgottenInOneLineOtherFailuresLogged) {
  Capture capture;
  write({ticket("R-1"), ticket("R-2"), ticket("R-3"), ticket("R-4")}, {"R-1", "R-2", "R-3", "R-4"});
  // The replies go out in request order: R-1 gets 404 with a body, R-2 gets 500 with a server
  // message, R-3 gets 404 with no body, R-4 gets 200 "open".
  server_.script("/status", {Reply::status(404, R"({"error":false})"),
                             Reply::status(500, R"({"error":true,"message":"busy"})"), Reply::status(404),
                             Reply::status(200, status_answer("open"))});
  const TicketsRefresh result = refresh(false);
  EXPECT_EQ(asked(), (std::vector<std::string>{"R-1", "R-2", "R-3", "R-4"}));
  // A 404 forgets the ticket whatever its body says. A 500 keeps the ticket and logs the server's
  // message.
  EXPECT_EQ(ids_of(result.tickets), (std::vector<std::string>{"R-2", "R-4"}));
  EXPECT_EQ(result.changed, std::vector<std::string>{"R-4"});
  EXPECT_EQ(capture.messages(Level::Info),
            (std::vector<std::string>{"ticket R-2: The report server answered 500: busy",
                                      "tickets the server doesn't know, forgotten: R-1, R-3"}));
  for (const auto& line : capture.lines()) EXPECT_EQ(line.target, "tarvo_launcher::tickets");

  const TicketFile saved = tickets_store(file());
  EXPECT_EQ(ids_of(saved.tickets), (std::vector<std::string>{"R-2", "R-4"}));
  // A forgotten ticket's key is dropped together with it.
  EXPECT_EQ(saved.keys.size(), 2u);
  EXPECT_FALSE(saved.keys.contains("R-1") || saved.keys.contains("R-3"));
  EXPECT_FALSE(saved.tickets[0].unread);
  // R-4 changed from "new" to "open" and is saved unread. R-2 failed, so it keeps unread false.
  EXPECT_TRUE(saved.tickets[1].unread);
  expect_no_key(capture);
}

TEST_F(TicketRefreshTest, AnUnreachableServerChangesNothingButTheFileIsStillSaved) {
  Capture capture;
  // Listen::Later leaves the port unopened, so connections to it fail.
  HttpServer refusing(HttpServer::Listen::Later);
  const ReportApi api{refusing.url() + "/upload", refusing.url() + "/status", refusing.url() + "/answer"};
  Ticket old_closed = ticket("R-old", "closed");
  // A closed ticket last updated 40 days before kNow. Its status keeps it from being asked, and
  // the retention rules drop it.
  old_closed.updated_at = core::rfc3339_from_unix(kNow - 40 * 86400);
  write({ticket("R-1"), old_closed, ticket("R-2")}, {"R-1", "R-old", "R-2"});

  const TicketsRefresh result = refresh_tickets(api, store_, false);
  EXPECT_TRUE(result.changed.empty());
  EXPECT_EQ(ids_of(result.tickets), (std::vector<std::string>{"R-1", "R-2"}));
  std::vector<std::string> ticket_lines;
  for (const auto& line : capture.lines()) {
    if (line.target == "tarvo_launcher::tickets") ticket_lines.push_back(line.message);
  }
  // One "couldn't reach" line for each asked ticket, in file order. R-old was not asked.
  ASSERT_EQ(ticket_lines.size(), 2u);
  EXPECT_TRUE(ticket_lines[0].starts_with("ticket R-1: Couldn't reach the report server (")) << ticket_lines[0];
  EXPECT_TRUE(ticket_lines[1].starts_with("ticket R-2: Couldn't reach the report server (")) << ticket_lines[1];
  // Saved in the store's own form, retention rules applied.
  const TicketFile saved = tickets_store(file());
  // The file was rewritten from the compact form into the text ticket_file_text produces for its
  // own reading.
  EXPECT_EQ(test::read_file(file()), ticket_file_text(saved));
  EXPECT_EQ(ids_of(saved.tickets), (std::vector<std::string>{"R-1", "R-2"}));
  EXPECT_FALSE(saved.keys.contains("R-old"));
  expect_no_key(capture);
}

TEST_F(TicketRefreshTest, AFailedSaveIsLoggedAsItsTextAlone) {
  Capture capture;
  // The ticket file's path is made a folder, so reading it and saving to it both fail.
  fs::create_directories(file());
  const TicketsRefresh result = refresh(false);
  EXPECT_TRUE(result.tickets.empty());
  // The reading names the folder; the failed save is its text alone.
  const auto warnings = capture.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], core::path_display(file()) + " is a folder; no ticket can be kept until it is moved away");
  EXPECT_TRUE(warnings[1].starts_with("Can't save " + core::path_display(file()) + ": ")) << warnings[1];
  // Exactly the two warnings: the empty list asked nothing, so no ticket line is logged.
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST_F(TicketRefreshTest, TeamMessagesMarkUnreadPlayerMessagesDoNot) {
  const std::string team = R"({"from":"support","name":"Ada","text":"Looking into it","at":"2026-12-02T10:00:00Z"})";
  Ticket with_one = ticket("R-team", "open");
  with_one.messages = {Message{"support", "Ada", "Looking into it", "2026-12-02T10:00:00Z"}};
  Ticket player = with_one;
  player.id = "R-player";
  write({with_one, player}, {"R-team", "R-player"});
  // Both answers repeat the known message. R-team's adds a team message; R-player's adds a player
  // message.
  server_.script(
      "/status",
      {Reply::status(200, status_answer("open", R"(,"messages":[)" + team +
                                                    R"(,{"from":"support","text":"Fixed soon"}])")),
       Reply::status(200, status_answer("open", R"(,"messages":[)" + team + R"(,{"from":"player","text":"ok"}])"))});
  const TicketsRefresh result = refresh(false);
  // Only the new team message counts as a change.
  EXPECT_EQ(result.changed, std::vector<std::string>{"R-team"});
  const TicketFile saved = tickets_store(file());
  ASSERT_EQ(saved.tickets.size(), 2u);
  EXPECT_EQ(saved.tickets[0].id, "R-team");
  // The changed ticket is saved unread.
  EXPECT_TRUE(saved.tickets[0].unread);
  EXPECT_EQ(saved.tickets[0].messages.size(), 2u);
  EXPECT_FALSE(saved.tickets[1].unread);
  // The player's message is still saved in the list, though it marks nothing unread.
  EXPECT_EQ(saved.tickets[1].messages.size(), 2u);  // taken, though not a change
  EXPECT_EQ(saved.tickets[1].messages[1].from, "player");
}

TEST_F(TicketRefreshTest, AChangedTicketTheRetentionRulesDropStaysInChanged) {
  write({ticket("R-1", "open"), ticket("R-2", "open")}, {"R-1", "R-2"});
  const std::string long_ago = core::rfc3339_from_unix(kNow - 31 * 86400);
  // R-1 turns "fixed" with updatedAt 31 days before kNow. R-2 stays "open".
  server_.script("/status", {Reply::status(200, status_answer("fixed", R"(,"fixedIn":"1.3","updatedAt":")" +
                                                                           long_ago + "\"")),
                             Reply::status(200, status_answer("open"))});
  const TicketsRefresh result = refresh(false);
  EXPECT_EQ(result.changed, std::vector<std::string>{"R-1"});
  // The retention rules drop R-1 from the result and from the saved file, but its id still appears
  // in changed.
  EXPECT_EQ(ids_of(result.tickets), std::vector<std::string>{"R-2"});
  EXPECT_EQ(ids_of(tickets_store(file()).tickets), std::vector<std::string>{"R-2"});
}

TEST(ReadReportStatus, AppliesAnAnswerAndTellsAChange) {
  struct Case {
    const char* what;
    const char* answer;
    bool changed;
    const char* status;
    const char* fixed_in;
    const char* updated_at;
    std::size_t messages;
  };
  // The ticket before each case: status "open", fixedIn "1.2", updatedAt set, one team message.
  const std::vector<Case> cases = {
      {"the same answer", R"({"status":"open","fixedIn":"1.2","updatedAt":"u2","messages":[{"from":"support","text":"hi"}]})",
       false, "open", "1.2", "u2", 1},
      {"a new status", R"({"status":"fixed","fixedIn":"1.2"})", true, "fixed", "1.2", "", 0},
      {"no status keeps it but empties fixedIn", R"({"updatedAt":"u3"})", true, "open", "", "u3", 0},
      {"an empty status keeps it", R"({"status":"","fixedIn":"1.2"})", false, "open", "1.2", "", 0},
      {"a status of another type", R"({"status":5,"fixedIn":"1.2","updatedAt":7})", false, "open", "1.2", "", 0},
      {"a new fixedIn", R"({"status":"open","fixedIn":"1.3"})", true, "open", "1.3", "", 0},
      {"one more team message",
       R"({"status":"open","fixedIn":"1.2","messages":[{"from":"support","text":"hi"},{"from":"qa","name":"Bo","text":"x","at":"t"}]})",
       true, "open", "1.2", "", 2},
      {"one more player message",
       R"({"status":"open","fixedIn":"1.2","messages":[{"from":"support","text":"hi"},{"from":"player","text":"x"}]})",
       false, "open", "1.2", "", 2},
      {"one unreadable message empties the list",
       R"({"status":"open","fixedIn":"1.2","messages":[{"from":"support","text":"hi"},{"text":"no from"}]})", false,
       "open", "1.2", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ticket t = ticket("R-1", "open");
    t.fixed_in = "1.2";
    t.updated_at = "u1";
    t.messages = {Message{"support", "", "hi", ""}};
    t.unread = true;
    const auto answer = json::parse<json::Value>(c.answer);
    ASSERT_TRUE(answer.has_value());
    // read_report_status returns whether the answer changed the ticket, applying the answer in
    // place.
    EXPECT_EQ(read_report_status(t, *answer), c.changed);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.fixed_in, c.fixed_in);
    EXPECT_EQ(t.updated_at, c.updated_at);
    EXPECT_EQ(t.messages.size(), c.messages);
    // unread starts true and read_report_status leaves it as it is; setting it is the refresh's
    // job.
    EXPECT_TRUE(t.unread);  // left alone
  }
  // A message with only "from" and "text" reads with an empty name and time.
  Ticket t = ticket("R-1");
  // The parse is dereferenced unchecked; this literal is known to parse.
  read_report_status(t, *json::parse<json::Value>(R"({"status":"S","messages":[{"from":"support","text":"a"}]})"));
  EXPECT_EQ(t.messages, (std::vector<Message>{Message{"support", "", "a", ""}}));
}

}  // namespace
}  // namespace tarvo::launcher
