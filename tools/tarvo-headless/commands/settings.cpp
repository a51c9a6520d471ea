// settings --data DIR [--patch JSON]: applies a settings patch (none: the empty patch) to
// DIR/settings.json the way the settings page does, and prints the settings' compact form.
// Refused (status 1, the sentence on standard error) while another process uses DIR.
#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "tarvo/launcher/app/data_folder_lock.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage = "settings --data DIR [--patch JSON]";

int run(std::span<const std::string> args) {
  std::optional<std::string> data;
  std::optional<std::string> patch_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    std::optional<std::string>* target = name == "--data" ? &data : name == "--patch" ? &patch_text : nullptr;
    if (target == nullptr) {
      return usage_error(kUsage, name.starts_with("-") ? "unknown option '" + name + "'"
                                                       : "unexpected argument '" + name + "'");
    }
    if (i + 1 >= args.size()) return usage_error(kUsage, name + " needs a value");
    if (*target) return usage_error(kUsage, name + " given twice");
    *target = args[++i];
  }
  if (!data) return usage_error(kUsage, "missing --data");

  launcher::SettingsPatch patch;
  if (patch_text) {
    auto parsed = core::json::parse<launcher::SettingsPatch>(*patch_text);
    if (!parsed) {
      std::printf("%s\n", parsed.error().text().c_str());
      return 1;
    }
    patch = std::move(*parsed);
  }

  // A launcher running on the folder would write its own copy back over this change.
  const auto lease = launcher::lock_data_folder(*data);
  if (!lease) {
    std::fprintf(stderr, "%s\n", lease.error().sentence.c_str());
    return 1;
  }
  const std::filesystem::path file = std::filesystem::path(*data) / "settings.json";
  launcher::SettingsStore store(file, launcher::read_settings_file(file), nullptr);
  const auto settings = launcher::apply_settings_patch(store, patch);
  if (!settings) {
    std::printf("%s\n", settings.error().c_str());
    return 1;
  }
  std::printf("%s\n", settings->serialize().c_str());
  return 0;
}

constexpr std::string_view kSummary =
    "Applies a settings patch to the settings.json of a data folder the way the settings page does, and prints "
    "the settings.";

const Registration reg{Command{"settings", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
