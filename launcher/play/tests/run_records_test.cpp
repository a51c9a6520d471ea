// runs.json and the run folders: reading, writing, retention and changes by run id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

RunRecord started(std::string id, std::string game = "mirandel") {
  RunRecord run;
  run.id = std::move(id);
  run.game_id = std::move(game);
  run.window = 1;
  run.build_id = "b1";
  run.version = "1.0.0";
  run.started_at = "2026-03-14T18:05:12Z";
  run.pid = 4242;
  run.previous_copy = "none";
  return run;
}

std::string run_id(int n) { return "20260314-1805" + std::to_string(10 + n) + "-00aa"; }

std::vector<std::string> ids_of(const std::vector<RunRecord>& runs) {
  std::vector<std::string> ids;
  for (const auto& run : runs) ids.push_back(run.id);
  return ids;
}

// A record as the file holds it, with `extra` spliced in before the closing brace.
std::string record_json(std::string_view id, std::string_view extra = "") {
  return std::string(R"({"id":")") + std::string(id) +
         R"(","gameId":"g","window":1,"buildId":"b","version":"1","startedAt":"2026-01-01T00:00:00Z","pid":7)" +
         std::string(extra) + "}";
}

// record_run_start creates the missing data/runs folders itself; the file is two-space indented
// with keys in a fixed order, unset optional fields as null, no hangs as [], both flags false, and
// no newline at the end.
TEST(RunRecords, TheFirstStartCreatesTheFolderAndWritesEveryKey) {
  TempDir dir;
  const fs::path runs = dir / "data" / "runs";
  record_run_start(runs, started("20260314-180512-00aa"));
  EXPECT_EQ(read_file(runs / "runs.json"),
            "{\n"
            "  \"runs\": [\n"
            "    {\n"
            "      \"id\": \"20260314-180512-00aa\",\n"
            "      \"gameId\": \"mirandel\",\n"
            "      \"window\": 1,\n"
            "      \"buildId\": \"b1\",\n"
            "      \"version\": \"1.0.0\",\n"
            "      \"startedAt\": \"2026-03-14T18:05:12Z\",\n"
            "      \"pid\": 4242,\n"
            "      \"previousCopy\": \"none\",\n"
            "      \"firstWindowMs\": null,\n"
            "      \"inFront\": null,\n"
            "      \"hangs\": [],\n"
            "      \"peakPrivateMb\": null,\n"
            "      \"cpuSeconds\": null,\n"
            "      \"endedAt\": null,\n"
            "      \"seconds\": null,\n"
            "      \"exitCode\": null,\n"
            "      \"logCopied\": false,\n"
            "      \"captured\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the file back gives a record equal to the one started, so every written key
  // round-trips.
  EXPECT_EQ(load_runs(runs), std::vector<RunRecord>{started("20260314-180512-00aa")});
}

// Every optional field is filled in here, and the written text is checked piece by piece because
// the whole file would repeat the first test.
TEST(RunRecords, FilledInFieldsAndTheirWrittenForm) {
  TempDir dir;
  RunRecord run = started("r1");
  run.first_window_ms = 3012;
  run.in_front = true;
  // A hang is written with its keys in the order at, afterSeconds, lastedSeconds, cpuMs, busy; the
  // second hang's unset lastedSeconds must come out as null.
  run.hangs = {Hang{"2026-03-14T18:06:00Z", 48, 20, 12, false}, Hang{"2026-03-14T18:07:00Z", 108, std::nullopt, 3000, true}};
  run.peak_private_mb = 512;
  run.cpu_seconds = 3.0;
  run.ended_at = "2026-03-14T18:10:00Z";
  // The largest unsigned 64-bit value must appear in full as 18446744073709551615, not in a
  // floating form.
  run.seconds = std::numeric_limits<std::uint64_t>::max();
  // 3221225477 does not fit a signed 32-bit value, so the cast gives -1073741819, and it must be
  // written signed.
  run.exit_code = static_cast<std::int32_t>(static_cast<std::uint32_t>(3221225477u));
  run.log_copied = true;
  run.captured = true;
  save_runs(dir.path(), {run});
  const std::string text = read_file(dir / "runs.json");
  // A whole-number cpuSeconds keeps its ".0" (3.0, not 3), so the key stays a floating value in
  // the text.
  for (const char* part : {"\"cpuSeconds\": 3.0,", "\"exitCode\": -1073741819,", "\"seconds\": 18446744073709551615,",
                           "\"hangs\": [\n        {\n          \"at\": \"2026-03-14T18:06:00Z\",\n          \"afterSeconds\": 48,\n"
                           "          \"lastedSeconds\": 20,\n          \"cpuMs\": 12,\n          \"busy\": false\n        },",
                           "\"lastedSeconds\": null,"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(load_runs(dir.path()), std::vector<RunRecord>{run});

  // A NaN has no JSON form and is written as null; 0.001 must come out as the short "0.001".
  run.cpu_seconds = std::numeric_limits<double>::quiet_NaN();
  save_runs(dir.path(), {run});
  EXPECT_NE(read_file(dir / "runs.json").find("\"cpuSeconds\": null,"), std::string::npos);
  run.cpu_seconds = 0.001;
  save_runs(dir.path(), {run});
  EXPECT_NE(read_file(dir / "runs.json").find("\"cpuSeconds\": 0.001,"), std::string::npos);
}

TEST(RunRecords, AnyFaultMakesTheWholeFileReadAsEmpty) {
  const std::string good = record_json("a");
  // Each text below has one fault: broken or non-object JSON, trailing text, a byte-order mark, a
  // repeated key, a wrong type or null where a value is required, a number out of range or
  // fractional, a missing required key, or an array record with only six values.
  const std::string faulty[] = {
      "",
      "[1, 2",
      "\"runs\"",
      "42",
      "null",
      "{\"runs\": [" + good + "]} x",
      "\xEF\xBB\xBF{\"runs\": [" + good + "]}",
      "{\"runs\": [" + good + "], \"runs\": []}",
      "{\"runs\": null}",
      "{\"runs\": {}}",
      // the second record lacks "pid"
      "{\"runs\": [" + good + R"(, {"id":"b","gameId":"g","window":1,"buildId":"b","version":"1","startedAt":"x"}]})",
      "{\"runs\": [" + record_json("a", R"(,"window":-1)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"id":"again")") + "]}",
      std::string("{\"runs\": [") + R"({"id":"a","gameId":"g","window":4294967296,"buildId":"b","version":"1","startedAt":"x","pid":7})" + "]}",
      "{\"runs\": [" + record_json("a", R"(,"exitCode":2147483648)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"seconds":-1)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"seconds":1.5)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"cpuSeconds":"3")") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"previousCopy":null)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"hangs":null)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"logCopied":null)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"captured":null)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"inFront":1)") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"hangs":[{"at":"x","afterSeconds":1,"busy":false}])") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"hangs":[{"at":"x","afterSeconds":1,"cpuMs":1,"busy":null}])") + "]}",
      "{\"runs\": [" + record_json("a", R"(,"hangs":[["x",1,null,1]])") + "]}",
      R"({"runs": [["a","g",1,"b","1","x"]]})",
  };
  TempDir dir;
  // Each is named in the log, since the next start of the game replaces it.
  const auto expect_named = [&](core::log::Capture& log, const std::string& what) {
    // Exactly one warning per unreadable file, naming its path and ending "), starting a new one".
    const auto warnings = log.messages(core::log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u) << what;
    EXPECT_TRUE(warnings[0].starts_with((dir / "runs.json").string() + " unreadable (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("), starting a new one")) << warnings[0];
  };
  // The same path is rewritten for each text, so every case is read on its own.
  for (const auto& text : faulty) {
    write_file(dir / "runs.json", text);
    core::log::Capture log;
    EXPECT_TRUE(load_runs(dir.path()).empty()) << text;
    expect_named(log, text);
  }
  // A folder where the file should be, or no folder at all (silently: the usual first run).
  fs::remove(dir / "runs.json");
  // A folder in the file's place is unreadable too and is warned about like a bad file.
  fs::create_directory(dir / "runs.json");
  {
    core::log::Capture log;
    EXPECT_TRUE(load_runs(dir.path()).empty());
    expect_named(log, "a folder");
  }
  {
    core::log::Capture log;
    // A runs folder that does not exist reads as empty without any log line at all.
    EXPECT_TRUE(load_runs(dir / "missing").empty());
    EXPECT_TRUE(log.lines().empty());
  }
  // A FIFO, which would hold every run change while a read waited for a writer, and a link to a
  // file without end.
  fs::remove(dir / "runs.json");
  // A FIFO with no writer would block an ordinary open, so load_runs must return without waiting;
  // the read runs on its own thread and is given 20 s.
  ASSERT_EQ(::mkfifo((dir / "runs.json").c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return load_runs(dir.path()); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "reading blocked";
    // If the read is still blocked, opening the FIFO for writing lets its open finish, and closing
    // at once gives it end of file, so get() below returns.
    const int fd = ::open((dir / "runs.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(reading.get().empty());
  fs::remove(dir / "runs.json");
  // /dev/zero never ends, so the read must stop on its own and give an empty list.
  fs::create_symlink("/dev/zero", dir / "runs.json");
  EXPECT_TRUE(load_runs(dir.path()).empty());
}

// Whitespace before the object, unknown keys at any level, an integer cpuSeconds and a negative
// exitCode are all accepted; absent optional keys take their defaults.
TEST(RunRecords, AbsentKeysTakeTheirDefaultsAndUnknownKeysVanish) {
  TempDir dir;
  // The second record is an array: id, gameId, window, buildId, version, startedAt and pid by
  // position.
  write_file(dir / "runs.json", " \r\n\t{\"extra\": {\"x\": [1]}, \"runs\": [" +
                                    record_json("a", R"(,"note":"skip me","cpuSeconds":3,"exitCode":-5,"hangs":[{"at":"x","afterSeconds":1,"cpuMs":2,"busy":true,"more":0}])") +
                                    ", " + R"(["b","g",2,"b","1","x",8])" + "]}\n");
  const auto runs = load_runs(dir.path());
  ASSERT_EQ(runs.size(), 2u);
  // An absent previousCopy reads as an empty string, although a null one makes the file faulty.
  EXPECT_EQ(runs[0].previous_copy, "");
  EXPECT_EQ(runs[0].cpu_seconds, 3.0);
  EXPECT_EQ(runs[0].exit_code, -5);
  // The hang's absent lastedSeconds reads as nullopt, and its unknown "more" key is dropped.
  EXPECT_EQ(runs[0].hangs, (std::vector<Hang>{Hang{"x", 1, std::nullopt, 2, true}}));
  EXPECT_FALSE(runs[0].log_copied || runs[0].captured);
  // The array form, as the shared reader gives it: seven values are enough.
  EXPECT_EQ(runs[1].id, "b");
  EXPECT_EQ(runs[1].window, 2u);
  EXPECT_EQ(runs[1].pid, 8u);
  EXPECT_TRUE(runs[1].hangs.empty());

  // Saving writes back only known keys, so "extra", "note" and "more" are gone for good, and the
  // empty previousCopy is written as "".
  save_runs(dir.path(), runs);
  const std::string text = read_file(dir / "runs.json");
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("more"), std::string::npos);
  EXPECT_NE(text.find("\"previousCopy\": \"\","), std::string::npos);
  EXPECT_EQ(load_runs(dir.path()), runs);

  // An object with no "runs" key reads as an empty list.
  write_file(dir / "runs.json", "{\"other\": 1}");
  EXPECT_TRUE(load_runs(dir.path()).empty());
}

// Each start keeps the records of the ten newest runs and the folders of only the five newest, and
// the list is ordered newest first.
TEST(RunRecords, RetentionOfRecordsAndRunFolders) {
  TempDir dir;
  const fs::path runs = dir.path();
  // Every run gets its folder with a player log, as its exit would leave it.
  auto start = [&](int n, std::string game = "mirandel") {
    // The capture subfolder makes the run folder non-empty, so dropping a folder must remove its
    // contents too.
    fs::create_directories(runs / run_id(n) / "capture");
    write_file(runs / run_id(n) / "Player.log", "log");
    record_run_start(runs, started(run_id(n), std::move(game)));
  };
  for (int n = 1; n <= 5; ++n) start(n);
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fs::exists(runs / run_id(n))) << n;

  // Beside the run folders: a file named like a run id, a link to a folder elsewhere, a folder
  // that is not a run, and an upper-case copy of a kept id.
  write_file(runs / run_id(100), "a file");
  TempDir outside;
  write_file(outside / "keep.txt", "elsewhere");
  fs::create_directory_symlink(outside.path(), runs / "link");
  fs::create_directory(runs / "stray");
  std::string upper = run_id(5);
  // Only the case of the last four characters differs, so the folder name is not a kept id.
  upper.replace(upper.size() - 4, 4, "00AA");
  fs::create_directory(runs / upper);

  start(6);
  // Run 1 is now sixth newest: its folder goes while its record, last in the list, stays.
  EXPECT_FALSE(fs::exists(runs / run_id(1)));  // sixth place now: the folder goes, the record stays
  for (int n = 2; n <= 6; ++n) EXPECT_TRUE(fs::exists(runs / run_id(n) / "Player.log")) << n;
  EXPECT_EQ(ids_of(load_runs(runs)).back(), run_id(1));
  EXPECT_EQ(read_file(runs / run_id(100)), "a file");
  // A link is left in place and its target is not touched, but any folder whose name is not a kept
  // id is removed.
  EXPECT_TRUE(fs::is_symlink(runs / "link"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "elsewhere");
  EXPECT_FALSE(fs::exists(runs / "stray"));
  EXPECT_FALSE(fs::exists(runs / upper));
  EXPECT_TRUE(fs::exists(runs / "runs.json"));

  // Runs 7 to 10 bring the list to ten records; the eleventh start drops run 1, the oldest.
  for (int n = 7; n <= 10; ++n) start(n);
  EXPECT_EQ(load_runs(runs).size(), 10u);
  start(11);
  const auto after = ids_of(load_runs(runs));
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after.front(), run_id(11));
  EXPECT_EQ(after.back(), run_id(2));  // the oldest, run 1, dropped out

  // A record whose run fell out is not brought back by a late change.
  const std::string before = read_file(runs / "runs.json");
  // change_run on an id no longer in the list returns false and leaves the file byte for byte as
  // it was.
  EXPECT_FALSE(change_run(runs, run_id(1), [](RunRecord& run) { run.exit_code = 0; }));
  EXPECT_EQ(read_file(runs / "runs.json"), before);
}

// The ten-record cap counts all games: of game "a"'s ten runs only nine remain, runs 10 down to 2.
TEST(RunRecords, TenStartsOfOneGameAndOneOfAnother) {
  TempDir dir;
  for (int n = 1; n <= 10; ++n) record_run_start(dir.path(), started(run_id(n), "a"));
  record_run_start(dir.path(), started(run_id(11), "b"));
  const auto of_a = runs_of_game(dir.path(), "a");
  ASSERT_EQ(of_a.size(), 9u);
  EXPECT_EQ(of_a.front().id, run_id(10));
  EXPECT_EQ(of_a.back().id, run_id(2));
  EXPECT_EQ(ids_of(runs_of_game(dir.path(), "b")), std::vector<std::string>{run_id(11)});
  // Game ids are matched exactly, so "A" finds none of game "a"'s runs.
  EXPECT_TRUE(runs_of_game(dir.path(), "A").empty());
}

TEST(RunRecords, AStartWithAKnownIdReplacesEveryRecordOfIt) {
  TempDir dir;
  // Two records with the same id are not a fault in the file, unlike a repeated key within one
  // record.
  write_file(dir / "runs.json", "{\"runs\": [" + record_json("x") + "," + record_json("y") + "," + record_json("x") + "]}");
  RunRecord again = started("x");
  again.pid = 99;
  record_run_start(dir.path(), again);
  const auto runs = load_runs(dir.path());
  // Both old "x" records go and the new one comes first, ahead of "y".
  EXPECT_EQ(ids_of(runs), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(runs.front().pid, 99u);
}

// The play history an unreadable file holds stays with the player: the next start keeps it
// aside, every time, before it writes the new list.
TEST(RunRecords, AnUnreadableFileIsKeptAsideByTheNextStart) {
  const std::string good = "{\"runs\": [" + record_json("a") + "]}";
  struct Case {
    const char* name;
    std::string text;  // empty: a FIFO
  };
  // The cases are a value out of range, one byte that is not UTF-8, a file one record-file limit
  // of spaces larger than a good one, and a FIFO.
  const Case cases[] = {
      {"a value out of range", "{\"runs\": [" + record_json("a", R"(,"window":-1)") + "]}"},
      {"one byte that is not UTF-8", good.substr(0, good.size() - 4) + "\xff" + good.substr(good.size() - 3)},
      {"larger than the record limit", good + std::string(core::kRecordFileLimit, ' ')},
      {"a FIFO", ""},
  };
  TempDir dir;
  const fs::path file = dir / "runs.json";
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text.empty()) {
      fs::remove(file);
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      write_file(file, c.text);
    }
    // A change to an unreadable file fails and leaves it in place, as the kept copy below still
    // holds the original text.
    EXPECT_FALSE(change_run(dir.path(), "a", [](RunRecord& run) { run.log_copied = true; }));
    // The start runs on its own thread with a 20 s bound, so a FIFO must not make it wait for a
    // writer.
    auto starting = std::async(std::launch::async, [&] { record_run_start(dir.path(), started("b")); });
    ASSERT_EQ(starting.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the start waited on runs.json";
    EXPECT_EQ(ids_of(load_runs(dir.path())), std::vector<std::string>{"b"});
    // The first file kept aside is runs.json.damaged and later ones get .2, .3 and so on, so no
    // earlier kept file is overwritten.
    const std::string kept = file.string() + ".damaged" + (names.empty() ? "" : "." + std::to_string(names.size() + 1));
    if (c.text.empty()) {
      EXPECT_TRUE(fs::is_fifo(kept));
    } else {
      EXPECT_EQ(read_file(kept), c.text);
    }
    names.push_back(kept);
  }
}

// Four threads make ten changes each, the even ones to "one" and the odd ones to "two"; 20 hangs
// on each record show that no change was lost.
TEST(RunRecords, ChangesFromManyThreadsAreAllKept) {
  TempDir dir;
  record_run_start(dir.path(), started("one"));
  record_run_start(dir.path(), started("two"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(change_run(dir.path(), t % 2 == 0 ? "one" : "two",
                               [&](RunRecord& run) { run.hangs.push_back(Hang{"at", std::uint64_t(t), std::nullopt, std::uint64_t(i), false}); }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& run : load_runs(dir.path())) EXPECT_EQ(run.hangs.size(), 20u) << run.id;
}

TEST(RunRecords, AFailedWriteIsLoggedAndTheChangeLost) {
  TempDir dir;
  // A plain file where the runs folder should be makes both the folder and runs.json impossible to
  // create.
  write_file(dir / "runs", "a file where the runs folder should be");
  core::log::Capture log;
  record_run_start(dir / "runs", started("a"));
  const auto warnings = log.messages(core::log::Level::Warn);
  // One warning, on the watch log target, and the file in the way is left as it was.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("runs.json not saved: ")) << warnings[0];
  EXPECT_EQ(log.lines()[0].target, "tarvo_launcher::watch");
  EXPECT_EQ(read_file(dir / "runs"), "a file where the runs folder should be");
}

}  // namespace
}  // namespace tarvo::launcher
