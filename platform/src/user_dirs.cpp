/*
 * Finds the user's home, configuration, data, autostart, desktop and downloads folders. The home
 * comes from an absolute HOME, else the account database; the XDG variables override the config
 * and data defaults only when absolute. Desktop and downloads are read from user-dirs.dirs in the
 * config folder through user_dirs_value, with a fixed name under the home as the fallback.
 */
#include "tarvo/platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

namespace {

// An environment variable that names an absolute path; relative values are ignored, as the
// base-directory convention asks.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_account() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when there is no limit; 16384 bytes is used then, and a buffer too small
  // makes getpwuid_r fail, giving none.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(entry.pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_dirs_value(std::string_view file, std::string_view key,
                                                    const std::filesystem::path& home) {
  std::optional<std::filesystem::path> result;
  std::string_view text = file;
  while (!text.empty()) {
    // Lines as std::getline splits them.
    const std::size_t end = text.find('\n');
    std::string_view rest = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Lines that do not start with the key, comment lines among them, are skipped; a longer key
    // such as "XDG_DESKTOP_DIR2" is skipped at the '=' check below.
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    bool relative = false;
    // With home /home/u, "$HOME/Down" gives /home/u/Down and "$HOME" alone gives /home/u; a value
    // neither under $HOME nor absolute is skipped.
    if (rest.starts_with("$HOME/") || rest.starts_with("$HOME\"")) {
      relative = true;
      rest.remove_prefix(5);
      if (rest.starts_with('/')) rest.remove_prefix(1);
    } else if (!rest.starts_with('/')) {
      continue;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // A backslash keeps the next character literally, so \" puts a quote in the value; the first
      // unescaped quote ends it.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value += rest[i];
      }
    }
    // A line whose quote never closes is ignored.
    if (!closed) continue;
    // A later line for the same key wins, as with shell assignments.
    result = relative ? (value.empty() ? home : home / value) : std::filesystem::path(value);
  }
  return result;
}

namespace {

constexpr std::size_t kUserDirsLimit = 1 << 20;

// The value of `key` in <config_home>/user-dirs.dirs.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view key, const std::filesystem::path& home) {
  const auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  // The file holds a few lines; a larger one (or a link to a device) is read no further.
  std::string file(kUserDirsLimit, '\0');
  // gcount gives how much was actually read, up to the 1 MiB cap.
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  file.resize(static_cast<std::size_t>(in.gcount()));
  return user_dirs_value(file, key, home);
}

std::optional<std::filesystem::path> user_dir(std::string_view key, std::string_view fallback) {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto entry = user_dirs_entry(key, *home)) return entry;
  // None only when the home is unknown; otherwise a missing file or key gives the fixed name under
  // the home.
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  return home_from_account();
}

std::optional<std::filesystem::path> config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<std::filesystem::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::optional<std::filesystem::path> autostart_dir() {
  const auto config = config_home();
  if (!config) return std::nullopt;
  return *config / "autostart";
}

}  // namespace tarvo::platform
