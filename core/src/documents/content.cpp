/*
 * Loads a game's launcher content document: fetch, signature, game check, then
 * validate_content_doc, which drops any optional field that fails its check instead of failing the
 * whole document. A missing document (404) gives an empty optional; a found one comes back with
 * its raw bytes.
 */
#include <algorithm>
#include <array>

#include "fetch_document.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

namespace {

// Link names that are kept; any link named otherwise is removed.
constexpr std::array<std::string_view, 10> kLinkNames = {"website", "discord",  "privacy",   "support", "terms",
                                                         "status",  "tiktok",   "facebook",  "instagram", "licenses"};

// The only focus values kept, matched exactly: "left top" passes, "top left" is dropped.
constexpr std::array<std::string_view, 9> kFocusWords = {"top",      "left",      "right",       "center",
                                                         "bottom",   "left top",  "right top",   "left bottom",
                                                         "right bottom"};

// ASCII hex digits in either case.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool accent_ok(std::string_view a) {
  // A '#' and six hex digits: "#1a2B3c" passes, "#abc" fails on length.
  return a.size() == 7 && a[0] == '#' && std::all_of(a.begin() + 1, a.end(), is_hex_digit);
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Clears a value only when one is present and fails its check; an absent value stays absent.
void keep_if(std::optional<std::string>& value, bool ok) {
  if (value && !ok) value.reset();
}

}  // namespace

// Checks only the signature; the game is checked in check_content_doc.
Result<LauncherContent> verify_content_doc(const TrustedKeySet& keys, std::span<const std::uint8_t> bytes) {
  return open_signed_document<LauncherContent>(bytes, keys);
}

Result<LauncherContent> check_content_doc(const RemoteContext& context, std::string_view game,
                                          std::span<const std::uint8_t> bytes) {
  auto content = verify_content_doc(context.keys, bytes);
  if (!content) return std::unexpected(std::move(content.error()));
  // The game is checked before any field is validated, so a document for another game fails
  // outright.
  if (content->game_id != game) return std::unexpected(CoreError::unverified("content document is for another game"));
  return validate_content_doc(std::move(*content), game);
}

LauncherContent validate_content_doc(LauncherContent content, std::string_view game) {
  for (auto* image : {&content.key_art, &content.logo, &content.rail_icon, &content.setup_art}) {
    // Each image is kept only when media_path gives a value for it; otherwise it is reset.
    keep_if(*image, *image && media_path(game, **image).has_value());
  }
  std::erase_if(content.links, [](const auto& link) {
    const auto& [name, address] = link;
    return !one_of(kLinkNames, name) || !(address.starts_with("https://") || address.starts_with("http://"));
  });
  keep_if(content.accent, content.accent && accent_ok(*content.accent));
  keep_if(content.key_art_focus, content.key_art_focus && one_of(kFocusWords, *content.key_art_focus));
  return content;
}

Result<std::optional<FetchedContent>> fetch_content_doc(const RemoteContext& context, std::string_view game,
                                                        const TransferControl& control) {
  // The game id comes from outside; it must not shape a request path.
  if (auto ok = validate_id("game id", game); !ok) return std::unexpected(std::move(ok.error()));
  auto bytes = fetch_document(context, content_doc_path(game), control);
  if (!bytes) {
    // A 404 means the game has no content document; every other fetch error is passed on.
    if (is_not_found(bytes.error())) return std::optional<FetchedContent>{};
    return std::unexpected(std::move(bytes.error()));
  }
  auto content = check_content_doc(context, game, *bytes);
  if (!content) return std::unexpected(std::move(content.error()));
  // The fetched bytes are returned along with the checked content.
  return FetchedContent{std::move(*content), std::move(*bytes)};
}

}  // namespace tarvo::core
