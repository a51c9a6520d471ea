// settings --data DIR [--patch JSON]: applies a settings patch (none: the empty patch) to
// DIR/settings.json the way the settings page does, and prints the settings' compact form.
#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "tarvo/launcher/settings.hpp"
#include "tarvo/launcher/settings_store.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "settings --data DIR [--patch JSON]";

int run(std::span<const std::string> args) {
  std::optional<std::string> data;
  std::optional<std::string> patch_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 < args.size() && args[i] == "--data" && !data) {
      data = args[++i];
    } else if (i + 1 < args.size() && args[i] == "--patch" && !patch_text) {
      patch_text = args[++i];
    } else {
      return usage_error(kUsage);
    }
  }
  if (!data) return usage_error(kUsage);

  launcher::SettingsPatch patch;
  if (patch_text) {
    auto parsed = core::json::parse<launcher::SettingsPatch>(*patch_text);
    if (!parsed) {
      std::printf("%s\n", parsed.error().text().c_str());
      return 1;
    }
    patch = std::move(*parsed);
  }

  const std::filesystem::path file = std::filesystem::path(*data) / "settings.json";
  launcher::SettingsStore store(file, launcher::load_settings(file), nullptr);
  const auto settings = launcher::apply_settings_patch(store, patch);
  if (!settings) {
    std::printf("%s\n", settings.error().c_str());
    return 1;
  }
  std::printf("%s\n", settings->serialize().c_str());
  return 0;
}

const Registration reg{Command{"settings", kUsage, run}};

}  // namespace

}  // namespace tarvo::headless
