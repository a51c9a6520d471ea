// The two commands of the front-end: check for a newer launcher, and install it.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "minisign.hpp"
#include "release_check.hpp"
#include "staged_program.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/platform/executable.hpp"
#include "update_http.hpp"

namespace tarvo::launcher {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Whether the package URL parses with the https scheme.
bool is_https_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  CurlText scheme;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) {
    return false;
  }
  std::string name(scheme.text);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name == "https";
}

std::string progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return "{\"downloaded\":" + std::to_string(downloaded) +
         ",\"total\":" + (total ? std::to_string(*total) : std::string("null")) + "}";
}

// The release documents are small, so each request has a time limit of the whole, the install's
// too: a server that sends its head and then trickles must not hold the install for good.
std::expected<std::optional<OfferedRelease>, std::string> check(const SelfUpdateContext& context) {
  auto updater = build_launcher_updater(context.settings, context.check_time_limit, update_time_stamp(*context.clock));
  if (!updater) return std::unexpected(std::move(updater.error()));
  updater->bounds = context.bounds;
  return check_for_release(*updater, context.running_version);
}

}  // namespace

std::string to_json(const LauncherUpdateInfo& info) {
  std::string out = "{\"version\":";
  core::json::append_quoted(out, info.version);
  out += ",\"notes\":";
  core::json::append_quoted(out, info.notes);
  out += '}';
  return out;
}

std::expected<std::optional<LauncherUpdateInfo>, std::string> launcher_check_update(const SelfUpdateContext& context) {
  auto release = check(context);
  if (!release) return std::unexpected(std::move(release.error()));
  if (!*release) return std::nullopt;
  return LauncherUpdateInfo{(*release)->version, (*release)->notes};
}

std::expected<bool, std::string> launcher_install_update(const SelfUpdateContext& context) {
  auto offered = check(context);
  if (!offered) return std::unexpected(std::move(offered.error()));
  if (!*offered) return false;
  const OfferedRelease& release = **offered;

  // The file to replace is named before anything changes.
  std::filesystem::path program = context.program;
  if (program.empty()) {
    auto running = platform::current_executable();
    if (!running) return std::unexpected(running.error().text());
    program = std::move(*running);
  }
  if (!is_https_url(release.url)) return std::unexpected(std::string(kUpdaterNeedsHttps));

  // The package goes to a private file beside the program, so its size costs no memory and the
  // verified file is the one that is renamed into place; any failure removes it.
  auto staged = StagedProgram::begin(program);
  if (!staged) return std::unexpected(std::move(staged.error()));
  std::uint64_t downloaded = 0;
  auto answer = update_get(UpdateGet{
      .url = release.url,
      .accept = "application/octet-stream",
      .limit = std::nullopt,
      .extra_ca_file = context.settings.extra_ca_file,
      .bounds = context.bounds,
      .max_body = context.bounds.max_package,
      .body_name = kUpdatePackageName,
      .on_chunk =
          [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            downloaded += chunk;
            if (context.send_event) context.send_event(kUpdateProgressEvent, progress_payload(downloaded, total));
          },
      .write_body = [&](std::string_view chunk) { return staged->append(chunk); },
  });
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("Download request failed with status: `" + status_with_reason(answer->status) + "`");
  }
  // The signature must name the offered version, so the document cannot pass off another one.
  if (auto verified = verify_minisign(context.settings.pubkey, release.signature, staged->fd(), release.version);
      !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  if (auto replaced = staged->put_in_place(); !replaced) return std::unexpected(std::move(replaced.error()));
  if (!context.restart) return true;
  if (auto restarted = context.restart(program); !restarted) return std::unexpected(std::move(restarted.error()));
  return true;
}

}  // namespace tarvo::launcher
