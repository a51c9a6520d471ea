// run [--limit S] [--env K=V]... (--script system|diagnostics | -- PROGRAM [ARG...]): runs a
// program the way a problem report runs its scripts and prints one line {"text":...}. With
// --script the text is the archive entry with its header ("system" adds "osVersion"); the
// diagnostic survey takes TARVO_EXE_NAME and TARVO_INSTALL_DIR from --env. The limit defaults
// to 20 s, 90 s for the diagnostic survey.
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/reports/diagnostics.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage =
    "run [--limit S] [--env K=V]... (--script system|diagnostics | -- PROGRAM [ARG...])";

// Only a whole string of decimal digits is accepted: "20" gives 20, while "", "20s", "-1" and
// anything past the uint64 range give nullopt.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Prints one JSON object, with string values in the order given, followed by a newline on standard
// output.
void print_object(const std::vector<std::pair<std::string_view, std::string>>& members) {
  core::json::Writer w(false);
  w.begin_object();
  for (const auto& [key, value] : members) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  std::printf("%s\n", w.text().c_str());
}

int run(std::span<const std::string> args) {
  std::optional<std::uint64_t> limit;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> script;
  std::vector<std::string> program;
  // --limit and --script are taken once; a repeat, or an option given last without its value,
  // falls through to the final branch and is refused.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--limit" && i + 1 < args.size() && !limit) {
      limit = parse_seconds(args[++i]);
      if (!limit) return usage_error(kUsage, "--limit needs a whole number of seconds");
    } else if (args[i] == "--env" && i + 1 < args.size()) {
      const std::string& pair = args[++i];
      const auto eq = pair.find('=');
      // NAME must not be empty, but VALUE may be: "A=" gives ("A", ""), and "A=b=c" gives ("A",
      // "b=c").
      if (eq == std::string::npos || eq == 0) return usage_error(kUsage, "--env needs NAME=VALUE");
      env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (args[i] == "--script" && i + 1 < args.size() && !script) {
      script = args[++i];
      if (*script != "system" && *script != "diagnostics") {
        return usage_error(kUsage, "--script is system or diagnostics");
      }
    } else if (args[i] == "--" && !script) {
      program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (program.empty()) return usage_error(kUsage, "missing PROGRAM after --");
      break;
    } else {
      return usage_error(kUsage, args[i].starts_with("-") ? "unknown option '" + args[i] + "'"
                                                          : "unexpected argument '" + args[i] + "'");
    }
  }
  // This is also reached when no arguments are given at all.
  if (!script && program.empty()) return usage_error(kUsage, "missing --script or -- PROGRAM");

  // Returns the last value given for the name, or an empty string if it was never given; --env X=1
  // --env X=2 gives "2".
  const auto env_value = [&](std::string_view name) {
    std::string value;
    for (const auto& [k, v] : env) {
      if (k == name) value = v;
    }
    return value;
  };

  // A plain PROGRAM gets every --env pair and, unless --limit is given, the system query's time
  // limit.
  if (!script) {
    const launcher::DiagnosticCommand command{program, env};
    print_object({{"text", launcher::run_diagnostic_script(command, limit.value_or(launcher::kSystemQueryLimitSeconds))}});
    return 0;
  }
  // The current time goes into the header of both script entries.
  const std::string date = launcher::report_date_text(std::time(nullptr));
  if (*script == "system") {
    launcher::DiagnosticCommand command = launcher::system_query_command();
    // All --env pairs become extra environment for the system query.
    command.extra_env = env;
    const std::string output =
        launcher::run_diagnostic_script(command, limit.value_or(launcher::kSystemQueryLimitSeconds));
    print_object({{"text", launcher::system_entry_text(date, output)}, {"osVersion", launcher::pick_os_version(output)}});
    return 0;
  }
  // These two names configure the diagnostic script itself and are not passed again; every other
  // pair becomes extra environment, duplicates included.
  const std::string exe = env_value("TARVO_EXE_NAME");
  launcher::DiagnosticCommand command = launcher::diagnostic_script_command(exe, env_value("TARVO_INSTALL_DIR"));
  for (const auto& [k, v] : env) {
    if (k != "TARVO_EXE_NAME" && k != "TARVO_INSTALL_DIR") command.extra_env.emplace_back(k, v);
  }
  const std::string output =
      launcher::run_diagnostic_script(command, limit.value_or(launcher::kDiagnosticScriptLimitSeconds));
  print_object({{"text", launcher::diagnostics_entry_text(date, exe, output)}});
  return 0;
}

constexpr std::string_view kSummary =
    "Runs a report script (or PROGRAM) within its time limit and prints its output as the problem report keeps it.";

const Registration reg{Command{"run", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
