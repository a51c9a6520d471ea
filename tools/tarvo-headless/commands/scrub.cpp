// scrub: reads standard input to its end and writes it to standard output with every secret
// value the report scrubber recognises replaced by "[removed]". Nothing else is written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "tarvo/launcher/report/scrub.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "scrub  (standard input to standard output)";

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int run(std::span<const std::string> args) {
  if (!args.empty()) return usage_error(kUsage, "unexpected argument '" + args[0] + "'");
  std::string input;
  if (!read_all(STDIN_FILENO, input)) {
    std::perror("tarvo-headless scrub: reading standard input");
    return 1;
  }
  if (!write_all(STDOUT_FILENO, launcher::scrub_report_text(input))) {
    std::perror("tarvo-headless scrub: writing standard output");
    return 1;
  }
  return 0;
}

constexpr std::string_view kSummary =
    "Copies standard input to standard output with secrets (passwords, tokens, keys) removed, as problem reports do.";

const Registration reg{Command{"scrub", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
