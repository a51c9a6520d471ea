#include <unistd.h>

#include <fmt/format.h>

#include <optional>
#include <string>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/app/judged_path.hpp"
#include "tarvo/launcher/app/shell_word.hpp"
#include "tarvo/launcher/app/startup_config.hpp"

namespace tarvo::launcher {

namespace {

// The sentence for a configuration `file` that others may change at `level`, saying what the
// player can do: take write permission back where the level is the player's (or ask the
// administrator, on root's), or use a file of their own.
std::string configuration_open_text(const std::string& file, const OpenLevel& level) {
  const std::string lead =
      level.place == OpenLevel::Place::Itself
          ? fmt::format("Other people on this computer can change the launcher's configuration {}, which names the "
                        "servers and keys it trusts: {}.",
                        file, who_may_change(level))
          : fmt::format("Other people on this computer can replace the launcher's configuration {}, which names the "
                        "servers and keys it trusts: {}, on the way to it.",
                        file, who_may_change(level));
  if (level.who == OpenLevel::Who::Owner) {
    return lead + " Keep a configuration of your own in a folder of your own, and start the launcher with that.";
  }
  if (level.owner == 0 && ::geteuid() != 0) {
    return lead + fmt::format(
                      " Ask the administrator to take write permission from others (chmod go-w {}), or keep the "
                      "configuration in a folder of your own.",
                      shell_word(level.path));
  }
  return lead + fmt::format(
                    " Take write permission from others: chmod go-w {}, or keep the configuration in a folder of your "
                    "own.",
                    shell_word(level.path));
}

}  // namespace

std::optional<std::string> choose_launcher_config_path(std::span<const std::string> args,
                                              const std::optional<std::string>& env_config) {
  std::optional<std::string> candidate;
  if (env_config && core::valid_utf8(*env_config)) candidate = *env_config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--config") continue;
    if (i + 1 < args.size()) {
      candidate = args[i + 1];
      ++i;  // the value is consumed even when it looks like an option
    } else {
      candidate.reset();
    }
  }
  return candidate;
}

std::expected<LauncherConfig, std::string> read_launcher_config(const std::optional<std::string>& path) {
  std::string text;
  if (path) {
    // Judged and read through one descriptor, so a file put in its place after the judgement is
    // never the one read.
    auto judged = judge_path(*path, Kept::Now, Expect::RegularFile);
    if (!judged && judged.error().open) {
      const OpenLevel& level = *judged.error().open;
      core::log::warn("tarvo_launcher", "refused the configuration {}: {}", *path, who_may_change(level));
      return std::unexpected(configuration_open_text(*path, level));
    }
    if (!judged) return std::unexpected("reading " + *path + ": " + judged.error().error->text());
    const auto bytes = core::read_whole_file(fmt::format("/proc/self/fd/{}", judged->fd.get()), core::kRecordFileLimit);
    if (!bytes) return std::unexpected("reading " + *path + ": " + bytes.error().os_error().text());
    text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!core::valid_utf8(text)) return std::unexpected("reading " + *path + ": file is not valid UTF-8");
  } else {
    text = kDefaultLauncherConfig;
  }
  auto config = parse_launcher_config(text);
  if (!config && config.error() != "launcher config needs cdn, trustedKeys and games") {
    return std::unexpected("launcher config: " + config.error());
  }
  return config;
}

}  // namespace tarvo::launcher

namespace tarvo::launcher {

std::expected<LauncherConfig, std::string> load_launcher_config(std::span<const std::string> args,
                                                                const std::optional<std::string>& env_config) {
  return read_launcher_config(choose_launcher_config_path(args, env_config));
}

}  // namespace tarvo::launcher
