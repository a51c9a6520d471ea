// Bringing the main window back and keeping web-view visibility in step with the windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/core/log.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/launcher/tray/visibility.hpp"

namespace tarvo::launcher {
namespace {

using core::log::Capture;
using core::log::Level;

// Same drain as in the shell-event tests: recorded calls as JSON strings, then cleared.
std::vector<std::string> lines(RecordingApp& app) {
  std::vector<std::string> out;
  for (const AppCall& call : app.calls()) out.push_back(call.json());
  app.clear_calls();
  return out;
}

// One test, so the process-wide byte is seen from its first value on.
TEST(Visibility, MainWindowByteAndWindowCalls) {
  auto app = std::make_shared<RecordingApp>();
  // The byte reads 0 only while nothing in this process has set it yet, which is why these checks
  // share one test.
  EXPECT_EQ(main_view_visibility(), 0) << "nothing applied yet";

  show_main_window(*app);
  // show_main_window returns at once when the handle finds no window labelled "main".
  EXPECT_TRUE(lines(*app).empty()) << "no main window: nothing happens";
  EXPECT_EQ(main_view_visibility(), 0);

  app->add_window("pet", false);
  // The post goes out for any window, but only the "main" label stores the byte.
  set_webview_visible(*app->window("pet"), false);
  EXPECT_EQ(lines(*app), std::vector<std::string>{R"({"window":"pet","call":"webview","visible":false})"});
  EXPECT_EQ(main_view_visibility(), 0) << "the pet window leaves the byte alone";

  app->add_window("main", false);
  show_main_window(*app);
  EXPECT_EQ(lines(*app), (std::vector<std::string>{
                             R"({"window":"main","call":"unminimize"})",
                             R"({"window":"main","call":"show"})",
                             R"({"window":"main","call":"webview","visible":true})",
                             R"({"window":"main","call":"focus"})",
                         }));
  EXPECT_EQ(main_view_visibility(), 2);
  EXPECT_TRUE(app->window_visible("main"));

  // show_window leaves focus out; only show_main_window adds it.
  show_window(*app->window("pet"));
  EXPECT_EQ(lines(*app), (std::vector<std::string>{
                             R"({"window":"pet","call":"unminimize"})",
                             R"({"window":"pet","call":"show"})",
                             R"({"window":"pet","call":"webview","visible":true})",
                         }))
      << "show_window does not focus";

  // Failing window calls are ignored; the byte is written even when the post fails.
  app->fail(AppCallKind::Unminimize, "x");
  app->fail(AppCallKind::Show, "x");
  app->fail(AppCallKind::WebViewPost, "event loop ended");
  Capture capture;
  // The byte is stored before post_to_webview is called, so the failing post still leaves it at 1.
  set_webview_visible(*app->window("main"), false);
  EXPECT_EQ(main_view_visibility(), 1);
  show_main_window(*app);
  EXPECT_EQ(main_view_visibility(), 2);
  EXPECT_TRUE(capture.lines().empty()) << "a failed post is not logged";
  // The unminimize and show failures are ignored, so focus still runs last.
  EXPECT_EQ(lines(*app).back(), R"({"window":"main","call":"focus"})");
}

TEST(Visibility, AFailingPutLogsOneWarningPerCall) {
  auto app = std::make_shared<RecordingApp>();
  app->add_window("main", true);
  // Each set_webview_visible posts one task whose put fails, and put_controller_visible logs one
  // warning with the requested value and the error text.
  app->fail(AppCallKind::WebViewPut, "E_UNEXPECTED");
  Capture capture;
  set_webview_visible(*app->window("main"), false);
  set_webview_visible(*app->window("main"), true);
  EXPECT_EQ(capture.messages(Level::Warn), (std::vector<std::string>{"WebView2 IsVisible(false): E_UNEXPECTED",
                                                                    "WebView2 IsVisible(true): E_UNEXPECTED"}));
  for (const auto& line : capture.lines()) EXPECT_EQ(line.target, "tarvo_launcher::visibility");
  // Two recorded calls for two sets: each failed put is logged once and not tried again.
  EXPECT_EQ(app->calls().size(), 2u) << "no retry";
}

}  // namespace
}  // namespace tarvo::launcher
