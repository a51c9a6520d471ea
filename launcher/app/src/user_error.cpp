#include "tarvo/launcher/app/user_error.hpp"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "tarvo/core/commit.hpp"
#include "tarvo/core/folder_lock.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::launcher {

using core::ErrorKind;

namespace {

// What a lock that another process holds answers.
bool is_held_lock(int code) { return code == EWOULDBLOCK || code == EACCES; }

// A refusal on one entry inside the game's folder, named with what the launcher was doing to it:
// the folder as a whole may be the player's to write, and blaming it hides the one entry to fix
// (a staged file an earlier download left, made read-only or immutable). None for an entry the
// launcher was making (its folder refused it) or one outside the folder.
std::optional<std::string> refused_entry_text(const core::CoreError& error, const std::filesystem::path& folder) {
  const std::string_view op = error.op();
  std::string_view doing;
  std::string_view may_not;
  if (op == core::io_op::remove) {
    doing = "delete";
    may_not = "delete it";
  } else if (op == core::io_op::replace) {
    doing = "move";
    may_not = "move it";
  } else if (op == core::io_op::open || op == core::io_op::write || op == core::io_op::flush ||
             op == core::io_op::allocate || op == core::io_op::copy) {
    doing = "write to";
    may_not = "change it";
  } else {
    return std::nullopt;
  }
  std::string top = folder.string();
  while (top.size() > 1 && top.ends_with('/')) top.pop_back();
  const std::string& path = error.path();
  if (top.empty() || !path.starts_with(top + "/")) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const std::string state = top + "/" + std::string(core::kStateFolderName);
  const bool own = path == state || path.starts_with(state + "/");
  return fmt::format(
      "The launcher could not {} the {} {} in {}: your account may not {}. Give your account write access to it, "
      "or delete it yourself, then press Retry.",
      doing, S_ISDIR(st.st_mode) ? "folder" : "file", path, own ? "its own folder" : "the game's folder", may_not);
}

// A place the new build needs that holds something of the player's, which the commit refused
// before it changed anything: the entry named, what it is, and what to do before Retry. None for
// any other failure.
std::optional<std::string> refused_place_text(const core::CoreError& error, const std::string& folder) {
  if (error.op() != core::io_op::replace || error.os_error().code != 0) return std::nullopt;
  const std::string_view reason = error.os_error().message;
  const std::string& path = error.path();
  if (reason == core::refused_place::players_file) {
    return fmt::format(
        "The file {} is not part of the game, and the game needs its place. Move it out of the game's folder "
        "({}), then press Retry.",
        path, folder);
  }
  if (reason == core::refused_place::players_files) {
    return fmt::format(
        "The folder {} holds files that are not part of the game, and the game needs its place. Move them out "
        "of the game's folder ({}), then press Retry.",
        path, folder);
  }
  if (reason == core::refused_place::link) {
    return fmt::format(
        "{} is a link, and the launcher never writes the game's files through or over a link. Put what it leads "
        "to in its place, or move the link out of the game's folder ({}), then press Retry.",
        path, folder);
  }
  if (reason == core::refused_place::unrecorded) {
    return fmt::format(
        "Nothing in the game's folder ({}) records which build is installed, so the launcher cannot tell the "
        "game's files there, such as {}, from yours. Install the game into an empty folder, or remove the "
        "game's files from this one, then press Retry.",
        folder, path);
  }
  return std::nullopt;
}

}  // namespace

std::string too_many_open_files_text(std::uint64_t soft, std::uint64_t hard) {
  // The soft limit was raised to the hard one at start-up: a start again gets no more, and only
  // the account's limit, which the player or the computer's administrator sets, can change.
  if (soft >= hard && hard < kEnoughOpenFiles) {
    return fmt::format(
        "Your account may open only {} files at once, too few for the launcher. Raise the limit on open files for "
        "your account (ulimit -n, or /etc/security/limits.conf), then start the launcher again.",
        hard);
  }
  return "The launcher has too many files open at once. Quit the launcher, start it again, then try again. If this "
         "happens again, raise the limit on open files for your account.";
}

