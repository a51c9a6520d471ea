#include "tarvo/launcher/app/user_error.hpp"

#include <fmt/format.h>

#include <array>

namespace tarvo::launcher {

using core::ErrorKind;

UserError error_user_text(const core::CoreError& error) {
  const std::string display = error.display();
  switch (error.kind()) {
    case ErrorKind::Io:
      // A held folder lock is the only io failure with its own sentence: the raw system text
      // would not tell the player that another launcher is at work.
      if (error.op() == core::io_op::lock) {
        return {"io",
                "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.",
                true, false};
      }
      return {"io", display, true, false};
    case ErrorKind::Download:
      return {"network", display, true, true};
    case ErrorKind::HttpStatus:
      if (error.status() == 404) {
        return {"http", "A file is missing on the download server. Please try again in a few minutes.", true,
                false};
      }
      return {"http", display, true, error.status() >= 500};
    case ErrorKind::Integrity:
      return {"integrity", display, true, false};
    case ErrorKind::Unverified:
      return {"signature", display, false, false};
    case ErrorKind::InvalidData:
      return {"invalid", display, false, false};
    case ErrorKind::DiskSpace:
      return {"diskSpace",
              fmt::format("Not enough disk space: {} needed, {} free.", format_size(error.need()),
                          format_size(error.free())),
              false, false};
    case ErrorKind::InUse:
      return {"fileInUse", display, true, false};
    case ErrorKind::Cancelled:
      return {"cancelled", display, false, false};
  }
  return {"invalid", display, false, false};
}

UserError channel_error_user_text(const core::CoreError& error) {
  if (error.is(ErrorKind::HttpStatus) && error.status() == 404) {
    return {"notPublished", "This game is not available on this channel yet.", true, false};
  }
  return error_user_text(error);
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (x >= 1024.0 && unit + 1 < kUnits.size()) {
    x /= 1024.0;
    ++unit;
  }
  // fmt rounds to the nearest digit of the double's exact value, ties to even.
  return fmt::format("{:.1f} {}", x, kUnits[unit]);
}

}  // namespace tarvo::launcher
