// The file-driven window system: windows, foreground and hang answers read from a folder.
#include "tarvo/testing/file_window_system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

using platform::WindowInfo;
using platform::WindowRect;

TEST(FileWindows, WindowsForegroundAndAnswersComeFromTheFolder) {
  test::TempDir dir;
  // Process 100's file sets every key for two windows; window 2 is hung and does not answer pings,
  // which is what is_hung and ping read back below.
  test::write_file(dir / "100.json", R"({"windows":[
      {"id":1,"visible":true,"owned":false,"rect":[0,0,800,600],"hung":false,"answersPing":true},
      {"id":2,"visible":false,"owned":true,"rect":[10,20,30,40],"hung":true,"answersPing":false}]})");
  // Only an id is given, so the expectation below shows the defaults: visible, not owned, an empty
  // rect.
  test::write_file(dir / "200.json", R"({"windows":[{"id":7}]})");
  // A rect with three numbers makes the whole file unreadable, so process 300 has no windows and
  // window 8 counts as absent.
  test::write_file(dir / "300.json", R"({"windows":[{"id":8,"rect":[0,0,1]}]})");
  FileWindowSystem windows(dir.path());

  EXPECT_EQ(windows.windows_of(100), (std::vector<WindowInfo>{WindowInfo{1, true, false, WindowRect{0, 0, 800, 600}},
                                                              WindowInfo{2, false, true, WindowRect{10, 20, 30, 40}}}));
  EXPECT_EQ(windows.windows_of(200), (std::vector<WindowInfo>{WindowInfo{7, true, false, WindowRect{}}}));
  EXPECT_TRUE(windows.windows_of(300).empty());  // a file it cannot read
  EXPECT_TRUE(windows.windows_of(400).empty());

  // The owner is found by looking through every process file: window 2 is in 100.json, 7 in
  // 200.json, and 9 in none, which gives nullopt.
  EXPECT_EQ(windows.window_process(2), 100u);
  EXPECT_EQ(windows.window_process(7), 200u);
  EXPECT_EQ(windows.window_process(9), std::nullopt);
  EXPECT_TRUE(windows.exists(7));
  EXPECT_FALSE(windows.exists(8));
  EXPECT_FALSE(windows.is_hung(1));
  EXPECT_TRUE(windows.is_hung(2));
  EXPECT_TRUE(windows.ping(1, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(windows.ping(2, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(windows.ping(9, std::chrono::milliseconds(2000)));

  // Without a foreground file the launcher itself is in front.
  const auto front = windows.foreground_window();
  ASSERT_EQ(front, FileWindowSystem::kLauncherWindow);
  // The launcher's own window belongs to the process running this test.
  EXPECT_EQ(windows.window_process(*front), static_cast<platform::ProcessId>(::getpid()));

  // bring_to_front writes "pid window" into the foreground file, and foreground_window then reads
  // it back from there.
  EXPECT_TRUE(windows.bring_to_front(7));
  EXPECT_EQ(test::read_file(dir / "foreground"), "200 7");
  EXPECT_EQ(windows.foreground_window(), 7u);
  EXPECT_EQ(windows.window_process(7), 200u);
  // An unknown window fails and leaves the foreground file as it was.
  EXPECT_FALSE(windows.bring_to_front(9));
  EXPECT_EQ(test::read_file(dir / "foreground"), "200 7");

  // An unparseable foreground file gives no foreground window at all, not the launcher's.
  test::write_file(dir / "foreground", "nonsense");
  EXPECT_EQ(windows.foreground_window(), std::nullopt);
}

}  // namespace
}  // namespace tarvo::launcher
