#pragma once
// Commands of tarvo-headless. Each command file registers itself with a static Registration,
// so adding a command never touches main.cpp.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::headless {

struct Command {
  std::string_view name;
  std::string_view usage;  // one line, shown by `tarvo-headless help`
  // Arguments after the command name; returns the process exit status (0 done, 1 the action
  // failed or was refused, 2 bad arguments).
  int (*run)(std::span<const std::string> args);
};

struct Registration {
  explicit Registration(Command command);
};

// Prints "usage: tarvo-headless {usage}" to standard error and returns 2.
int usage_error(std::string_view usage);

}  // namespace tarvo::headless
