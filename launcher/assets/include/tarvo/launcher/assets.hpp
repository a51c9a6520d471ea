#pragma once
// The front-end inside the program: the two pages and their scripts, style sheets, fonts and
// icon, each stored as one Brotli stream under its URL path ("/index.html", "/assets/…").
// Nothing is read from disk and nothing is cached: every get() decompresses anew. The table is
// constant, so any thread may call these functions.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::launcher::assets {

// The page's style-nonce placeholder; serving puts a fresh nonce in its place.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARVO_STYLE_NONCE__";

struct StoredAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed
};

// The decompressed bytes of the file under `key`, in a fresh buffer; none for a key outside
// the table. Called by the app scheme for every request and by tarvo-headless.
std::optional<std::string> get(std::string_view key);

// Every stored file, in ascending key order, with its compressed body.
std::span<const StoredAsset> iterate();

// The script hashes the page's policy admits besides its own files: the global ones, then the
// page's. Both lists are empty, and none needs computing at build time: the policy has no
// script-src, so its default-src 'self' lets only the embedded script files run; a hash would
// admit an inline script, and the built pages have none (the assets test checks every page);
// the shell's bridge is injected by the web engine, outside the page's policy.
std::span<const std::string_view> script_hashes(std::string_view page);

// The key of the application's mark (window and tray icon).
std::string_view app_icon_key();

// The content type a key is served with, by its extension; "application/octet-stream" for any
// other.
std::string_view content_type(std::string_view key);

// An HTML page as served: the content-security policy as a <meta> first in <head> (the web
// engine cannot take it as a header) and every style-nonce placeholder replaced by `nonce`.
// The nonce is not added to the policy, so its 'unsafe-inline' keeps applying.
std::string prepare_page(std::string_view html, std::string_view policy, std::string_view nonce);

}  // namespace tarvo::launcher::assets
