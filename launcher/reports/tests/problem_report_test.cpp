// The problem-report builder end to end: a real Launcher on a temporary data folder, run records
// and run folders as the launcher core writes them, a player-log folder, crash folders, crash-
// report roots and an installed build with one file cut short; the archive read back with
// libzip. The system scripts are replaced by fixed texts (their runs have tests of their own).
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <zip.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "launcher_state.hpp"
#include "../src/archive/collect.hpp"
#include "../src/archive/report_zip.hpp"
#include "../src/archive/temporary_files.hpp"
#include "../src/build/build_report.hpp"
#include "../src/build/report_json.hpp"
#include "exfat_disk.hpp"
#include "failing_calls.hpp"
#include "game_builds.hpp"
#include "launcher_fixture.hpp"
#include "session_env.hpp"
#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::TempDir;
using test::write_file;
using namespace std::string_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// 2026-03-01T13:05:00Z, 14:05 in the fixture's time zone.
constexpr std::int64_t kNow = 1772370300;

// Sets one environment variable until the object goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Creates `folder` and gives its path as text.
std::string made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder.string();
}

void set_time(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Printable text that Deflate cannot shrink much; `seed` makes it repeatable.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, ' ');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

struct Member {
  std::string name;
  std::string data;
};

std::vector<Member> read_members(const fs::path& archive) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr) << archive;
  std::vector<Member> out;
  if (zip == nullptr) return out;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    Member m{zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW), std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (f != nullptr) {
      zip_fread(f, m.data.data(), st.size);
      zip_fclose(f);
    }
    out.push_back(std::move(m));
  }
  zip_close(zip);
  return out;
}

std::vector<std::string> names_of(const std::vector<Member>& members) {
  std::vector<std::string> names;
  for (const Member& m : members) names.push_back(m.name);
  return names;
}

core::json::Value report_json_of(const fs::path& archive) {
  const auto members = read_members(archive);
  EXPECT_FALSE(members.empty());
  if (members.empty()) return {};
  auto value = core::json::parse<core::json::Value>(members.front().data);
  EXPECT_TRUE(value.has_value());
  return value ? *value : core::json::Value();
}

RunRecord run(std::string id, std::uint32_t window = 1) {
  RunRecord r;
  r.id = std::move(id);
  r.game_id = "mirandel";
  r.window = window;
  r.build_id = "b1";
  r.version = "1.0.0";
  r.started_at = "2026-03-01T12:00:00Z";
  r.pid = 4242;
  r.previous_copy = "none";
  return r;
}

class ProblemReport : public ::testing::Test {
 protected:
  ProblemReport() {
    fixture_.config.games[0].player_log = PlayerLog{"Palvenstra", "Mirandel"};
    fixture_.clock.set_utc({kNow, 0});
    seams_.random = [](std::size_t bytes) -> core::Result<std::string> { return std::string(bytes * 2, 'a'); };
    seams_.wer_roots = WerRoots{root_ / "ProgramData", root_ / "LocalAppData"};
    seams_.run_script = [](const DiagnosticCommand& command, std::uint64_t limit) -> std::string {
      // The system query names no variables; the survey gets the exe name and install folder.
      if (command.extra_env.empty()) return "ProductName: Debian\nProductVersion: 12\nBuildVersion: 6.1\n";
      return "survey of " + command.extra_env[0].second + " in '" + command.extra_env[1].second +
             "' within " + std::to_string(limit) + " s\n";
    };
  }

  LauncherPtr& launcher() {
    if (!launcher_) launcher_ = fixture_.start();
    return launcher_;
  }
  fs::path data() const { return fixture_.data(); }
  fs::path logs() const { return fixture_.data() / "logs"; }
  fs::path reports() const { return root_ / "reports"; }
  fs::path player_logs() const { return session_.config() / "Palvenstra" / "Mirandel"; }
  fs::path crash_root() const { return root_ / "tmp" / "Palvenstra" / "Mirandel" / "Crashes"; }
  fs::path runs() { return launcher()->runs_dir; }

  std::expected<BuiltReport, std::string> build(const ReportInput& input = {"crash", "  It froze.\n", " me@x "},
                                                const std::optional<std::string>& answer_to = std::nullopt,
                                                std::string_view game = "mirandel") {
    return build_problem_report(*launcher(), game, input, answer_to, logs(), reports(), seams_);
  }

  // An installed build whose `bin/data.pak` is cut short.
  void install_damaged_build() {
    const test::Files files = {{"bin/Tarvo_Mirandel.exe", "MZ game"}, {"bin/data.pak", "0123456789"}};
    pack::BuildSpec spec = test::build_spec("b1", files);
    spec.exe = "bin/Tarvo_Mirandel.exe";
    const auto ref = test::build_with(server_.path(), spec);
    const fs::path folder = root_ / "games" / "mirandel";
    test::install_build(folder, ref, files);
    write_file(folder / "bin" / "data.pak", "01234");
    launcher()->change_settings([&](Settings& s) { s.games["mirandel"].install_dir = folder.string(); });
  }

  TempDir root_;
  TempDir server_;
  test::TempSession session_;
  ScopedEnv tmpdir_{"TMPDIR", made(root_ / "tmp")};
  ScopedEnv tz_{"TZ", "CET-1"};
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  ReportBuildSeams seams_;
};

