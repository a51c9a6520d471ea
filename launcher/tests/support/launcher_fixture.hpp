#pragma once
// A Launcher over a temporary data folder, a recording application handle, a fake clock and a
// local download folder that nothing reads, with a signing key the configuration trusts.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_clock.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/pack/sign.hpp"
#include "test_support.hpp"

namespace tarvo::test {

// A configured game with a name, a tagline and no links.
launcher::GameConfig game_config(std::string_view id);

class LauncherFixture {
 public:
  // Games "mirandel" and "solace", a main and a pet window, a tray icon.
  LauncherFixture();

  const std::filesystem::path& data() const { return data_.path(); }
  const pack::SigningKey& key() const { return key_; }

  // A look for `game` with every text set and no media, signed with `key`.
  static core::LauncherContent sample_look(std::string_view game);
  // The envelope text of `look` signed with `key`.
  static std::string signed_look(const pack::SigningKey& key, const core::LauncherContent& look);
  // Writes `look`, signed with this fixture's key, as the cached look of `game`.
  void cache_look(std::string_view game, const core::LauncherContent& look) const;

  // Launcher::create over the fixture's data folder; fails the test when it fails.
  launcher::LauncherPtr start();

  launcher::LauncherConfig config;
  std::shared_ptr<launcher::RecordingApp> app = std::make_shared<launcher::RecordingApp>();
  FakeClock clock;

 private:
  TempDir data_;
  TempDir server_;
  pack::SigningKey key_;
};

}  // namespace tarvo::test
