// media_url: the URL through which a page loads one of a game's cached images.
#include <sys/stat.h>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/media.hpp"

namespace tarvo::launcher {

std::optional<std::string> media_url(const LookCache& looks, std::string_view game,
                                     const std::optional<std::string>& reference) {
  if (!reference) return std::nullopt;
  const std::optional<core::MediaRef> media = core::media_path(game, *reference);
  if (!media) return std::nullopt;
  std::string name = core::hex_display(media->digest);
  name += '.';
  name += media->extension;
  // lstat: a link in the media folder is not a cached image, whatever it points at. An image
  // not cached yet is sent as null; a later publication sends its URL once it is stored.
  struct stat info {};
  if (::lstat((looks.media_dir / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string url(kMediaOrigin);
  url += '/';
  url += name;
  return url;
}

}  // namespace tarvo::launcher
