// The player's record of every kind of core failure, and byte counts for the player.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "tarvo/launcher/app/user_error.hpp"

namespace tarvo::launcher {
namespace {

using core::CoreError;
using platform::OsError;

TEST(ErrorUserText, EveryKindMapsToItsCodeSentenceAndFlags) {
  const std::string lock_sentence =
      "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.";
  struct Case {
    CoreError error;
    UserError want;
  };
  const CoreError io_open = CoreError::io(core::io_op::open, std::string("/g/a.bin"), OsError::from_errno(EACCES));
  const CoreError download = CoreError::download("https://m/x", "connection refused");
  const CoreError http503 = CoreError::http_status(503, "https://m/x");
  const CoreError http500 = CoreError::http_status(500, "https://m/x");
  const CoreError http403 = CoreError::http_status(403, "https://m/x");
  const CoreError integrity = CoreError::integrity("chunk ab");
  const CoreError unverified = CoreError::unverified("signature does not match");
  const CoreError invalid = CoreError::invalid_data("bad manifest");
  const CoreError in_use = CoreError::in_use(std::string("/g/game.exe"));
  const Case cases[] = {
      {CoreError::io(core::io_op::lock, std::string("/g/.tarvo/launcher.lock"), OsError::from_errno(EWOULDBLOCK)),
       {"io", lock_sentence, true, false}},
      {CoreError::io(core::io_op::lock, std::string("/g/.tarvo/launcher.lock"), OsError::from_errno(EACCES)),
       {"io", lock_sentence, true, false}},
      {io_open, {"io", io_open.display(), true, false}},
      {download, {"network", download.display(), true, true}},
      {CoreError::http_status(404, "https://m/x"),
       {"http", "A file is missing on the download server. Please try again in a few minutes.", true, false}},
      {http503, {"http", http503.display(), true, true}},
      {http500, {"http", http500.display(), true, true}},
      {http403, {"http", http403.display(), true, false}},
      {integrity, {"integrity", integrity.display(), true, false}},
      {unverified, {"signature", unverified.display(), false, false}},
      {invalid, {"invalid", invalid.display(), false, false}},
      {CoreError::disk_space("/g", 1536, 512), {"diskSpace", "Not enough disk space: 1.5 KB needed, 512 B free.", false, false}},
      {in_use, {"fileInUse", in_use.display(), true, false}},
      {CoreError::cancelled(), {"cancelled", "cancelled", false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(error_user_text(c.error), c.want) << c.error.display();
}

TEST(ErrorUserText, AnUnpublishedChannelIsNotAServerFault) {
  EXPECT_EQ(channel_error_user_text(CoreError::http_status(404, "https://m/games/g/c.json")),
            (UserError{"notPublished", "This game is not available on this channel yet.", true, false}));
  for (const CoreError& other : {CoreError::http_status(503, "https://m/x"), CoreError::download("https://m/x", "reset"),
                                 CoreError::unverified("malformed signature")}) {
    EXPECT_EQ(channel_error_user_text(other), error_user_text(other)) << other.display();
  }
}

TEST(FormatSize, PowersOf1024WithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // 1.25 exactly: the tie goes to the even digit
      {1792, "1.8 KB"},  // 1.75 exactly
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {2147483648, "2.0 GB"},
      {1099511627776, "1.0 TB"},
      {1125899906842624, "1024.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarvo::launcher
