// The look cache's operations: when a refresh is due, and the refresh itself.
#include <unistd.h>

#include <array>
#include <set>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/looks.hpp"
#include "tarvo/launcher/update_check/media.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kContentTarget = "tarvo_launcher::content";
constexpr auto kLookCheckInterval = std::chrono::seconds(60);

// The four image references of a look, in the order they are handled.
std::array<const std::optional<std::string>*, 4> image_references(const core::LauncherContent& look) {
  return {&look.key_art, &look.logo, &look.rail_icon, &look.setup_art};
}

std::string media_file_name(const core::MediaRef& media) {
  std::string name = core::hex_display(media.digest);
  name += '.';
  name += media.extension;
  return name;
}

bool is_regular_file_not_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// Downloads and stores the images of `look` that are not cached yet; true when one was stored.
bool store_new_images(const LookCache& looks, const core::RemoteContext& docs, std::string_view game,
                      const core::LauncherContent& look, const core::TransferControl& never_raised) {
  bool stored = false;
  for (const std::optional<std::string>* reference : image_references(look)) {
    if (!*reference) continue;
    const std::optional<core::MediaRef> media = core::media_path(game, **reference);
    if (!media) continue;
    const fs::path file = looks.media_dir / media_file_name(*media);
    // Content-addressed: a file under this name is this image, so it is never fetched again.
    if (is_regular_file_not_link(file)) continue;
    auto bytes = docs.source->fetch(**reference, false, never_raised, [](std::int64_t) {});
    if (!bytes) {
      core::log::info(kContentTarget, "could not download {}: {}", **reference, bytes.error().display());
      continue;
    }
    if (core::blake3(*bytes) != media->digest) {
      core::log::warn(kContentTarget, "image {} does not match its hash; not used", **reference);
      continue;
    }
    (void)core::create_private_folder(looks.media_dir);  // the write below reports a folder that could not be made
    if (auto written = core::write_file_replace(file, *bytes, core::FileAccess::OwnerOnly); !written) {
      core::log::warn(kContentTarget, "could not cache {}: {}", **reference, written.error().display());
      continue;
    }
    stored = true;
  }
  return stored;
}

// Deletes the media files that no look of any game references.
void remove_unreferenced_media(LookCache& looks) {
  const std::set<std::string> referenced = looks.looks.with([](const auto& table) {
    std::set<std::string> names;
    for (const auto& [game, look] : table) {
      for (const std::optional<std::string>* reference : image_references(look)) {
        if (!*reference) continue;
        if (const auto media = core::media_path(game, **reference)) names.insert(media_file_name(*media));
      }
    }
    return names;
  });
  std::error_code ec;
  fs::directory_iterator entries(looks.media_dir, ec);
  if (ec) return;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const std::string name = core::path_display(entries->path().filename());
    if (!media_mime_for_name(name) || referenced.contains(name)) continue;
    // unlink: a folder that happens to carry a media name is not the cache's to remove.
    (void)::unlink(entries->path().c_str());
  }
}

}  // namespace

bool check_launcher_look(LookCache& looks, const core::Clock& clock, std::string_view game) {
  return looks.last_check.with([&](auto& table) {
    const core::Clock::time_point now = clock.now();
    const auto it = table.find(game);
    if (it != table.end()) {
      if (it->second > now || now - it->second < kLookCheckInterval) return false;
      it->second = now;
      return true;
    }
    table.emplace(std::string(game), now);
    return true;
  });
}

std::optional<core::LauncherContent> load_launcher_look(const LookCache& looks, std::string_view game) {
  return looks.look(game);
}

bool refresh_launcher_look(LookCache& looks, const core::RemoteContext& docs, std::string_view game) {
  const core::TransferControl never_raised;
  auto fetched = core::fetch_content_doc(docs, game, never_raised);
  if (!fetched) {
    core::log::info(kContentTarget, "could not check the launcher look of {}: {}", game, fetched.error().display());
    return false;
  }
  // fetch_content_doc accepted the id, so it names no file outside the content folder.
  const fs::path cache_file = looks.content_dir / (std::string(game) + ".json");

  if (!*fetched) {
    std::error_code ignored;
    fs::remove(cache_file, ignored);
    return looks.looks.with([&](auto& table) {
      const auto it = table.find(game);
      if (it == table.end()) return false;
      table.erase(it);
      return true;
    });
  }

  core::FetchedContent& document = **fetched;
  const bool stored_image = store_new_images(looks, docs, game, document.content, never_raised);

  const bool unchanged = looks.looks.with([&](const auto& table) {
    const auto it = table.find(game);
    return it != table.end() && it->second == document.content;
  });
  if (unchanged) return stored_image;

  (void)core::create_private_folder(looks.content_dir);
  if (auto written = core::write_file_replace(cache_file, document.bytes, core::FileAccess::OwnerOnly); !written) {
    core::log::warn(kContentTarget, "could not cache the look of {}: {}", game, written.error().display());
  }
  core::log::info(kContentTarget, "new launcher look for {} ({})", game, document.content.updated_at);
  looks.looks.with([&](auto& table) { table.insert_or_assign(std::string(game), std::move(document.content)); });
  remove_unreferenced_media(looks);
  return true;
}

}  // namespace tarvo::launcher