TEST_F(ProblemReport, AFullTreeGivesTheMembersInOrderAndTheGoldenRecord) {
  write_file(player_logs() / "Player.log", "boot\n[TarvoBoot] stage=menu t=4.2\nauthtoken=abc123\n");
  write_file(player_logs() / "Player-prev.log", "previous\n");
  write_file(player_logs() / "Player-3.log", "third\n");
  const fs::path crash = crash_root() / "2026-03-01_120000";
  write_file(crash / "error.log", "password: hunter2\n");
  write_file(crash / "crash.dmp", std::string("\x00\x01 password: raw", 16));
  set_time(crash, kNow - 3600);
  write_file(logs() / "launcher.log", "launcher line\n");

  std::vector<RunRecord> records = {run("run-3"), run("run-2", 2), run("run-1")};
  records[0].ended_at = "2026-03-01T12:30:00Z";
  records[0].exit_code = -1;
  records[0].seconds = 1800;
  records[0].cpu_seconds = 12.5;
  records[1].log_copied = true;
  records[1].captured = true;
  records[1].hangs = {Hang{"2026-03-01T12:10:00Z", 600, 30, 15, false}};
  records[2].log_copied = true;
  save_runs(runs(), records);
  write_file(runs() / "run-2" / "Player.log", "run two log\n");
  write_file(runs() / "run-2" / "capture" / "modules.txt", "modules\n");
  write_file(runs() / "run-2" / "capture" / "capture.json", "{\"secret\": \"kept raw\"}");
  write_file(runs() / "run-2" / "capture" / "game.dmp", "capture of the game");
  write_file(runs() / "run-1" / "Player.log", "run one log\n");

  install_damaged_build();
  const fs::path wer = root_ / "ProgramData" / "Microsoft/Windows/WER/ReportArchive/AppCrash_Tarvo_Mirandel_1";
  write_file(wer / "Report.wer", "EventType=APPCRASH\n");
  write_file(wer / "memory.hdmp", "not a minidump");
  write_file(wer / "mini.mdmp", "minidump");
  write_file(wer / "empty.mdmp", "");

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  const std::vector<std::string> expected = {
      "report.json",
      "game/Player.log",
      "game/Player-prev.log",
      "game/Player-3.log",
      "crashes/2026-03-01_120000/crash.dmp",
      "crashes/2026-03-01_120000/error.log",
      "launcher/launcher.log",
      "system.txt",
      "runs/run-2-window2.log",
      "runs/run-1-window1.log",
      "captures/run-2/modules.txt",
      "captures/run-2/capture.json",
      "wer/AppCrash_Tarvo_Mirandel_1.txt",
      "diagnostics.txt",
      "captures/run-2/game.dmp",
      "wer/AppCrash_Tarvo_Mirandel_1/mini.mdmp",
  };
  EXPECT_EQ(built->files, expected);
  EXPECT_EQ(built->id, "R-aaaaaa");
  EXPECT_EQ(built->path, (reports() / "Tarvo problem report 2026-03-01 1405 R-aaaaaa.zip").string());
  EXPECT_EQ(built->bytes, fs::file_size(built->path));
  EXPECT_FALSE(built->sent);
  EXPECT_EQ(built->send_error, std::nullopt);
  EXPECT_EQ(built->fields, (ReportFields{"crash", "The game crashed or froze", "It froze.", "me@x", "mirandel", "",
                                         "live", std::string(app_context().version), "Debian 12 (6.1)"}));

  const auto members = read_members(built->path);
  EXPECT_EQ(names_of(members), expected);
  std::map<std::string, std::string> content;
  for (const Member& m : members) content[m.name] = m.data;
  EXPECT_EQ(content["game/Player.log"], "boot\n[TarvoBoot] stage=menu t=4.2\nauthtoken=[removed]\n");
  EXPECT_EQ(content["crashes/2026-03-01_120000/error.log"], "password: [removed]\n");
  EXPECT_EQ(content["crashes/2026-03-01_120000/crash.dmp"], std::string("\x00\x01 password: raw", 16));
  EXPECT_EQ(content["captures/run-2/capture.json"], "{\"secret\": \"kept raw\"}");
  EXPECT_TRUE(content["system.txt"].ends_with("(x86_64).\n\nProductName: Debian\nProductVersion: 12\nBuildVersion: 6.1\n"));
  const std::string install_dir = (root_ / "games" / "mirandel").string();
  EXPECT_TRUE(content["diagnostics.txt"].ends_with(
      "for Tarvo_Mirandel.exe.\nsurvey of Tarvo_Mirandel.exe in '" + install_dir + "' within 90 s\n"))
      << content["diagnostics.txt"];

  // The record, with the temporary folder's path put back to a fixed text.
  std::string record = content["report.json"];
  for (std::size_t at; (at = record.find(root_.path().string())) != std::string::npos;) {
    record.replace(at, root_.path().string().size(), "{root}");
  }
  std::string version_free = record;
  const std::string version = "\"version\": \"" + std::string(app_context().version) + "\"";
  if (auto at = version_free.find(version); at != std::string::npos) {
    version_free.replace(at, version.size(), "\"version\": \"{launcher version}\"");
  }
  EXPECT_EQ(version_free, test::read_file(fs::path(TARVO_TEST_DATA_DIR) / "report" / "report.json"));
}

TEST_F(ProblemReport, NothingToCollectStillGivesTheRecordAndTheTwoSystemTexts) {
  fixture_.config.games[0].player_log.reset();
  write_file(player_logs() / "Player.log", "not read without a playerLog\n");
  auto built = build({"Crash", "", ""});
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->files, (std::vector<std::string>{"report.json", "system.txt", "diagnostics.txt"}));
  EXPECT_EQ(built->fields.category, "other");
  EXPECT_EQ(built->fields.category_label, "Something else");
  const auto record = report_json_of(built->path);
  EXPECT_EQ(*record.find("installCheck"), core::json::Value());
  EXPECT_EQ(*record.find("lastBootStage"), core::json::Value());
  EXPECT_EQ(*record.find("runs"), core::json::Value(core::json::Value::Array{}));
  EXPECT_EQ(read_members(built->path)[2].data.find("survey of Tarvo_Mirandel.exe in '' within 90 s"),
            read_members(built->path)[2].data.size() - std::string("survey of Tarvo_Mirandel.exe in '' within 90 s\n").size());
}

// Another account that makes the company folder in the shared temporary folder first must not
// get the player's files into the report: not through a link, not through a folder it may write.
TEST_F(ProblemReport, CrashFilesBehindALinkOrAFolderOthersCanChangeAreLeftOut) {
  const fs::path company = root_ / "tmp" / "Palvenstra";
  const fs::path home = root_ / "home";
  write_file(home / "Mirandel" / "Crashes" / "ssh" / "id_ed25519", "PRIVATE KEY");
  set_time(home / "Mirandel" / "Crashes" / "ssh", kNow - 60);

  struct Step {
    const char* name;
    std::function<void()> plant;
    fs::path refused;  // the folder the warning names
    const char* reason;
  };
  const std::vector<Step> steps = {
      {"a link to the player's home", [&] { fs::create_directory_symlink(home, company); }, company, "is a link"},
      {"a crash folder the group may write to",
       [&] {
         fs::remove(company);
         write_file(crash_root() / "2026-03-01_120000" / "error.log", "private\n");
         set_time(crash_root() / "2026-03-01_120000", kNow - 60);
         ASSERT_EQ(::chmod(crash_root().c_str(), 0775), 0);
       },
       crash_root(), "can be changed by other users"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.plant();
    Capture capture;
    auto built = build();
    ASSERT_TRUE(built.has_value()) << built.error();
    for (const std::string& name : built->files) EXPECT_FALSE(name.starts_with("crashes/")) << name;
    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{fmt::format("crash files left out of the report: {} {}", step.refused.string(),
                                                   step.reason)});
  }
  // The same folder closed to the group is collected again.
  ASSERT_EQ(::chmod(crash_root().c_str(), 0755), 0);
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(std::count(built->files.begin(), built->files.end(), "crashes/2026-03-01_120000/error.log"), 1);
}

