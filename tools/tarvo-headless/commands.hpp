#pragma once
// Commands of tarvo-headless. Each command file registers itself with a static Registration,
// so adding a command never touches main.cpp.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::headless {

struct Command {
  std::string_view name;
  std::string_view usage;    // one line, shown by `tarvo-headless help` and after argument errors
  std::string_view summary;  // one sentence of what the command does, shown by `COMMAND --help`
  // Arguments after the command name; returns the process exit status (0 done, 1 the action
  // failed or was refused, 2 bad arguments).
  int (*run)(std::span<const std::string> args);
};

struct Registration {
  explicit Registration(Command command);
};

// Prints "tarvo-headless {command}: {problem}" (what was wrong with the arguments) and then
// "usage: tarvo-headless {usage}" to standard error, and returns 2.
int usage_error(std::string_view usage, std::string_view problem);

// Prints "{text}" and a line feed to standard error and returns 1: the action failed.
int action_failed(std::string_view text);

}  // namespace tarvo::headless
