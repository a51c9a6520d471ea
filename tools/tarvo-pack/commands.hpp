#pragma once
// Subcommands of tarvo-pack. Each command file registers itself with a static Registration,
// so adding a command never touches main.cpp.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::pack {

struct Command {
  std::string_view name;
  std::string_view usage;    // one line, shown by `tarvo-pack help` and after argument errors
  std::string_view summary;  // one sentence of what the command does, shown by `COMMAND --help`
  // Arguments after the command name; returns the process exit status.
  int (*run)(std::span<const std::string> args);
};

struct Registration {
  explicit Registration(Command command);
};

}  // namespace tarvo::pack
