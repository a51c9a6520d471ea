#include "tarvo/launcher/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "asset_table.hpp"

namespace tarvo::launcher::assets {

namespace {

const std::vector<StoredAsset>& table() {
  static const std::vector<StoredAsset> entries = [] {
    std::vector<StoredAsset> out;
    out.reserve(generated::kEntryCount);
    for (std::size_t i = 0; i < generated::kEntryCount; ++i) {
      const auto& e = generated::kEntries[i];
      out.push_back(StoredAsset{e.key, e.body, e.size});
    }
    return out;
  }();
  return entries;
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// The policy as an attribute value: it holds no quote or markup today, but must not be able to
// end the attribute if it ever does.
std::string attribute_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> get(std::string_view key) {
  const auto& entries = table();
  const auto it = std::ranges::lower_bound(entries, key, {}, &StoredAsset::key);
  if (it == entries.end() || it->key != key) return std::nullopt;
  std::string out(it->size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(it->compressed.size(), it->compressed.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // Every stream was made by the build and decodes completely; a broken one is a build fault.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::nullopt;
  return out;
}

std::span<const StoredAsset> iterate() { return table(); }

std::span<const std::string_view> script_hashes(std::string_view) { return {}; }

std::string_view app_icon_key() { return generated::kAppIconKey; }

std::string_view content_type(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".woff")) return "font/woff";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

std::string prepare_page(std::string_view html, std::string_view policy, std::string_view nonce) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_text(policy) + "\">";
  // The policy must come before anything that loads, so it goes right after <head>.
  const auto head = html.find("<head>");
  std::string page(html);
  std::string out;
  out.reserve(page.size() + meta.size());
  if (head != std::string_view::npos) {
    page.insert(head + 6, meta);
  } else {
    page.insert(0, meta);
  }
  for (std::size_t at = 0;;) {
    const auto hit = page.find(kStyleNoncePlaceholder, at);
    if (hit == std::string::npos) {
      out.append(page, at);
      break;
    }
    out.append(page, at, hit - at);
    out.append(nonce);
    at = hit + kStyleNoncePlaceholder.size();
  }
  return out;
}

}  // namespace tarvo::launcher::assets
