// scrub: reads standard input to its end and writes it to standard output with every secret
// value the report scrubber recognises replaced by "[removed]". Nothing else is written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "tarvo/launcher/reports/scrub.hpp"
#include "tarvo/platform/fd_io.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "scrub  (standard input to standard output)";

int run(std::span<const std::string> args) {
  if (!args.empty()) return usage_error(kUsage, "unexpected argument '" + args[0] + "'");
  std::string input;
  if (auto read = platform::read_all(STDIN_FILENO, input); !read) {
    std::fprintf(stderr, "tarvo-headless scrub: reading standard input: %s\n", read.error().message.c_str());
    return 1;
  }
  if (auto written = platform::write_all(STDOUT_FILENO, launcher::scrub_report_text(input)); !written) {
    std::fprintf(stderr, "tarvo-headless scrub: writing standard output: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}

constexpr std::string_view kSummary =
    "Copies standard input to standard output with secrets (passwords, tokens, keys) removed, as problem reports do.";

const Registration reg{Command{"scrub", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
