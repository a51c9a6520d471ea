// Which window system the launcher gets, and the X11 backend against a display with no game.
#include "tarvo/platform/x11_window_system.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "xvfb.hpp"

namespace tarvo::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowSystem, WithoutAReachableDisplayTheNullBackend) {
  for (const char* display : {static_cast<const char*>(nullptr), "", ":65000"}) {
    ScopedEnv env("DISPLAY", display);
    auto windows = open_window_system();
    ASSERT_NE(windows, nullptr);
    EXPECT_NE(dynamic_cast<NullWindowSystem*>(windows.get()), nullptr) << (display ? display : "(unset)");
  }
  EXPECT_EQ(open_x11_window_system(":65000"), nullptr);
}

TEST(WindowSystem, AnEmptyDisplayHasNoWindowsOfAnyProcess) {
  std::string error;
  auto xvfb = test::Xvfb::start(error);
  ASSERT_NE(xvfb, nullptr) << error;
  {
    ScopedEnv env("DISPLAY", xvfb->display().c_str());
    auto chosen = open_window_system();
    EXPECT_EQ(dynamic_cast<NullWindowSystem*>(chosen.get()), nullptr);
  }
  auto windows = open_x11_window_system(xvfb->display());
  ASSERT_NE(windows, nullptr);
  EXPECT_TRUE(windows->windows_of(static_cast<ProcessId>(::getpid())).empty());
  EXPECT_EQ(windows->foreground_window(), std::nullopt);
  EXPECT_FALSE(windows->exists(0x7FFFFFF));
  EXPECT_FALSE(windows->is_hung(0x7FFFFFF));
  EXPECT_FALSE(windows->ping(0x7FFFFFF, std::chrono::milliseconds(10)));
}

// The tests' X server ends as asked, taking its socket (and any lock file) with it: left
// behind, they make the next program that looks for a free display step over a dead one.
TEST(WindowSystem, TheTestServerLeavesNoSocketOrLockFile) {
  std::string error;
  auto xvfb = test::Xvfb::start(error);
  ASSERT_NE(xvfb, nullptr) << error;
  const std::string number = xvfb->display().substr(1);
  const std::filesystem::path socket = "/tmp/.X11-unix/X" + number;
  ASSERT_TRUE(std::filesystem::exists(socket));
  xvfb.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + number + "-lock"));
}

}  // namespace
}  // namespace tarvo::platform
