// tarvo-headless: runs the launcher's operations without a window and prints their results.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tarvo/platform/open_files.hpp"

namespace tarvo::headless {

namespace {
std::map<std::string_view, Command>& registry() {
  static std::map<std::string_view, Command> commands;
  return commands;
}

int usage(FILE* out) {
  std::fprintf(out, "usage: tarvo-headless COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, command] : registry()) {
    std::fprintf(out, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
  }
  return out == stdout ? 0 : 2;
}
}  // namespace

Registration::Registration(Command command) { registry().emplace(command.name, command); }

int usage_error(std::string_view usage, std::string_view problem) {
  // Every usage line starts with its command's name.
  const std::string_view name = usage.substr(0, usage.find(' '));
  std::fprintf(stderr, "tarvo-headless %.*s: %.*s\nusage: tarvo-headless %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(problem.size()), problem.data(), static_cast<int>(usage.size()),
               usage.data());
  return 2;
}

int action_failed(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

}  // namespace tarvo::headless

int main(int argc, char** argv) {
  using namespace tarvo::headless;
  if (argc < 2) return usage(stderr);
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") return usage(stdout);
  const auto it = registry().find(name);
  if (it == registry().end()) {
    std::fprintf(stderr, "tarvo-headless: unknown command '%s'\n", name.c_str());
    return usage(stderr);
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  const Command& command = it->second;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: tarvo-headless %.*s\n\n%.*s\n", static_cast<int>(command.usage.size()),
                  command.usage.data(), static_cast<int>(command.summary.size()), command.summary.data());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  // As the launcher does: an install from a local folder holds many files at once. Without it
  // the tool runs within the limit it was given.
  (void)tarvo::platform::raise_open_file_limit();
  return command.run(args);
}
