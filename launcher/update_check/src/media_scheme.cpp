// The media scheme: the pages' only way to the cached images of the games' looks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launcher_state.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/media.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::size_t kDigestHexLength = 64;

// The whole content of `file` when it is a regular file reached without following a link.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO planted under a media name must not stall the request.
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  return bytes;
}

}  // namespace

std::optional<std::string_view> media_mime_for_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != kDigestHexLength) return std::nullopt;
  for (std::size_t i = 0; i < dot; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

std::optional<std::string_view> media_name_of(std::string_view target) {
  std::string_view name = target.substr(0, target.find('?'));
  while (name.starts_with('/')) name.remove_prefix(1);
  if (!media_mime_for_name(name)) return std::nullopt;
  return name;
}

MediaResponse media_protocol_handler(const Launcher* launcher, std::string_view target) {
  MediaResponse not_found;
  if (launcher == nullptr) return not_found;
  // The name test comes before any file access: a name that passes holds no separator.
  const std::optional<std::string_view> name = media_name_of(target);
  if (!name) return not_found;
  const std::optional<std::string_view> mime = media_mime_for_name(*name);
  auto bytes = read_regular_file(launcher_state(*launcher).looks.media_dir / *name);
  if (!bytes) return not_found;
  MediaResponse found;
  found.status = 200;
  found.headers = {{"Content-Type", std::string(*mime)}, {"Cache-Control", "public, max-age=31536000, immutable"}};
  found.body = std::move(*bytes);
  return found;
}

}  // namespace tarvo::launcher
