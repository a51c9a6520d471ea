#include <unistd.h>

#include <vector>

#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/platform/open_files.hpp"
#include "tarvo/platform/private_files.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::function<void()>& exit_cleanup) {
  if (exit_cleanup) exit_cleanup();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string first = program.string();
  if (args.empty()) argv.push_back(first.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The new program raises the limit on open files again from the one the launcher was given,
  // which it keeps for the game.
  platform::restore_open_file_limit();
  platform::restore_given_umask();
  ::execv(program.c_str(), argv.data());
  const platform::OsError failed = platform::OsError::last();
  (void)platform::raise_open_file_limit();
  platform::keep_new_files_private();
  return failed.text();
}

}  // namespace tarvo::launcher
