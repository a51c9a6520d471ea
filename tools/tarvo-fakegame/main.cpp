// tarvo-fakegame: a stand-in for a game, driven by the JSON file that the environment variable
// TARVO_FAKEGAME names. Every key is optional:
//   "record"      path: written at start with {"argv":[...],"cwd":"...","TARVO_LAUNCHER":...}
//   "log"         text written as the player log: to the path after a "-logFile" argument,
//                 else to "logPath" (parent folders are made)
//   "logPath"     where the player log goes without "-logFile"
//   "exitAfterMs" how long to run before ending (default 0)
//   "exitCode"    the exit code (default 0)
//   "signal"      a signal number to end by instead of exiting
//   "cpu"         "idle" (default) or "busy": how the time until the end is spent
// Without TARVO_FAKEGAME it ends at once with 0. A configuration that cannot be read ends it
// with 2 and a message on standard error.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"

namespace {

struct FakeGameConfig {
  std::optional<std::string> record;
  std::optional<std::string> log;
  std::optional<std::string> log_path;
  std::uint64_t exit_after_ms = 0;
  std::int32_t exit_code = 0;
  std::optional<std::int32_t> signal;
  std::string cpu = "idle";
};

struct StartRecord {
  std::vector<std::string> argv;
  std::string cwd;
  std::optional<std::string> launcher;
};

}  // namespace

namespace tarvo::core::json {
template <>
struct Record<FakeGameConfig> {
  static constexpr std::string_view name = "FakeGameConfig";
  static constexpr auto fields = std::make_tuple(
      field_or_default("record", &FakeGameConfig::record), field_or_default("log", &FakeGameConfig::log),
      field_or_default("logPath", &FakeGameConfig::log_path), field_or_default("exitAfterMs", &FakeGameConfig::exit_after_ms),
      field_or_default("exitCode", &FakeGameConfig::exit_code), field_or_default("signal", &FakeGameConfig::signal),
      field_or_default("cpu", &FakeGameConfig::cpu));
};
template <>
struct Record<StartRecord> {
  static constexpr std::string_view name = "StartRecord";
  static constexpr auto fields = std::make_tuple(field("argv", &StartRecord::argv), field("cwd", &StartRecord::cwd),
                                                 field("TARVO_LAUNCHER", &StartRecord::launcher));
};
}  // namespace tarvo::core::json

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "tarvo-fakegame: %s\n", message.c_str());
  std::exit(2);
}

std::optional<FakeGameConfig> load_config() {
  const char* file = std::getenv("TARVO_FAKEGAME");
  if (file == nullptr || *file == '\0') return std::nullopt;
  auto bytes = core::read_whole_file(file);
  if (!bytes) fail(bytes.error().display());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto config = core::json::parse<FakeGameConfig>(text);
  if (!config) fail(std::string(file) + ": " + config.error().text());
  if (config->cpu != "idle" && config->cpu != "busy") fail("cpu must be \"idle\" or \"busy\"");
  return *config;
}

void write_text(const fs::path& path, std::string_view text) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  if (auto written = core::write_file_replace(path, text); !written) fail(written.error().display());
}

void write_record(const fs::path& path, int argc, char** argv) {
  StartRecord record;
  for (int i = 0; i < argc; ++i) record.argv.emplace_back(argv[i]);
  std::error_code error;
  record.cwd = fs::current_path(error).string();
  if (const char* launcher = std::getenv("TARVO_LAUNCHER")) record.launcher = launcher;
  write_text(path, core::json::to_pretty(record));
}

std::optional<fs::path> log_file_argument(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-logFile") return fs::path(argv[i + 1]);
  }
  return std::nullopt;
}

void spend_time(std::uint64_t ms, bool busy) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (!busy) {
    std::this_thread::sleep_until(until);
    return;
  }
  volatile std::uint64_t work = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 100000; ++i) work = work + static_cast<std::uint64_t>(i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto config = load_config();
  if (!config) return 0;
  if (config->record) write_record(*config->record, argc, argv);
  if (config->log) {
    auto target = log_file_argument(argc, argv);
    if (!target && config->log_path) target = fs::path(*config->log_path);
    if (target) write_text(*target, *config->log);
  }
  spend_time(config->exit_after_ms, config->cpu == "busy");
  if (config->signal) {
    std::signal(*config->signal, SIG_DFL);
    std::raise(*config->signal);
  }
  return config->exit_code;
}
