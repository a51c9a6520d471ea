#pragma once
// The launcher content document: a game's branding (names, images, welcome text, accent colour,
// web links). A value that breaks its rule is dropped, never fatal.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvo/core/json.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::core {

struct LauncherContent {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string updated_at;
  std::string name;
  std::string studio;
  std::string tagline;
  bool hide_studio = false;
  bool hide_tagline = false;
  std::optional<std::string> key_art;        // media reference
  std::optional<std::string> key_art_focus;  // one of the nine focus words
  std::optional<std::string> logo;           // media reference
  std::optional<std::string> rail_icon;      // media reference
  std::optional<std::string> setup_art;      // media reference
  std::string welcome_title;
  std::string welcome_body;
  std::optional<std::string> accent;         // "#" and six hex digits
  std::map<std::string, std::string> links;  // link name to http(s) address
  friend bool operator==(const LauncherContent&, const LauncherContent&) = default;
};

// A fetched content document: the cleaned record and the bytes exactly as received, which the
// launcher keeps and checks again with check_content_doc when it next starts.
struct FetchedContent {
  LauncherContent content;
  Bytes bytes;
};

// open_signed_document for a LauncherContent. Any thread; no I/O.
Result<LauncherContent> verify_content_doc(const TrustedKeySet& keys, std::span<const std::uint8_t> bytes);

// Verifies `bytes` with the context's keys, refuses another game's document (Unverified
// "content document is for another game") and returns the cleaned record. Any thread; no I/O.
Result<LauncherContent> check_content_doc(const RemoteContext& context, std::string_view game,
                                          std::span<const std::uint8_t> bytes);

// Drops every optional value that breaks its rule: media references that are not this game's
// media files, unknown link names or non-http(s) addresses, a malformed accent, an unknown
// focus word. Cannot fail.
LauncherContent validate_content_doc(LauncherContent content, std::string_view game);

// Fetches the content document of `game` past every cache and checks it. None when the server
// has no document (HTTP 404). Runs on the launcher's content thread; blocks while fetching.
Result<std::optional<FetchedContent>> fetch_content_doc(const RemoteContext& context, std::string_view game,
                                                        const TransferControl& control);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<LauncherContent> {
  static constexpr std::string_view name = "LauncherContent";
  static constexpr auto fields = std::make_tuple(
      field_omit_default("schema", &LauncherContent::schema), field_omit_default("gameId", &LauncherContent::game_id),
      field_omit_default("updatedAt", &LauncherContent::updated_at), field_omit_default("name", &LauncherContent::name),
      field_omit_default("studio", &LauncherContent::studio), field_omit_default("tagline", &LauncherContent::tagline),
      field_omit_default("hideStudio", &LauncherContent::hide_studio),
      field_omit_default("hideTagline", &LauncherContent::hide_tagline),
      field_omit_default("keyArt", &LauncherContent::key_art),
      field_omit_default("keyArtFocus", &LauncherContent::key_art_focus),
      field_omit_default("logo", &LauncherContent::logo), field_omit_default("railIcon", &LauncherContent::rail_icon),
      field_omit_default("setupArt", &LauncherContent::setup_art),
      field_omit_default("welcomeTitle", &LauncherContent::welcome_title),
      field_omit_default("welcomeBody", &LauncherContent::welcome_body),
      field_omit_default("accent", &LauncherContent::accent), field_omit_default("links", &LauncherContent::links));
};

}  // namespace tarvo::core::json