// The engine and the game's tools leave texts of any name in a crash folder: each is scrubbed
// in the archive, while a dump goes in byte for byte.
TEST_F(ProblemReport, EveryCrashTextIsScrubbedWhateverItsName) {
  const fs::path crash = crash_root() / "2026-03-01_120000";
  const std::vector<std::string> texts = {"error.LOG",    "crash.xml", "settings.ini", "game.cfg",
                                          "config.yaml",  "Player.log.1", "README",   "Crash.Txt",
                                          "log.JSON",     "error.log"};
  for (const std::string& name : texts) write_file(crash / name, name + ": user=player password=hunter2\n");
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string_view("token=abc123\r\n")) utf16 += {c, '\0'};
  write_file(crash / "wide.txt", utf16);
  const std::string dump("MDMP\x93\xa7\0\0 password=hunter2", 24);
  write_file(crash / "crash.dmp", dump);
  set_time(crash, kNow - 3600);

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  std::map<std::string, std::string> content;
  for (const Member& m : read_members(built->path)) content[m.name] = m.data;
  const std::string folder = "crashes/2026-03-01_120000/";
  for (const std::string& name : texts) {
    ASSERT_TRUE(content.contains(folder + name)) << name;
    EXPECT_EQ(content[folder + name], name + ": user=player password=[removed]\n");
  }
  EXPECT_EQ(content[folder + "wide.txt"], "token=[removed]\r\n");
  EXPECT_EQ(content[folder + "crash.dmp"], dump);
}

// A private key written as a key's value, in a configuration dump and in a JSON log with real
// line breaks, reaches the archive without a line of its body; the player's own words in the
// record lose what they pasted of a password or a token.
TEST_F(ProblemReport, AKeysPrivateKeyBlockAndThePlayersPastedSecretsStayOut) {
  const std::string body = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIB";
  const fs::path crash = crash_root() / "2026-03-01_120000";
  write_file(crash / "config.yaml",
             "server:\n  private_key: -----BEGIN PRIVATE KEY-----\n" + body + "\n-----END PRIVATE KEY-----\n  port: 7777\n");
  write_file(crash / "service.json",
             "{\"type\": \"service_account\", \"private_key\": \"-----BEGIN RSA PRIVATE KEY-----\n" + body +
                 "\n-----END RSA PRIVATE KEY-----\n\", \"client_email\": \"svc@example.org\"}\n");
  set_time(crash, kNow - 3600);

  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGF5ZXIifQ.c2lnbmF0dXJlMTIz";
  auto built = build({"crash", "It froze after login.\npassword: hunter2\nAuthorization: Bearer " + jwt + "\n",
                      "me@example.org token=abc123def"});
  ASSERT_TRUE(built.has_value()) << built.error();
  std::map<std::string, std::string> content;
  for (const Member& m : read_members(built->path)) content[m.name] = m.data;
  const std::string folder = "crashes/2026-03-01_120000/";
  EXPECT_EQ(content[folder + "config.yaml"], "server:\n  private_key: [removed]\n  port: 7777\n");
  EXPECT_EQ(content[folder + "service.json"],
            "{\"type\": \"service_account\", \"private_key\": \"[removed]\n\", \"client_email\": \"svc@example.org\"}\n");

  const std::string told = "It froze after login.\npassword: [removed]\nAuthorization: Bearer [removed]";
  const auto record = report_json_of(built->path);
  EXPECT_EQ(*record.find("description"), core::json::Value(told));
  EXPECT_EQ(*record.find("contact"), core::json::Value("me@example.org token=[removed]"));
  // The upload's fields and the ticket are made from these.
  EXPECT_EQ(built->fields.description, told);
  EXPECT_EQ(built->fields.contact, "me@example.org token=[removed]");
  for (const auto& [name, data] : content) {
    for (const std::string_view secret : {std::string_view("hunter2"), std::string_view(jwt), std::string_view("qhkiG9w0")}) {
      EXPECT_EQ(data.find(secret), std::string::npos) << name << " holds " << secret;
    }
  }
}

