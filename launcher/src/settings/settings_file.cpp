/*
 * Loads the launcher settings from disk and falls back to defaults when the file is missing,
 * unreadable or not valid JSON for Settings. It also turns a kbps download limit into a rate
 * without overflow.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "tarvo/core/log.hpp"
#include "tarvo/launcher/settings.hpp"

namespace tarvo::launcher {

namespace {
constexpr std::string_view kTarget = "tarvo_launcher::settings";

// The whole file, or none when it cannot be opened or read to its end for any reason.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than counted as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string Settings::serialize() const { return core::json::to_compact(*this); }

Settings load_settings(const std::filesystem::path& file) {
  const auto text = read_whole_file(file);
  // A missing or unreadable file gives defaults silently; only a damaged one logs a warning.
  if (!text) return Settings{};
  auto settings = core::json::parse<Settings>(*text);
  if (!settings) {
    core::log::warn(kTarget, "settings file damaged ({}); starting with defaults", settings.error().text());
    return Settings{};
  }
  return std::move(*settings);
}

std::uint64_t download_rate(std::uint64_t limit_kbps) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping: 100 gives 102400, and any limit above max/1024 gives the
  // maximum.
  return limit_kbps > kMax / 1024 ? kMax : limit_kbps * 1024;
}

}  // namespace tarvo::launcher
