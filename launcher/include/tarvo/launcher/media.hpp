#pragma once
// The media scheme through which the pages load a game's cached images.

#include <string_view>

namespace tarvo::launcher {

// The origin of the media scheme: the view builder writes image URLs under it, the shell's
// scheme handler serves them and the pages' content-security policy admits it.
inline constexpr std::string_view kMediaScheme = "tarvo-media";
inline constexpr std::string_view kMediaOrigin = "tarvo-media://localhost";

}  // namespace tarvo::launcher