std::string utf16(std::string_view ascii, bool little_endian) {
  std::string out;
  for (const char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Texts as a crash, a power cut or a Windows tool leaves them: NULs before or between records,
// UTF-16 of either byte order with or without its mark. Each is scrubbed in the archive, in
// the crash folder and in the game's logs alike; a dump still goes in byte for byte.
TEST_F(ProblemReport, TextsWithNulsAndInUtf16AreScrubbedAndDumpsStayRaw) {
  const std::string secret = "login player password=hunter2\r\n";
  const std::string kept = "login player password=[removed]\r\n";
  const std::string nul16(16, '\0');
  const fs::path crash = crash_root() / "2026-03-01_120000";
  write_file(crash / "power-cut.log", nul16 + secret);
  write_file(crash / "stray-nul.txt", "first\n" + std::string(1, '\0') + secret);
  write_file(crash / "padded.log", secret + std::string(4096, '\0'));
  write_file(crash / "wide-be", "\xFE\xFF" + utf16(secret, false));
  write_file(crash / "wide-be-nomark.cfg", utf16(secret, false));
  write_file(crash / "wide-le-nomark.ini", utf16(secret, true));
  // A minidump: small numbers beside their zeros, a module name in UTF-16, memory with a secret.
  std::string dump("MDMP\x93\xa7\0\0\x0c\0\0\0\x20\0\0\0", 16);
  for (std::uint32_t i = 0; i < 16; ++i) dump.append(reinterpret_cast<const char*>(&i), 4);
  dump += utf16("C:\\Games\\Mirandel\\Tarvo_Mirandel.exe", true) + secret + std::string("\0\x01\xff", 3);
  write_file(crash / "crash.dmp", dump);
  set_time(crash, kNow - 3600);

  write_file(player_logs() / "Player.log", "\xFF\xFE" + utf16("[TarvoBoot] stage=menu t=1\n" + secret, true));
  write_file(player_logs() / "Player-prev.log", utf16(secret, false));
  write_file(player_logs() / "Player-2.log", nul16 + secret);

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  std::map<std::string, std::string> content;
  for (const Member& m : read_members(built->path)) content[m.name] = m.data;
  const std::string folder = "crashes/2026-03-01_120000/";
  EXPECT_EQ(content[folder + "power-cut.log"], nul16 + kept);
  EXPECT_EQ(content[folder + "stray-nul.txt"], "first\n" + std::string(1, '\0') + kept);
  EXPECT_EQ(content[folder + "padded.log"], kept + std::string(4096, '\0'));
  for (const char* name : {"wide-be", "wide-be-nomark.cfg", "wide-le-nomark.ini"}) {
    EXPECT_EQ(content[folder + name], kept) << name;
  }
  EXPECT_EQ(content[folder + "crash.dmp"], dump);
  EXPECT_EQ(content["game/Player.log"], "[TarvoBoot] stage=menu t=1\n" + kept);
  EXPECT_EQ(content["game/Player-prev.log"], kept);
  EXPECT_EQ(content["game/Player-2.log"], nul16 + kept);
  const auto record = report_json_of(built->path);
  EXPECT_EQ(*record.find("lastBootStage"),
            core::json::Value(core::json::Value::Object{{"stage", core::json::Value("menu")}, {"t", core::json::Value("1")}}));
}

// ---- texts whose form is unsure or changes along the file ---------------------------------

enum class Form { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

// `text` in `form`, without a byte-order mark.
std::string encoded(std::u32string_view text, Form form) {
  std::string out;
  const auto put = [&](std::uint32_t unit, int bytes, bool little) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(unit >> (8 * (little ? k : bytes - 1 - k)));
  };
  for (const char32_t c : text) {
    switch (form) {
      case Form::Utf8: core::append_utf8(out, c); break;
      case Form::Utf16Le:
      case Form::Utf16Be: {
        const bool little = form == Form::Utf16Le;
        if (c >= 0x10000) {
          put(0xD800 + ((c - 0x10000) >> 10), 2, little);
          put(0xDC00 + ((c - 0x10000) & 0x3FF), 2, little);
        } else {
          put(c, 2, little);
        }
        break;
      }
      case Form::Utf32Le: put(c, 4, true); break;
      case Form::Utf32Be: put(c, 4, false); break;
    }
  }
  return out;
}

// The code points of a member's UTF-8 text; a byte that is no character is passed over.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// Where `secret` can still be read in `member`: its bytes in each encoding, and its characters
// written back in each encoding (mojibake that gives the secret back when read the other way).
std::vector<std::string> readable_secret(std::string_view member, std::u32string_view secret) {
  std::vector<std::string> found;
  const std::pair<Form, const char*> forms[] = {{Form::Utf8, "UTF-8"},
                                                {Form::Utf16Le, "UTF-16LE"},
                                                {Form::Utf16Be, "UTF-16BE"},
                                                {Form::Utf32Le, "UTF-32LE"},
                                                {Form::Utf32Be, "UTF-32BE"}};
  const std::u32string characters = code_points(member);
  for (const auto& [form, name] : forms) {
    if (member.find(encoded(secret, form)) != std::string_view::npos) found.push_back(std::string("bytes in ") + name);
    if (encoded(characters, form).find(encoded(secret, Form::Utf8)) != std::string::npos) {
      found.push_back(std::string("characters written back in ") + name);
    }
  }
  return found;
}

// A planted password must leave every road into the archive unreadable in every encoding, however
// the text around it is written: another script with a stray control, a form that changes past
// the first 64 KiB or only in a large log's tail, UTF-32.
TEST_F(ProblemReport, APlantedPasswordIsUnreadableInTheArchiveInEveryEncoding) {
  const std::u32string secret = U"hunter2";
  const std::u32string line = U"login player password=hunter2\n";
  const std::u32string cyrillic = U"Загрузка уровня завершена успешно\n";
  const std::u32string cjk = U"游戏已启动，正在加载资源。玩家已登录。\n";
  const std::u32string cjk_unspaced = U"游戏已启动，正在加载资源。玩家已登录。";
  std::u32string latin;
  while (latin.size() < 70 * 1024) latin += U"[12:00:00] frame took 16 ms\n";
  const auto times = [](std::u32string_view text, int count) {
    std::u32string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  const auto le = [](std::u32string_view text) { return encoded(text, Form::Utf16Le); };
  const auto be = [](std::u32string_view text) { return encoded(text, Form::Utf16Be); };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"UTF-16LE Cyrillic with an ESC", le(times(cyrillic, 20) + U"\x1B[0m" + line + times(cyrillic, 20))},
      {"UTF-16LE Cyrillic with a BEL", le(times(cyrillic, 20) + U"\a" + line + times(cyrillic, 20))},
      {"UTF-16LE CJK with a VT", le(times(cjk, 20) + U"\v" + line + times(cjk, 20))},
      {"UTF-16LE CJK with a cut surrogate pair",
       le(times(cjk, 20)) + "\x3D\xD8"s + le(U"x " + line + times(cjk, 20))},
      {"UTF-16LE appended to UTF-8 past 64 KiB", encoded(latin, Form::Utf8) + le(line + latin.substr(0, 4096))},
      {"UTF-8 appended to marked UTF-16LE", "\xFF\xFE"s + le(latin.substr(0, 4096)) + encoded(line + latin, Form::Utf8)},
      {"UTF-8 appended to marked UTF-16LE at an odd offset",
       "\xFF\xFE"s + le(latin.substr(0, 4096)) + "!" + encoded(line, Form::Utf8)},
      {"UTF-32LE", encoded(times(cyrillic, 4) + line + times(cyrillic, 4), Form::Utf32Le)},
      {"UTF-32BE", encoded(times(cyrillic, 4) + line + times(cyrillic, 4), Form::Utf32Be)},
      {"UTF-32LE with its mark", "\xFF\xFE\0\0"s + encoded(line + times(cjk, 4), Form::Utf32Le)},
      // Chinese without a blank or a line feed: its UTF-16LE holds no NUL byte at all.
      {"UTF-8 planted in marked UTF-16LE that holds no NUL",
       "\xFF\xFE"s + le(times(cjk_unspaced, 20)) + encoded(line, Form::Utf8) + le(times(cjk_unspaced, 20))},
      // One stray byte (a line feed) in a UTF-16LE line, inside its key word: every reading is a
      // byte off after it.
      {"a stray byte in a UTF-16LE key word",
       le(latin.substr(0, 28) + U"login player pa") + "\n" + le(U"ssword=hunter2\r\n" + latin.substr(0, 28))},
      {"a stray byte in a UTF-16BE key word",
       be(latin.substr(0, 28) + U"login player pa") + "\n" + be(U"ssword=hunter2\r\n" + latin.substr(0, 28))},
      {"a stray byte in a marked UTF-16LE key word past 16 KiB",
       "\xFF\xFE"s + le(latin.substr(0, 20000) + U"login player pa") + "\n" + le(U"ssword=hunter2\r\n" + latin.substr(0, 4096))},
      // Over 8 MiB: only the tail is read, after a head that says ASCII.
      {"a large log with an ASCII head and a UTF-16LE tail",
       std::string(kReportTailBytes, 'a') + "\n" + le(times(U"x", 2048) + U"\n" + line + latin.substr(0, 4096))},
  };
  const fs::path crash = crash_root() / "2026-03-01_120000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(crash);
    fs::create_directories(crash);
    write_file(player_logs() / "Player.log", c.bytes);
    if (c.bytes.size() <= kCrashFileMaxBytes) {
      write_file(crash / "notes.txt", c.bytes);
      write_file(crash / "settings.cfg", c.bytes);  // text by its content alone
    }
    set_time(crash, kNow - 3600);
    auto built = build();
    ASSERT_TRUE(built.has_value()) << built.error();
    std::map<std::string, std::string> content;
    for (const Member& m : read_members(built->path)) content[m.name] = m.data;
    std::vector<std::string> roads = {"game/Player.log"};
    if (c.bytes.size() <= kCrashFileMaxBytes) {
      roads.push_back("crashes/2026-03-01_120000/notes.txt");
      roads.push_back("crashes/2026-03-01_120000/settings.cfg");
    }
    for (const std::string& road : roads) {
      ASSERT_TRUE(content.contains(road)) << road;
      EXPECT_EQ(readable_secret(content[road], secret), std::vector<std::string>{}) << road;
      EXPECT_NE(content[road].find("[removed]"), std::string::npos) << road;
    }
  }
}

