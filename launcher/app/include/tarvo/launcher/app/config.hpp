#pragma once
// The launcher configuration: where game content comes from, which keys sign the server's
// documents, which games this build manages, its links and the report web API. Read once at
// start-up by the shell and read-only afterwards, so it needs no lock.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/json.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::launcher {

// Names the game's player-log folder (company, then product).
struct PlayerLog {
  std::string company;
  std::string product;
  bool operator==(const PlayerLog&) const = default;
};

// Endpoint URLs of the report web API.
struct ReportApi {
  std::string upload;
  std::string status;
  std::string answer;
  bool operator==(const ReportApi&) const = default;
};

// A document-signing key as the configuration names it: the engine's own record, so the
// configured list goes to parse_trusted_keys as it is.
using TrustedKey = core::TrustedKey;

struct GameConfig {
  std::string id;
  std::string name;
  std::string tagline;
  std::string default_channel = "live";
  std::string folder_name;
  std::map<std::string, std::string> links;
  std::optional<PlayerLog> player_log;
  bool operator==(const GameConfig&) const = default;
};

struct LauncherConfig {
  std::vector<std::string> cdn;
  std::vector<TrustedKey> trusted_keys;
  std::vector<GameConfig> games;
  std::map<std::string, std::string> links;
  std::optional<ReportApi> report_api;
  bool operator==(const LauncherConfig&) const = default;
};

// Reads a whole configuration text. The error is the JSON reader's text (ending in
// " at line L column C") or "launcher config needs cdn, trustedKeys and games" when one of
// those lists is empty. Called once by the shell on the main thread, before any window.
std::expected<LauncherConfig, std::string> parse_launcher_config(std::string_view text);

// The configuration built into the launcher, used when neither the command line nor the
// environment names a file. CRLF line ends, two-space indent.
extern const std::string_view kDefaultLauncherConfig;

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::PlayerLog> {
  static constexpr std::string_view name = "PlayerLog";
  static constexpr auto fields =
      std::make_tuple(field("company", &launcher::PlayerLog::company), field("product", &launcher::PlayerLog::product));
};

template <>
struct Record<launcher::ReportApi> {
  static constexpr std::string_view name = "ReportApi";
  static constexpr auto fields =
      std::make_tuple(field("upload", &launcher::ReportApi::upload), field("status", &launcher::ReportApi::status),
                      field("answer", &launcher::ReportApi::answer));
};

template <>
struct Record<core::TrustedKey> {
  static constexpr std::string_view name = "TrustedKey";
  static constexpr auto fields =
      std::make_tuple(field("kid", &core::TrustedKey::kid), field("public", &core::TrustedKey::public_key));
};

template <>
struct Record<launcher::GameConfig> {
  static constexpr std::string_view name = "GameConfig";
  static constexpr auto fields = std::make_tuple(
      field("id", &launcher::GameConfig::id), field("name", &launcher::GameConfig::name),
      field_or_default("tagline", &launcher::GameConfig::tagline),
      field_or_default("defaultChannel", &launcher::GameConfig::default_channel),
      field("folderName", &launcher::GameConfig::folder_name),
      field_or_default("links", &launcher::GameConfig::links),
      field_or_default("playerLog", &launcher::GameConfig::player_log));
};

template <>
struct Record<launcher::LauncherConfig> {
  static constexpr std::string_view name = "LauncherConfig";
  static constexpr auto fields = std::make_tuple(
      field("cdn", &launcher::LauncherConfig::cdn), field("trustedKeys", &launcher::LauncherConfig::trusted_keys),
      field("games", &launcher::LauncherConfig::games), field_or_default("links", &launcher::LauncherConfig::links),
      field_or_default("reportApi", &launcher::LauncherConfig::report_api));
};

}  // namespace tarvo::core::json
