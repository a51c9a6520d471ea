// The updater of one command call: the configured endpoints moved to the release channel and
// stamped against caches, each refused unless it is https.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::optional<std::string> rewrite_update_endpoint(std::string_view url, std::string_view channel_segment,
                                                   std::uint64_t t) {
  constexpr std::string_view kUpdates = "/updates/";
  std::string out(url);
  if (const std::size_t at = out.find(kUpdates); at != std::string::npos) {
    out.replace(at, kUpdates.size(), channel_segment);
  }
  out += "?t=";
  out += std::to_string(t);
  // Any scheme parses here; the https rule is judged on the whole list afterwards, with its
  // own text.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, out.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return out;
}

std::expected<LauncherUpdater, std::string> build_launcher_updater(const UpdaterSettings& settings,
                                                                  std::optional<std::chrono::milliseconds> limit,
                                                                  std::uint64_t t) {
  LauncherUpdater updater{{}, limit, settings.pubkey, settings.extra_ca_file, {}};
  for (const std::string& endpoint : settings.endpoints) {
    // Endpoints whose rewritten form curl cannot parse are dropped without a word.
    if (auto rewritten = rewrite_update_endpoint(endpoint, kUpdateChannelSegment, t)) {
      updater.endpoints.push_back(std::move(*rewritten));
    }
  }
  // When none survive, the configured list is used unrewritten, so a bad list still meets the
  // https check below; an empty configured list passes with no endpoints.
  if (updater.endpoints.empty()) updater.endpoints = settings.endpoints;
  if (!std::ranges::all_of(updater.endpoints, is_https)) return std::unexpected(std::string(kUpdaterNeedsHttps));
  return updater;
}

std::uint64_t update_time_stamp(const core::Clock& clock) {
  const platform::SystemTime now = clock.now_utc();
  // A clock before the epoch gives 0; otherwise the result is milliseconds, e.g. 2 s and
  // 345,678,901 ns give 2345.
  if (now.seconds < 0) return 0;
  return static_cast<std::uint64_t>(now.seconds) * 1000 + now.nanoseconds / 1'000'000;
}

}  // namespace tarvo::launcher