// Secrets in the forms that no key word names, in crash files written in UTF-16 (a JSON key
// spelled with escapes, a SQL statement, a chat bot's token) and in the game's log; the text
// around them reaches the archive as it was.
TEST_F(ProblemReport, SecretsKnownByTheirFormGoFromUtf16CrashFiles) {
  const std::string bot = "MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.abcdefghijklmnopqrstuvwxyz0123456789AB";
  const std::string json = "{\"p\\u0061ssword\":\"hunter2\",\"user\":\"bob\"}\r\n";
  const std::string sql = "CREATE USER 'game'@'%' IDENTIFIED BY 'Winter2026!';\r\n";
  const std::string chat = "bot.run(\"" + bot + "\")\r\n";
  const fs::path crash = crash_root() / "2026-03-01_120000";
  write_file(crash / "settings.json", "\xFF\xFE"s + utf16(json, true));
  write_file(crash / "setup.log", utf16(sql, false));
  write_file(crash / "bot.txt", "\xFE\xFF"s + utf16(chat, false));
  // French as a Windows-1252 text writes it: a no-break space before the colon.
  write_file(crash / "reglages.txt", "Param\xE8tres r\xE9seau ok\r\nMot de passe\xA0: Kettle99\r\n");
  set_time(crash, kNow - 3600);
  write_file(player_logs() / "Player.log", "contrase\xC3\xB1" "a=Kettle99 usuario=bob\nlogin bob Kettle99\n");

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  std::map<std::string, std::string> content;
  for (const Member& m : read_members(built->path)) content[m.name] = m.data;
  const std::string folder = "crashes/2026-03-01_120000/";
  EXPECT_EQ(content[folder + "settings.json"], "{\"p\\u0061ssword\":\"[removed]\",\"user\":\"bob\"}\r\n");
  EXPECT_EQ(content[folder + "setup.log"], "CREATE USER 'game'@'%' IDENTIFIED BY '[removed]';\r\n");
  EXPECT_EQ(content[folder + "bot.txt"], "bot.run(\"[removed]\")\r\n");
  EXPECT_EQ(content[folder + "reglages.txt"], "Param\xC3\xA8tres r\xC3\xA9seau ok\r\nMot de passe\xC2\xA0: [removed]\r\n");
  EXPECT_EQ(content["game/Player.log"], "contrase\xC3\xB1" "a=[removed] usuario=bob\nlogin bob [removed]\n");
}

// A Latin-1 line in the game's log keeps its letters, and a masked password keeps the rest of its
// line; the player's sentence after a password and the contact's brackets stay in report.json.
TEST_F(ProblemReport, OrdinaryTextAroundASecretStaysAsItWas) {
  write_file(player_logs() / "Player.log",
             "Param\xe8tres r\xe9seau ok\n[auth] login ok user=bob password=******** took=35ms region=eu\n"
             "login ok password=hunter2 level=castle fps=60\n");
  const std::string told =
      "The map froze at 40% loading. I logged in with password=hunter2 then opened the map and it froze. Since 1.1.0 "
      "it happens every time, on the castle level only.";
  auto built = build({"crash", told, "me@example.org (pass: hunter3)"});
  ASSERT_TRUE(built.has_value()) << built.error();
  std::map<std::string, std::string> content;
  for (const Member& m : read_members(built->path)) content[m.name] = m.data;
  EXPECT_EQ(content["game/Player.log"],
            "Param\xC3\xA8tres r\xC3\xA9seau ok\n[auth] login ok user=bob password=******** took=35ms region=eu\n"
            "login ok password=[removed] level=castle fps=60\n");
  const std::string kept =
      "The map froze at 40% loading. I logged in with password=[removed] then opened the map and it froze. Since "
      "1.1.0 it happens every time, on the castle level only.";
  const auto record = report_json_of(built->path);
  EXPECT_EQ(*record.find("description"), core::json::Value(kept));
  EXPECT_EQ(*record.find("contact"), core::json::Value("me@example.org (pass: [removed])"));
  EXPECT_EQ(built->fields.description, kept);
  EXPECT_EQ(built->fields.contact, "me@example.org (pass: [removed])");
}

