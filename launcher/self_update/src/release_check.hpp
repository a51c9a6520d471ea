#pragma once
// The check both commands start with: the release documents on the updater's endpoints, and
// whether they offer a version above the running one. Blocks on the network; worker threads.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

// An offered release for this platform.
struct OfferedRelease {
  std::string version;
  std::string notes;
  std::string url;        // the package
  std::string signature;  // base64 of its minisign signature file
};

// The release document of one endpoint when it is readable for this platform: `version` a
// semantic version, `notes` and `pub_date` texts when present, and `url` and `signature` from
// the `platforms` entry of this platform or, without `platforms`, from the top level.
std::optional<OfferedRelease> read_release_document(std::string_view text);

// Tries the endpoints in order until one answers 204 (none) or with a readable document (the
// release when its version is above `running_version`, else none). When every endpoint fails:
// the client's text when the last one failed in transport, else kNoReleaseDocument.
std::expected<std::optional<OfferedRelease>, std::string> check_for_release(const LauncherUpdater& updater,
                                                                           std::string_view running_version);

}  // namespace tarvo::launcher
