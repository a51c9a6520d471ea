// tarvo-pack: makes download-server folders for tests, the demo and benchmarks.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands.hpp"

namespace tarvo::pack {

namespace {
// A function-local static, so a Registration made during static initialisation finds the map
// already built.
std::map<std::string_view, Command>& registry() {
  static std::map<std::string_view, Command> commands;
  return commands;
}

// Lists usages in name order. Returns 0 when help was asked for on stdout and 2 for the error
// paths.
int usage(FILE* out) {
  std::fprintf(out, "usage: tarvo-pack COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, command] : registry()) {
    std::fprintf(out, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
  }
  return out == stdout ? 0 : 2;
}
}  // namespace

// emplace keeps the first command registered under a name; a later duplicate is dropped.
Registration::Registration(Command command) { registry().emplace(command.name, command); }

}  // namespace tarvo::pack

int main(int argc, char** argv) {
  using namespace tarvo::pack;
  if (argc < 2) return usage(stderr);
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") return usage(stdout);
  const auto it = registry().find(name);
  if (it == registry().end()) {
    std::fprintf(stderr, "tarvo-pack: unknown command '%s'\n", name.c_str());
    return usage(stderr);
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  const Command& command = it->second;
  // A help option anywhere in the arguments prints the usage and summary instead of running the
  // command. A failed flush exits with 1.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: tarvo-pack %.*s\n\n%.*s\n", static_cast<int>(command.usage.size()), command.usage.data(),
                  static_cast<int>(command.summary.size()), command.summary.data());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return command.run(args);
}
