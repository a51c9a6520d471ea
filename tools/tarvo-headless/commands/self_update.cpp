// self-update check|install: the launcher's own update with settings from the command line.
// `check` prints null or the offered version and notes as one JSON line. `install` prints each
// progress payload as a JSON line, replaces the file given with --exe (never this tool) and
// prints {"restart":"PATH"} where the launcher would start again. Failures go to standard
// error with exit status 1.
#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage =
    "self-update check|install --endpoint URL [--endpoint URL] --pubkey B64 --running-version V [--ca FILE] "
    "[--exe PATH]";

// Prints the text as one line on standard error and gives exit status 1.
int failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int run(std::span<const std::string> args) {
  // The action must come first; an option placed before it is refused as an unknown action.
  if (args.empty() || (args[0] != "check" && args[0] != "install")) {
    return usage_error(kUsage, args.empty() ? "missing check or install" : "unknown action '" + args[0] + "'");
  }
  const bool install = args[0] == "install";
  launcher::SelfUpdateContext context;
  std::optional<std::string> pubkey;
  std::optional<std::string> version;
  // Every option takes a value, so the loop steps in pairs, and a final name without a value is
  // refused. --endpoint may repeat and collects in order; a second copy of any other option is
  // refused.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) {
      return usage_error(kUsage, flag.starts_with("-") ? flag + " needs a value" : "unexpected argument '" + flag + "'");
    }
    const std::string& value = args[++i];
    if (flag == "--endpoint") {
      context.settings.endpoints.push_back(value);
    } else if (flag == "--pubkey" && !pubkey) {
      pubkey = value;
    } else if (flag == "--running-version" && !version) {
      version = value;
    } else if (flag == "--ca" && context.settings.extra_ca_file.empty()) {
      context.settings.extra_ca_file = value;
    } else if (flag == "--exe" && context.program.empty()) {
      context.program = value;
    } else {
      return usage_error(kUsage, flag.starts_with("-") ? "unknown or repeated option '" + flag + "'"
                                                       : "unexpected argument '" + flag + "'");
    }
  }
  if (context.settings.endpoints.empty()) return usage_error(kUsage, "missing --endpoint");
  if (!pubkey) return usage_error(kUsage, "missing --pubkey");
  if (!version) return usage_error(kUsage, "missing --running-version");
  // check runs without --exe; install needs it as the file to replace.
  if (install && context.program.empty()) return usage_error(kUsage, "missing --exe");
  context.settings.pubkey = *pubkey;
  context.running_version = *version;
  // Each progress payload is printed as its own line and flushed at once, so a reader sees
  // progress while the install runs; the event name is dropped.
  context.send_event = [](std::string_view, std::string_view payload) {
    std::printf("%.*s\n", static_cast<int>(payload.size()), payload.data());
    std::fflush(stdout);
  };
  // Rather than starting the program, the callback prints its path as {"restart":"PATH"} and
  // reports success.
  context.restart = [](const std::filesystem::path& program) -> std::expected<void, std::string> {
    std::string line = "{\"restart\":";
    core::json::append_quoted(line, program.string());
    std::printf("%s}\n", line.c_str());
    return {};
  };

  if (!install) {
    auto result = launcher::launcher_check_update(context);
    if (!result) return failed(result.error());
    // The inner optional holds the offer: when it is empty "null" is printed, otherwise the
    // offer's JSON.
    std::printf("%s\n", *result ? launcher::to_json(**result).c_str() : "null");
    return 0;
  }
  auto result = launcher::launcher_install_update(context);
  if (!result) return failed(result.error());
  // An empty inner result prints "null"; otherwise this adds nothing to what the callbacks above
  // already printed.
  if (!*result) std::printf("null\n");
  return 0;
}

constexpr std::string_view kSummary =
    "Checks the given update endpoints for a newer launcher, or installs it into --exe after checking its signature.";

const Registration reg{Command{"self-update", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
