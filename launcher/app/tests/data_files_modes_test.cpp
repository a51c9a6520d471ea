// The data folder's records, logs and caches have fixed modes whatever the umask: desktops
// that give each account a group of its own run with 002, and the group must not be able to
// change what the launcher reads back (settings, run records, report keys).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"
#include "tarvo/platform/system.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

TEST(DataFilesModes, RecordsLogsAndCachesHaveFixedModesUnderUmask002) {
  const mode_t old_umask = ::umask(002);
  test::TempDir dir;
  const fs::path data = dir / "data";

  auto sink = launcher_log_sink(data / "logs");
  ASSERT_TRUE(sink) << sink.error();
  (*sink)("tarvo_launcher::launcher", core::log::Level::Info, "a line");
  save_runs(data / "runs", {});
  TicketFile tickets;
  ASSERT_TRUE(save_tickets_file(data / "tickets.json", tickets, platform::now_utc()));
  ASSERT_TRUE(core::create_folder(data / "content"));
  ASSERT_TRUE(core::write_file_replace(data / "content/mirandel.json", std::string_view("{}")));
  ::umask(old_umask);

  std::map<std::string, mode_t> modes;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    modes[entry.path().lexically_relative(data).string()] = st.st_mode & 07777;
  }
  EXPECT_EQ(modes, (std::map<std::string, mode_t>{{"logs", 0700},
                                                  {"logs/launcher.log", 0600},
                                                  {"runs", 0755},
                                                  {"runs/runs.json", 0644},
                                                  {"tickets.json", 0600},
                                                  {"content", 0755},
                                                  {"content/mirandel.json", 0644}}));
}

}  // namespace
}  // namespace tarvo::launcher
