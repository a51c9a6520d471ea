// uninstall --dir DIR: deletes the installed build's files, the folders they leave empty and
// the state folder; files the build does not list stay. Prints "ok".
#include <cstdio>

#include "commands.hpp"
#include "tarvo/core/uninstall.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "uninstall --dir DIR";

int run(std::span<const std::string> args) {
  if (args.size() != 2 || args[0] != "--dir" || args[1].empty()) return usage_error(kUsage);
  if (auto deleted = core::delete_install_files(args[1]); !deleted) {
    std::fprintf(stderr, "%s\n", deleted.error().display().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

const Registration reg{Command{"uninstall", kUsage, run}};

}  // namespace

}  // namespace tarvo::headless