TEST_F(ProblemReport, FailuresBeforeAndAtTheWrite) {
  EXPECT_EQ(build({"crash", "", ""}, std::nullopt, "x").error(), "unknown game 'x'");
  EXPECT_EQ(build({"crash", "", ""}, std::string("../x")).error(), "not a report number");
  seams_.random = [](std::size_t) -> core::Result<std::string> {
    return std::unexpected(core::CoreError::invalid_data("no secure random source: OS Error: test"));
  };
  EXPECT_EQ(build().error(), core::CoreError::invalid_data("no secure random source: OS Error: test").display());
  EXPECT_FALSE(fs::exists(reports()));

  seams_.random = [](std::size_t bytes) -> core::Result<std::string> { return std::string(bytes * 2, 'b'); };
  write_file(reports(), "a file where the folder should be");
  const auto failed = build();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Can't create " + reports().string() + ": ")) << failed.error();
  EXPECT_EQ(test::read_file(reports()), "a file where the folder should be");
}

TEST_F(ProblemReport, AnAnswerIsNamedAndLoggedAsOne) {
  Capture capture;
  auto built = build({"crash", "more", ""}, std::string("T1"));
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(fs::path(built->path).filename(), "Tarvo problem report 2026-03-01 1405 T1 answer.zip");
  EXPECT_EQ(built->id, "T1");
  const auto record = report_json_of(built->path);
  EXPECT_EQ(*record.find("answerTo"), core::json::Value("T1"));
  EXPECT_EQ(*record.find("createdAt"), core::json::Value("2026-03-01T13:05:00Z"));
  const std::string line = fmt::format("problem report T1 answer saved: {} (3 files, {} bytes)", built->path, built->bytes);
  bool logged = false;
  for (const auto& l : capture.lines()) {
    logged = logged || (l.level == Level::Info && l.target == "tarvo_launcher::report" && l.message == line);
  }
  EXPECT_TRUE(logged) << line;
}

TEST_F(ProblemReport, LauncherLogsRunCopiesAndRecordsTakeTheFirstFew) {
  for (int i = 1; i <= 4; ++i) {
    const fs::path log = logs() / fmt::format("log-{}.log", i);
    write_file(log, fmt::format("log {}\n", i));
    set_time(log, kNow - 100 * i);
  }
  fs::create_directories(logs() / "folder.log");
  std::vector<RunRecord> records;
  for (int i = 7; i >= 1; --i) records.push_back(run(fmt::format("run-{}", i)));
  for (std::size_t i = 0; i < 4; ++i) records[i].log_copied = true;
  save_runs(runs(), records);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i != 1) write_file(runs() / records[i].id / "Player.log", "copy\n");
  }

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->files, (std::vector<std::string>{"report.json", "launcher/log-1.log", "launcher/log-2.log",
                                                    "launcher/log-3.log", "system.txt", "runs/run-7-window1.log",
                                                    "runs/run-5-window1.log", "diagnostics.txt"}));
  const auto record = report_json_of(built->path);
  const auto* kept = record.find("runs")->as_array();
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->size(), 5u);
  EXPECT_EQ(*kept->front().find("id"), core::json::Value("run-7"));
  EXPECT_EQ(*kept->back().find("id"), core::json::Value("run-3"));
}

TEST_F(ProblemReport, LastSessionNullUntilStartedAndOpenWhileRunning) {
  const auto last_session = [&] { return *report_json_of(build()->path).find("lastSession"); };
  EXPECT_EQ(last_session(), core::json::Value());

  launcher_state(*launcher()).runtime.with([](RuntimeTable& t) {
    t["mirandel"].last_run = LastRun{"2026-03-01T13:00:00Z", {}, {}, {}};
  });
  fs::remove_all(reports());
  EXPECT_EQ(core::json::to_compact(last_session()),
            R"({"endedAt":null,"exitCode":null,"seconds":null,"startedAt":"2026-03-01T13:00:00Z"})");

  launcher_state(*launcher()).runtime.with([](RuntimeTable& t) {
    t["mirandel"].last_run = LastRun{"2026-03-01T13:00:00Z", "2026-03-01T13:04:00Z", 240, -11};
  });
  fs::remove_all(reports());
  EXPECT_EQ(core::json::to_compact(last_session()),
            R"({"endedAt":"2026-03-01T13:04:00Z","exitCode":-11,"seconds":240,"startedAt":"2026-03-01T13:00:00Z"})");
}

TEST_F(ProblemReport, TwoCrashReportRootsWithOneFolderNameGiveOneEntry) {
  for (const char* root : {"ProgramData", "LocalAppData"}) {
    const fs::path folder = root_ / root / "Microsoft/Windows/WER/ReportQueue/AppHang_Tarvo_Mirandel.exe_7";
    write_file(folder / "Report.wer", std::string("from ") + root);
    write_file(folder / "a.mdmp", std::string("dump from ") + root);
    set_time(folder, root == std::string("ProgramData") ? kNow - 10 : kNow - 20);
  }
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->files, (std::vector<std::string>{"report.json", "system.txt", "wer/AppHang_Tarvo_Mirandel.exe_7.txt",
                                                    "diagnostics.txt", "wer/AppHang_Tarvo_Mirandel.exe_7/a.mdmp"}));
  std::map<std::string, std::string> content;
  for (const Member& m : read_members(built->path)) content[m.name] = m.data;
  EXPECT_EQ(content["wer/AppHang_Tarvo_Mirandel.exe_7.txt"], "from ProgramData");
  EXPECT_EQ(content["wer/AppHang_Tarvo_Mirandel.exe_7/a.mdmp"], "dump from ProgramData");
}

