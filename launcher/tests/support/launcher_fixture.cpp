/*
 * Sets up a launcher test configuration with two games, a download list naming an empty temporary
 * folder and a freshly generated key as the only trusted key. It also provides helpers that build
 * a sample look, sign it and cache it in the data folder.
 */
#include "launcher_fixture.hpp"

#include <gtest/gtest.h>

#include "tarvo/core/json.hpp"

namespace tarvo::test {

launcher::GameConfig game_config(std::string_view id) {
  launcher::GameConfig game;
  game.id = std::string(id);
  game.name = "Game " + std::string(id);
  game.tagline = "The tagline of " + std::string(id);
  game.folder_name = std::string(id);
  return game;
}

LauncherFixture::LauncherFixture() : key_(pack::SigningKey::generate("test-key")) {
  config.cdn = {server_.path().string()};
  config.trusted_keys = {key_.trusted_key()};
  config.games = {game_config("mirandel"), game_config("solace")};
  // Both windows and the tray are registered on the recording app before any launcher is created
  // from it.
  app->add_window("main", true);
  app->add_window("pet", true);
  app->set_tray_present(true);
}

core::LauncherContent LauncherFixture::sample_look(std::string_view game) {
  core::LauncherContent look;
  look.schema = 1;
  look.game_id = std::string(game);
  look.updated_at = "2026-03-14T18:05:12Z";
  look.name = "Look name";
  look.studio = "Palvenstra";
  look.tagline = "Look tagline";
  look.welcome_title = "Welcome";
  look.welcome_body = "Body";
  return look;
}

std::string LauncherFixture::signed_look(const pack::SigningKey& key, const core::LauncherContent& look) {
  return pack::sign_document(key, core::json::to_compact(look));
}

void LauncherFixture::cache_look(std::string_view game, const core::LauncherContent& look) const {
  // The cache file is <data>/content/<game>.json, signed with the key the configuration lists as
  // trusted.
  write_file(data() / "content" / (std::string(game) + ".json"), signed_look(key_, look));
}

launcher::LauncherPtr LauncherFixture::start() {
  auto launcher = launcher::Launcher::create(app, config, data(), clock);
  // A failed create is recorded with its error and start returns null, so the caller can stop.
  EXPECT_TRUE(launcher.has_value()) << launcher.error();
  return launcher ? *launcher : nullptr;
}

}  // namespace tarvo::test