UserError error_user_text(const core::CoreError& error) {
  const std::string display = error.display();
  switch (error.kind()) {
    case ErrorKind::Io:
      // A held folder lock is the only io failure with its own sentence: the raw system text
      // would not tell the player that another launcher is at work. Any other failure to lock
      // (a file system without locks) names its own cause: no other launcher is at work then.
      if (error.op() == core::io_op::lock && is_held_lock(error.os_error().code)) {
        return {"io",
                "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.",
                true, false};
      }
      // Out of descriptors: the system's text names whichever file came next (a chunk, a staged
      // file) as if it were at fault, and the player can do nothing to that file.
      if (error.os_error().code == EMFILE) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) limit = {RLIM_INFINITY, RLIM_INFINITY};
        return {"io", too_many_open_files_text(limit.rlim_cur, limit.rlim_max), true, false};
      }
      if (error.os_error().code == ENFILE) {
        return {"io", "Your computer has too many files open at once. Close some programs, then try again.", true,
                false};
      }
      return {"io", display, true, false};
    case ErrorKind::Download:
      // The address with its query and the library's words (often twice) help no player; they stay
      // in the log, which tells the error's display text. The sentence is the one the offline check
      // shows, so a stopped update and a failed check read alike.
      return {"network", "Can’t reach the download server. Check your connection, then try again.", true, true};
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
                          format_free_size(error.free())),
              false, false};
    case ErrorKind::InUse:
      return {"fileInUse", display, true, false};
    case ErrorKind::Cancelled:
      return {"cancelled", display, false, false};
  }
  return {"invalid", display, false, false};
}

UserError job_error_user_text(const core::CoreError& error, const JobErrorFacts& facts) {
  const std::string folder = facts.folder.string();
  const auto disk_full = [&](std::optional<std::uint64_t> more) {
    std::string what = fmt::format("The disk that holds the game's folder ({}) is full.", folder);
    if (more && *more > 0) {
      what += fmt::format(" The download needs about {} more: free up that much space, then press Retry.",
                          format_size(*more));
    } else {
      what += " Free up some space on it, then press Retry.";
    }
    return UserError{"diskSpace", std::move(what), true, false};
  };
  if (error.is(ErrorKind::DiskSpace)) return disk_full(error.need() - std::min(error.free(), error.need()));
  if (!error.is(ErrorKind::Io)) return error_user_text(error);
  if (auto refused = refused_place_text(error, folder)) return {"io", std::move(*refused), true, false};
  const int code = error.os_error().code;
  // A lock that another process holds answers EACCES or EAGAIN; a lock file that cannot be made
  // on a full, read-only or vanished disk is that disk's trouble, not another launcher's.
  if (error.op() == core::io_op::lock && code != ENOSPC && code != EDQUOT && code != EROFS && code != ENOENT) {
    return error_user_text(error);
  }
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return disk_full(facts.download_left);
    case EROFS:
      return {"io",
              fmt::format("The disk that holds the game's folder ({}) can only be read now. Make it writable "
                          "again or choose another folder, then press Retry.",
                          folder),
              true, false};
    case EACCES:
    case EPERM:
      // A lock file left by another account: the folder may be writable, that file is not.
      if (std::filesystem::path(error.path()).filename() == core::kLockFileName) {
        return {"io",
                fmt::format("The launcher may not open {} in the game's folder ({}). Give your account write "
                            "access to that file, then press Retry.",
                            error.path(), folder),
                true, false};
      }
      if (auto named = refused_entry_text(error, facts.folder)) return {"io", std::move(*named), true, false};
      return {"io",
              fmt::format("The launcher may not write in the game's folder ({}). Give your account write "
                          "access to it or choose another folder, then press Retry.",
                          folder),
              true, false};
    case ENOENT: {
      std::error_code ec;
      if (folder.empty() || std::filesystem::is_directory(facts.folder, ec)) break;
      return {"io",
              fmt::format("The game's folder ({}) is gone: was its disk unplugged, or the folder moved or "
                          "deleted? Bring it back or choose another folder, then press Retry.",
                          folder),
              true, false};
    }
    default:
      break;
  }
  return error_user_text(error);
}

UserError channel_error_user_text(const core::CoreError& error) {
  if (error.is(ErrorKind::HttpStatus) && error.status() == 404) {
    return {"notPublished", "This game is not available on this channel yet.", true, false};
  }
  return error_user_text(error);
}

namespace {

// A byte count in units of 1000, as the desktop's file manager counts, with one decimal,
// rounded up or down.
std::string size_text(std::uint64_t bytes, bool round_up) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr std::array<const char*, 4> kUnits = {"kB", "MB", "GB", "TB"};
  std::uint64_t scale = 1000;
  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && bytes / 1000 >= scale) {
    scale *= 1000;
    ++unit;
  }
  // Tenths of the unit; the remainder times ten stays far below 2^64.
  const auto tenths_in = [&] { return bytes / scale * 10 + (bytes % scale * 10 + (round_up ? scale - 1 : 0)) / scale; };
  std::uint64_t tenths = tenths_in();
  // 999,999,999 bytes round up to 1000.0 MB, which reads better as the next unit's 1.0 GB.
  if (tenths >= 10000 && unit + 1 < kUnits.size()) {
    scale *= 1000;
    ++unit;
    tenths = tenths_in();
  }
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, kUnits[unit]);
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  // Rounded up: a figure the player is asked to free is then always enough once freed.
  return size_text(bytes, true);
}

std::string format_free_size(std::uint64_t bytes) {
  // Rounded down: the player never counts on space the disk does not have.
  return size_text(bytes, false);
}

}  // namespace tarvo::launcher
