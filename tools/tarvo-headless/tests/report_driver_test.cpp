// `tarvo-headless launcher` reports and tickets from outside: building an archive, sending a
// report to a loopback report server, refreshing tickets at most once a minute within one run,
// and answering a ticket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/pack/sign.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::Reply;
using test::TempDir;

// The text member `key` of `object`; empty when it is missing or no text.
std::string text_member(const core::json::Value& object, std::string_view key) {
  // Both steps fall back to null: find when the key is absent, as_string when the member is not
  // text, so a missing member and a numeric one both give the empty string.
  const core::json::Value* member = object.find(key);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Each test gets its own temporary home and configuration folders and a loopback server whose
// report endpoints always succeed; the tool process inherits the changed environment, and the
// destructor puts the saved values back.
class ReportDriver : public ::testing::Test {
 protected:
  ReportDriver() {
    // Records each variable's value, or its absence, before anything is changed, so the destructor
    // can restore it or unset it.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(dir_ / "home" / "Desktop");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(data());
    // These canned replies are served on every call; /status always answers "seen", so in the
    // refresh test only the first fetch can report a change.
    server_.always("/upload", Reply::status(200, R"({"error":false})"));
    server_.always("/status", Reply::status(200, R"({"error":false,"status":"seen"})"));
    server_.always("/answer", Reply::status(200, R"({"error":false})"));
  }
  ~ReportDriver() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // A fresh key is generated so that trustedKeys holds a well-formed public key; with_api adds
  // reportApi, pointing its three URLs at the loopback server.
  void write_config(bool with_api) {
    const pack::SigningKey key = pack::SigningKey::generate("k1");
    std::string api;
    if (with_api) {
      api = R"(,"reportApi":{"upload":")" + server_.url() + R"(/upload","status":")" + server_.url() +
            R"(/status","answer":")" + server_.url() + R"(/answer"})";
    }
    test::write_file(config_file(), R"({"cdn":[")" + (dir_ / "server").string() +
                                        R"("],"trustedKeys":[{"kid":"k1","public":")" + key.public_base64() +
                                        R"("}],"games":[{"id":"mirandel","name":"Mirandel","folderName":"Mirandel"}])" +
                                        api + "}");
  }

  fs::path config_file() const { return dir_ / "launcher.json"; }
  fs::path data() const { return dir_ / "data"; }

  // Feeds `input` to the launcher as standard input, one JSON command per line, and keeps only the
  // parsed lines that have an "op" member, in order. A non-zero exit counts as a test failure, but
  // the answers are still returned.
  std::vector<core::json::Value> run(std::string_view input) {
    const test::ToolResult result = test::run_tool_with_input(
        TARVO_HEADLESS_EXE, {"launcher", "--config", config_file().string(), "--data", data().string()}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<core::json::Value> answers;
    for (const std::string& line : test::json_lines(result.out)) {
      auto value = core::json::parse<core::json::Value>(line);
      if (value && value->find("op") != nullptr) answers.push_back(*value);
    }
    return answers;
  }

  TempDir dir_;
  HttpServer server_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ReportDriver, ReportBuildWritesIntoTheFolderAndNamesTheFields) {
  write_config(false);
  // A log in the data folder makes the archive list launcher/launcher.log.
  test::write_file(data() / "logs" / "launcher.log", "a line\n");
  // The second command names an unknown game and gives its fields as an array; the answer names
  // only the game.
  const auto answers = run(R"(["report_build","mirandel",{"category":"crash","description":" hi "},null,")" +
                           (dir_ / "out").string() + "\"]\n" +
                           R"(["report_build","x",["crash"],null,")" + (dir_ / "out").string() + "\"]\n");
  ASSERT_EQ(answers.size(), 2u);
  const core::json::Value* ok = answers[0].find("ok");
  ASSERT_NE(ok, nullptr) << core::json::to_compact(answers[0]);
  const std::string path = text_member(*ok, "path");
  EXPECT_EQ(fs::path(path).parent_path(), dir_ / "out");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(core::json::to_compact(*ok->find("files")),
            R"(["report.json","launcher/launcher.log","system.txt","diagnostics.txt"])");
  // Surrounding spaces are trimmed from the description: " hi " becomes "hi".
  EXPECT_EQ(*ok->find("fields")->find("description"), core::json::Value("hi"));
  EXPECT_EQ(*ok->find("fields")->find("categoryLabel"), core::json::Value("The game crashed or froze"));
  EXPECT_EQ(core::json::to_compact(answers[1]), R"({"error":"unknown game 'x'","op":"report_build"})");
}

TEST_F(ReportDriver, ASentReportIsRefreshedOnceAMinuteAndAnswered) {
  write_config(true);
  // All four commands run in one process, so the once-a-minute limit applies: the first refresh
  // asks the server, the second is skipped, and the third, passed true, asks again.
  auto answers = run(R"(["report_problem","mirandel",{"category":"crash"}])" "\n"
                     R"(["refresh_tickets",false])" "\n" R"(["refresh_tickets",false])" "\n"
                     R"(["refresh_tickets",true])" "\n");
  ASSERT_EQ(answers.size(), 4u);
  const core::json::Value* sent = answers[0].find("ok");
  ASSERT_NE(sent, nullptr) << core::json::to_compact(answers[0]);
  EXPECT_EQ(*sent->find("sent"), core::json::Value(true));
  EXPECT_EQ(*sent->find("sendError"), core::json::Value());
  const std::string id = text_member(*sent, "id");
  EXPECT_EQ(fs::path(text_member(*sent, "path")).parent_path(), data() / "reports");

  // The first fetched status is new for the report, so its id is listed; the forced third fetch
  // returns the same "seen" and lists nothing, and the two fetches make /status count 2.
  EXPECT_EQ(core::json::to_compact(*answers[1].find("ok")->find("changed")), "[\"" + id + "\"]");
  EXPECT_EQ(core::json::to_compact(*answers[2].find("ok")->find("changed")), "[]");
  EXPECT_EQ(core::json::to_compact(*answers[3].find("ok")->find("changed")), "[]");
  EXPECT_EQ(server_.count("/status"), 2u);

  // A second process answers the ticket, so the report sent above must be found again from the
  // data folder; an id with no report there is refused without a call to /answer, which is why
  // /answer counts 1.
  answers = run(R"(["answer_ticket",")" + id + R"(","  thanks  ",false])" "\n"
                R"(["answer_ticket","R-000000","thanks",false])" "\n");
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_NE(answers[0].find("ok"), nullptr) << core::json::to_compact(answers[0]);
  EXPECT_EQ(*answers[0].find("ok")->find("id"), core::json::Value(id));
  EXPECT_EQ(core::json::to_compact(answers[1]),
            R"({"error":"This report isn't on this computer any more.","op":"answer_ticket"})");
  EXPECT_EQ(server_.count("/answer"), 1u);
}

}  // namespace
}  // namespace tarvo::launcher
