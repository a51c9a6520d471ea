// The data folder's records, logs and caches have fixed modes whatever the umask: desktops
// that give each account a group of its own run with 002, and the group must not be able to
// change what the launcher reads back (settings, run records, report keys); a umask of 0 must
// not let anyone else read them. Each is the player's alone: files 0600, folders 0700.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/platform/system.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

TEST(DataFilesModes, RecordsLogsAndCachesHaveFixedModesWhateverTheUmask) {
  for (const mode_t mask : {mode_t{002}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t old_umask = ::umask(mask);
    test::TempDir dir;
    const fs::path data = dir / "data";

    auto sink = launcher_log_sink(data / "logs");
    ASSERT_TRUE(sink) << sink.error();
    (*sink)("tarvo_launcher::launcher", core::log::Level::Info, "a line");
    save_runs(data / "runs", {});
    TicketFile tickets;
    ASSERT_TRUE(save_tickets_file(data / "tickets.json", tickets, platform::now_utc()));
    ASSERT_TRUE(write_settings(Settings{}, data / "settings.json"));
    ::umask(old_umask);

    std::map<std::string, mode_t> modes;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      modes[entry.path().lexically_relative(data).string()] = st.st_mode & 07777;
    }
    EXPECT_EQ(modes, (std::map<std::string, mode_t>{{"logs", 0700},
                                                    {"logs/launcher.log", 0600},
                                                    {"runs", 0700},
                                                    {"runs/runs.json", 0600},
                                                    {"tickets.json", 0600},
                                                    {"settings.json", 0600}}));
  }
}

}  // namespace
}  // namespace tarvo::launcher
