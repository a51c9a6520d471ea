#pragma once
// The media scheme through which the pages load a game's cached images.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::launcher {

class Launcher;

// The origin of the media scheme: the view builder writes image URLs under it, the shell's
// scheme handler serves them and the pages' content-security policy admits it.
inline constexpr std::string_view kMediaScheme = "tarvo-media";
inline constexpr std::string_view kMediaOrigin = "tarvo-media://localhost";

// The content type of a media file name: 64 characters 0-9 or a-f, ".", and exactly "png",
// "jpg", "jpeg", "gif" or "webp". None for every other name. Pure; any thread. The look
// refresh uses it to know which files of the media folder are its own.
std::optional<std::string_view> media_mime_for_name(std::string_view name);

// The media file name a request's target names ("/<name>?v=1": the query dropped, every
// leading "/" removed, nothing decoded), when media_mime_for_name knows it. Pure; any thread.
std::optional<std::string_view> media_name_of(std::string_view target);

// An answer of the media scheme.
struct MediaResponse {
  std::uint16_t status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  bool operator==(const MediaResponse&) const = default;
};

// Answers one request of the media scheme. `target` is the request's path with its query, if
// any ("/<name>?v=1"); the query is dropped, every leading "/" removed and nothing decoded. A
// media file name whose file in the media folder is a regular file (not a link) answers 200 with
// "Content-Type" and "Cache-Control: public, max-age=31536000, immutable" and the whole file;
// everything else, also a null `launcher` (start-up not finished), answers 404 with no header
// and no body, and logs nothing. Takes no launcher lock; runs on the thread the shell delivers
// scheme requests on.
MediaResponse media_protocol_handler(const Launcher* launcher, std::string_view target);

}  // namespace tarvo::launcher
