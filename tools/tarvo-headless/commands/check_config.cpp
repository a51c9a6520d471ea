// check-config FILE: reads a launcher configuration file and prints "ok" or the reader's text.
#include <cstdio>

#include "commands.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/app/config.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "check-config FILE";

int run(std::span<const std::string> args) {
  // Exactly one FILE is accepted, and any extra argument is reported by its first excess.
  if (args.size() != 1) return usage_error(kUsage, args.empty() ? "missing FILE" : "unexpected argument '" + args[1] + "'");
  const std::string& file = args[0];
  // The read stops at kRecordFileLimit bytes. A read failure prints the path and the OS error to
  // standard output and returns 1.
  const auto bytes = core::read_whole_file(file, core::kRecordFileLimit);
  if (!bytes) {
    std::printf("reading %s: %s\n", core::path_display(file).c_str(), bytes.error().os_error().text().c_str());
    return 1;
  }
  // The bytes are viewed as text without copying them.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto config = launcher::parse_launcher_config(text);
  // A parse failure prints the reader's message and returns 1, and only a parsed config prints
  // "ok".
  if (!config) {
    std::printf("%s\n", config.error().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

constexpr std::string_view kSummary = "Reads a launcher configuration file and prints ok or what is wrong with it.";

const Registration reg{Command{"check-config", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