// The two crash folders' files share one budget, the newest files first: what does not fit is
// named in report.json and stands in the archive's listing as a line that says so.
TEST_F(ProblemReport, CrashFilesShareOneBudgetNewestFirstAndWhatIsLeftOutIsNamed) {
  const fs::path newer = crash_root() / "2026-03-01_120000";
  const fs::path older = crash_root() / "2026-03-01_110000";
  std::string log;
  while (log.size() < 6 * kMiB) log += "[12:00] frame took 16 ms; password=hunter2\n";
  write_file(newer / "error.log", log);
  write_file(newer / "crash.dmp", noise(20 * kMiB, 5));
  write_file(older / "old.log", std::string(9 * kMiB, 'o'));  // its 8 MiB tail would pass the 32 MiB
  write_file(older / "notes.txt", "token: abc123\n");       // older still, but small enough
  set_time(newer / "error.log", kNow - 1800);
  set_time(newer / "crash.dmp", kNow - 2400);
  set_time(older / "old.log", kNow - 7200);
  set_time(older / "notes.txt", kNow - 10800);
  set_time(newer, kNow - 1800);
  set_time(older, kNow - 7200);

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  const std::vector<std::string> crashes = {"crashes/2026-03-01_120000/crash.dmp", "crashes/2026-03-01_120000/error.log",
                                            "crashes/2026-03-01_110000/notes.txt", "crashes/2026-03-01_110000/old.log"};
  std::vector<std::string> listed;
  for (const std::string& name : built->files) {
    if (name.starts_with("crashes/")) listed.push_back(name);
  }
  EXPECT_EQ(listed, crashes);
  const auto record = report_json_of(built->path);
  ASSERT_NE(record.find("crashFiles"), nullptr);
  EXPECT_EQ(core::json::to_compact(*record.find("crashFiles")),
            R"({"included":["crashes/2026-03-01_120000/crash.dmp","crashes/2026-03-01_120000/error.log",)"
            R"("crashes/2026-03-01_110000/notes.txt"],"leftOut":["crashes/2026-03-01_110000/old.log"],"notListed":0})");
  std::map<std::string, std::string> content;
  std::uint64_t taken = 0;
  for (const Member& m : read_members(built->path)) {
    content[m.name] = m.data;
    if (m.name.starts_with("crashes/")) taken += m.data.size();
  }
  EXPECT_LE(taken, 32 * kMiB);
  EXPECT_EQ(content["crashes/2026-03-01_110000/old.log"],
            fmt::format("[left out: the crash files of a report take 32 MB together at most, and newer ones came "
                        "first; this file has {} bytes]\n",
                        9 * kMiB));
  EXPECT_EQ(content["crashes/2026-03-01_110000/notes.txt"], "token: [removed]\n");
  EXPECT_EQ(content["crashes/2026-03-01_120000/crash.dmp"].size(), 20 * kMiB);
  EXPECT_EQ(content["crashes/2026-03-01_120000/error.log"].find("hunter2"), std::string::npos);
}

// Crash folders and files whose names differ only in bytes that are no UTF-8 give members of
// their own, with the bytes readable, also beside a name that already spells an escape; the
// reports folder then holds the archive and nothing else.
TEST_F(ProblemReport, CrashNamesThatAreNoUtf8GiveAMemberEach) {
  const fs::path first = crash_root() / "c\xff";
  const fs::path second = crash_root() / "c\xfe";
  write_file(first / "a\xff.txt", "one");
  write_file(first / "a\xfe.txt", "two");
  write_file(first / "a%FF.txt", "three");
  write_file(second / "a\xff.txt", "four");
  set_time(first, kNow - 60);
  set_time(second, kNow - 120);

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  std::map<std::string, std::string> crashes;
  for (const Member& m : read_members(built->path)) {
    if (m.name.starts_with("crashes/")) crashes[m.name] = m.data;
  }
  EXPECT_EQ(crashes, (std::map<std::string, std::string>{{"crashes/c%FF/a%FF.txt", "one"},
                                                         {"crashes/c%FF/a%FE.txt", "two"},
                                                         {"crashes/c%FF/a%25FF.txt", "three"},
                                                         {"crashes/c%FE/a%FF.txt", "four"}}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(reports())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{fs::path(built->path).filename()});
}

// A report killed while it writes its archive on a drive without unnamed files (exFAT through
// FUSE, as players share with Windows; for an ordinary user, a folder whose unnamed files the
// writer is refused) leaves its temporary file. The next report removes it once it is more than
// a minute old, while one just written (another report still writing) stays.
TEST_F(ProblemReport, TheNextReportRemovesWhatAKilledOneLeftOnADriveWithoutUnnamedFiles) {
  const test::ExfatDisk disk(root_ / "drive", "077");
  const bool exfat = disk.mounted();
  if (!exfat) std::printf("without the exFAT drive (%s): unnamed files are refused instead\n", disk.why().c_str());
  const fs::path folder = exfat ? disk / "Reports" : root_ / "plain";
  fs::create_directories(folder);
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Killed by the kernel at its first write of the archive's bytes; gives the file it left.
  const auto killed_write = [&]() -> std::string {
    const std::vector<std::string> before = listing();
    const pid_t child = ::fork();
    if (child == 0) {
      if (!exfat && !test::fail_calls_from_now_on({test::kOpenatUnnamed}, EOPNOTSUPP)) std::_Exit(test::kFilterRefused);
      if (!test::killed_at_next_write()) std::_Exit(test::kFilterRefused);
      (void)build_report_zip(folder / "killed.zip", "{}", {{"system.txt", "s"}}, {});
      std::_Exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the write was not killed: " << status;
    std::vector<std::string> left;
    for (const std::string& name : listing()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) left.push_back(name);
    }
    EXPECT_EQ(left.size(), 1u) << "what the killed write left";
    return left.size() == 1 && is_report_temporary_name(left[0]) ? left[0] : std::string();
  };
  const std::string old_one = killed_write();
  ASSERT_FALSE(old_one.empty());
  set_time(folder / old_one, kNow - 61);
  const std::string fresh_one = killed_write();
  ASSERT_FALSE(fresh_one.empty());
  set_time(folder / fresh_one, kNow - 10);

  auto built = build_problem_report(*launcher(), "mirandel", {"crash", "", ""}, std::nullopt, logs(), folder, seams_);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(listing(), (std::vector<std::string>{fresh_one, fs::path(built->path).filename()}));
}

// Two crash folders of many files: the report takes the newest files up to their number, names
// each of them in report.json, and counts the others there once.
TEST_F(ProblemReport, ManyCrashFilesAreTakenNewestFirstUpToTheirNumberAndTheRestCounted) {
  const fs::path newer = crash_root() / "2026-03-01_120000";
  const fs::path older = crash_root() / "2026-03-01_110000";
  const std::size_t per_folder = kCrashFilesMaxCount - 100;
  for (std::size_t i = 0; i < per_folder; ++i) {
    write_file(newer / fmt::format("{:04}.log", i), "");
    write_file(older / fmt::format("{:04}.dmp", i), "");
    // The older folder's files count down in time from its first name.
    set_time(newer / fmt::format("{:04}.log", i), kNow - 600);
    set_time(older / fmt::format("{:04}.dmp", i), kNow - 3600 - static_cast<std::int64_t>(i));
  }
  set_time(newer, kNow - 600);
  set_time(older, kNow - 3600);

  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < per_folder; ++i) expected.push_back(fmt::format("crashes/2026-03-01_120000/{:04}.log", i));
  for (std::size_t i = 0; i < kCrashFilesMaxCount - per_folder; ++i) {
    expected.push_back(fmt::format("crashes/2026-03-01_110000/{:04}.dmp", i));
  }
  std::vector<std::string> members;
  for (const std::string& name : names_of(read_members(built->path))) {
    if (name.starts_with("crashes/")) members.push_back(name);
  }
  EXPECT_EQ(members, expected);
  const auto record = report_json_of(built->path);
  const core::json::Value* crash_files = record.find("crashFiles");
  ASSERT_NE(crash_files, nullptr);
  ASSERT_NE(crash_files->find("included"), nullptr);
  ASSERT_NE(crash_files->find("notListed"), nullptr);
  EXPECT_EQ(core::json::to_compact(*crash_files->find("included")),
            core::json::to_compact(core::json::Value(core::json::Value::Array(expected.begin(), expected.end()))));
  EXPECT_EQ(core::json::to_compact(*crash_files->find("leftOut")), "[]");
  EXPECT_EQ(core::json::to_compact(*crash_files->find("notListed")), std::to_string(2 * per_folder - kCrashFilesMaxCount));
}

