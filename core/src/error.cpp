#include "tarvo/core/error.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarvo::core {

CoreError CoreError::io(std::string_view op, std::string path, platform::OsError source) {
  CoreError e(ErrorKind::Io);
  e.op_ = op;
  e.path_ = std::move(path);
  e.source_ = std::move(source);
  return e;
}

CoreError CoreError::io(std::string_view op, const std::filesystem::path& path, platform::OsError source) {
  return io(op, path_display(path), std::move(source));
}

CoreError CoreError::download(std::string url, std::string reason) {
  CoreError e(ErrorKind::Download);
  e.url_ = std::move(url);
  e.text_ = std::move(reason);
  return e;
}

CoreError CoreError::http_status(std::uint16_t status, std::string url) {
  CoreError e(ErrorKind::HttpStatus);
  e.status_ = status;
  e.url_ = std::move(url);
  return e;
}

CoreError CoreError::integrity(std::string detail) {
  CoreError e(ErrorKind::Integrity);
  e.text_ = std::move(detail);
  return e;
}

CoreError CoreError::unverified(std::string detail) {
  CoreError e(ErrorKind::Unverified);
  e.text_ = std::move(detail);
  return e;
}

CoreError CoreError::invalid_data(std::string detail) {
  CoreError e(ErrorKind::InvalidData);
  e.text_ = std::move(detail);
  return e;
}

CoreError CoreError::disk_space(std::string path, std::uint64_t need, std::uint64_t free) {
  CoreError e(ErrorKind::DiskSpace);
  e.path_ = std::move(path);
  e.need_ = need;
  e.free_ = free;
  return e;
}

CoreError CoreError::in_use(std::string path) {
  CoreError e(ErrorKind::InUse);
  e.path_ = std::move(path);
  return e;
}

CoreError CoreError::in_use(const std::filesystem::path& path) { return in_use(path_display(path)); }

CoreError CoreError::cancelled() { return CoreError(ErrorKind::Cancelled); }

std::string CoreError::display() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("could not {} {}: {}", op_, path_, source_.text());
    case ErrorKind::Download:
      return fmt::format("could not download {}: {}", url_, text_);
    case ErrorKind::HttpStatus:
      return fmt::format("download server answered HTTP {} for {}", status_, url_);
    case ErrorKind::Integrity:
      return fmt::format("downloaded data failed its integrity check ({})", text_);
    case ErrorKind::Unverified:
      return fmt::format("update information could not be verified: {}", text_);
    case ErrorKind::InvalidData:
      return fmt::format("invalid data: {}", text_);
    case ErrorKind::DiskSpace:
      return fmt::format("not enough disk space on {}: need {} bytes, {} free", path_, need_, free_);
    case ErrorKind::InUse:
      return fmt::format("{} is in use; close the game and try again", path_);
    case ErrorKind::Cancelled:
      return "cancelled";
  }
  return "cancelled";
}

namespace {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, one per maximal bad run
// prefix, as a lossy conversion of a path to text does.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const auto cont = [&](std::size_t k) {
    return k < in.size() && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80;
  };
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const auto c1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
      const bool ok1 = (c == 0xE0) ? (c1 >= 0xA0 && c1 <= 0xBF) : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F) : cont(i + 1);
      len = ok1 && cont(i + 2) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const auto c1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
      const bool ok1 = (c == 0xF0) ? (c1 >= 0x90 && c1 <= 0xBF) : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F) : cont(i + 1);
      len = ok1 && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      while (i < in.size() && cont(i)) ++i;
    } else {
      out.append(in.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(CoreError::io(io_op::create_folder, folder, platform::OsError::from_errno(ec.value())));
  }
  return {};
}

CoreError unsafe_path_error(std::string_view path, std::string_view reason) {
  return CoreError::invalid_data(fmt::format("unsafe path '{}': {}", path, reason));
}

CoreError thread_pool_error(std::string_view failure) {
  return CoreError::invalid_data(fmt::format("thread pool: {}", failure));
}

std::string connection_closed_early() { return "connection closed early"; }

}  // namespace tarvo::core
