// start_failure_text: why the game did not start, in the player's words where the system's own
// text would mislead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

// As much of a "#!" line as the system reads before it gives up on the rest.
constexpr std::size_t kFirstLineRead = 256;

// The program a start script's first line asks for, as the system takes it: after "#!" and any
// blanks, up to the next blank or the end of the line. A carriage return is no blank to the
// system, so it stays part of the name. None when the file is no "#!" script or names nothing.
std::optional<std::string> asked_interpreter(int program) {
  // The judged file itself, read afresh: the name may lead elsewhere by now.
  const std::string self = fmt::format("/proc/self/fd/{}", program);
  const platform::UniqueFd file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.ok()) return std::nullopt;
  char buffer[kFirstLineRead];
  ssize_t got = 0;
  do {
    got = ::pread(file.get(), buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 2) return std::nullopt;
  std::string_view line(buffer, static_cast<std::size_t>(got));
  if (!line.starts_with("#!")) return std::nullopt;
  line.remove_prefix(2);
  line = line.substr(0, line.find('\n'));
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  std::string name(line.substr(0, line.find_first_of(" \t")));
  if (name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}

// Whether nothing is at `name`, looked up as the system looks up a script's interpreter (a
// relative name from the game's folder).
bool nothing_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// The judged program is still there, at its own name: the file that was missing is another.
bool program_there(const LaunchPlan& plan) {
  struct stat held {};
  struct stat named {};
  return ::fstat(plan.program.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0 &&
         ::stat(plan.executable.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace

std::string start_failure_text(const LaunchPlan& plan, const platform::OsError& error) {
  // "No such file" for a program that is plainly there: the system could not find the program
  // the script's first line asks for, which it does not name.
  if (error.code != ENOENT || !plan.program.ok() || !program_there(plan)) return error.text();
  const std::optional<std::string> asked = asked_interpreter(plan.program.get());
  if (!asked || !nothing_at(plan.folder.ok() ? plan.folder.get() : AT_FDCWD, *asked)) return error.text();
  if (asked->ends_with('\r')) {
    std::string meant = *asked;
    while (meant.ends_with('\r')) meant.pop_back();
    return fmt::format(
        "the first line of {} ends in a Windows line ending, so the program it asks for ({}) is not found. Ask the "
        "game's makers for a copy made for Linux.",
        plan.executable.string(), meant);
  }
  return fmt::format("it asks for the program {}, which is not on this computer. Install it, then try again.",
                     *asked);
}

}  // namespace tarvo::launcher