TEST_F(ProblemReport, ALargeArchiveWithDumpsIsWrittenOnceMoreWithoutThem) {
  // 30 MiB of crash file that Deflate cannot shrink, and 20 MiB of capture dump: 50 MiB.
  const fs::path crash = crash_root() / "big";
  write_file(crash / "blob.bin", noise(30 * kMiB, 1));
  set_time(crash, kNow - 60);
  std::vector<RunRecord> records = {run("run-1"), run("run-0")};
  records[0].captured = true;
  records[1].captured = true;
  save_runs(runs(), records);
  write_file(runs() / "run-1" / "capture" / "game.dmp", noise(18 * kMiB, 2));
  write_file(runs() / "run-0" / "capture" / "game.dmp", "");

  Capture capture;
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->files, (std::vector<std::string>{"report.json", "crashes/big/blob.bin", "system.txt", "diagnostics.txt"}));
  EXPECT_EQ(built->bytes, fs::file_size(built->path));
  EXPECT_LT(built->bytes, 40 * kMiB);
  std::size_t warnings = 0;
  for (const auto& line : capture.lines()) {
    if (line.level != Level::Warn) continue;
    ++warnings;
    EXPECT_EQ(line.target, "tarvo_launcher::report");
    EXPECT_TRUE(line.message.starts_with("report R-aaaaaa: ")) << line.message;
    EXPECT_TRUE(line.message.ends_with(" bytes with dumps, writing it again without them")) << line.message;
  }
  EXPECT_EQ(warnings, 1u);
  const auto record = report_json_of(built->path);
  EXPECT_EQ(core::json::to_compact(*record.find("dumps")),
            R"({"included":[],"leftOut":["captures/run-0/game.dmp","captures/run-1/game.dmp"]})");
  EXPECT_EQ(names_of(read_members(built->path)), built->files);
}

TEST_F(ProblemReport, ALargeArchiveWithoutDumpsIsNotWrittenAgain) {
  // 30 MiB of crash file and 20 MiB of a capture's module list, neither of which Deflate shrinks.
  const fs::path crash = crash_root() / "big";
  write_file(crash / "a.bin", noise(30 * kMiB, 3));
  set_time(crash, kNow - 60);
  std::vector<RunRecord> records = {run("run-1")};
  records[0].captured = true;
  save_runs(runs(), records);
  write_file(runs() / "run-1" / "capture" / "modules.txt", noise(20 * kMiB, 4));
  Capture capture;
  auto built = build();
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_GT(built->bytes, 48 * kMiB);
  for (const auto& line : capture.lines()) EXPECT_NE(line.level, Level::Warn) << line.message;
}

TEST(ReportJson, TheViewsBuildsAndStateWithSortedKeysAndNonFiniteNumbersAsNull) {
  ReportState state;
  state.id = "R-1";
  state.game_id = "mirandel";
  state.view.name = "Mirandel";
  state.view.channel = "beta";
  state.view.installed = InstalledBuildView{"b1", "1.0.0", 123};
  state.view.latest = LatestBuildView{"b2", "1.1.0", "Title", "2026-01-01T00:00:00Z", true, 5, 6};
  core::ProgressSnapshot progress;
  progress.job = core::JobKind::Update;
  progress.phase = core::ProgressPhase::Downloading;
  progress.percent = 12.5;
  progress.bytes_per_second = std::numeric_limits<double>::infinity();
  state.view.state = state::Working{core::JobKind::Update, progress};
  std::vector<RunRecord> runs(7, run("r"));
  runs[0].cpu_seconds = std::numeric_limits<double>::quiet_NaN();
  state.runs = runs;

  const core::json::Value record = write_report_json(state, std::nullopt);
  EXPECT_EQ(core::json::to_compact(*record.find("game")),
            R"({"channel":"beta","extraWindows":0,"id":"mirandel","installDir":null,)"
            R"("installed":{"buildId":"b1","installedBytes":123,"version":"1.0.0"},)"
            R"("latest":{"buildId":"b2","version":"1.1.0"},"name":"Mirandel",)"
            R"("state":{"job":"update","kind":"working","progress":{"bytesPerSecond":null,"checkDone":0,)"
            R"("checkTotal":0,"doneBytes":0,"downloadDone":0,"downloadTotal":0,"etaSeconds":null,"filesDone":0,)"
            R"("filesTotal":0,"localDone":0,"localTotal":0,"percent":12.5,"phase":"downloading","totalBytes":0}}})");
  const core::json::Value* kept = record.find("runs");
  ASSERT_TRUE(kept != nullptr && kept->as_array() != nullptr);
  EXPECT_EQ(kept->as_array()->size(), 5u);
  EXPECT_NE(report_json_text(record).find("\"cpuSeconds\": null"), std::string::npos);
  EXPECT_EQ(core::json::to_compact(*record.find("dumps")), R"({"included":[],"leftOut":[]})");
  EXPECT_EQ(core::json::to_compact(*record.find("files")), R"(["report.json"])");

  state.view.state = state::Paused{core::JobKind::Repair, std::nullopt};
  EXPECT_EQ(core::json::to_compact(*write_report_json(state, std::nullopt).find("game")->find("state")),
            R"({"job":"repair","kind":"paused","progress":null})");
}

}  // namespace
}  // namespace tarvo::launcher
