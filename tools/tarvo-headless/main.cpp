// tarvo-headless: runs the launcher's operations without a window and prints their results.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands.hpp"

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

int usage_error(std::string_view text) {
  std::fprintf(stderr, "usage: tarvo-headless %.*s\n", static_cast<int>(text.size()), text.data());
  return 2;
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
  return it->second.run(args);
}
