// The recording application handle: the lines it keeps, the desktop it lets a test script, and
// the failures it answers with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/testing/recording_app.hpp"

namespace tarvo::launcher {
namespace {

// Turns the kept calls into their JSON lines, so a whole run compares as one vector of strings.
std::vector<std::string> lines(const RecordingApp& app) {
  std::vector<std::string> out;
  for (const AppCall& call : app.calls()) out.push_back(call.json());
  return out;
}

TEST(RecordingApp, KeepsEveryCallInOrderAsJsonLines) {
  auto app = std::make_shared<RecordingApp>();
  // The window starts hidden, which is why is_visible is false before show.
  app->add_window("main", false);
  app->set_tray_present(true);
  // pick_folder_blocking returns this answer, and its call is still recorded, with a null title
  // because none was passed.
  app->set_picker_answer("/games");
  std::vector<std::string> observed;
  // The observer sees each call as it is made, so by the end it holds the same lines as calls().
  app->set_observer([&](const AppCall& call) { observed.push_back(call.json()); });

  ASSERT_TRUE(app->emit_all("game-changed", R"({"id":"a"})"));
  // A tray exists only because set_tray_present(true) was called; without it tray_by_id gives
  // nullptr.
  const TrayIconPtr tray = app->tray_by_id("main");
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(tray->set_menu({TrayMenuItem::item("open", "Open", true), TrayMenuItem::separator_line(),
                              TrayMenuItem::item("play", "Play", false)}));
  ASSERT_TRUE(tray->set_tooltip("Tarvo Launcher"));
  const AppWindowPtr main = app->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->is_visible());
  ASSERT_TRUE(main->show());
  EXPECT_TRUE(main->is_visible());
  // The put inside the callback is recorded as a "webview" line on the window, not as a separate
  // post.
  ASSERT_TRUE(main->post_to_webview([](WebViewController& c) { (void)c.put_is_visible(true); }));
  EXPECT_EQ(app->pick_folder_blocking(std::nullopt), "/games");
  app->request_exit(3);

  // Payloads are recorded as parsed JSON, not as strings, and a separator menu entry becomes
  // {"separator":true}.
  const std::vector<std::string> expected = {
      R"({"emit":"game-changed","payload":{"id":"a"}})",
      R"({"tray":"menu","items":[{"id":"open","text":"Open","enabled":true},{"separator":true},{"id":"play","text":"Play","enabled":false}]})",
      R"({"tray":"tooltip","text":"Tarvo Launcher"})",
      R"({"window":"main","call":"show"})",
      R"({"window":"main","call":"webview","visible":true})",
      R"({"picker":"folder","title":null})",
      R"({"exit":3})",
  };
  EXPECT_EQ(lines(*app), expected);
  EXPECT_EQ(observed, expected);
  EXPECT_EQ(app->exit_requested(), 3);
}

TEST(RecordingApp, AnswersWithTheScriptedDesktop) {
  auto app = std::make_shared<RecordingApp>();
  EXPECT_EQ(app->tray_by_id("main"), nullptr) << "no tray until the script adds one";
  EXPECT_EQ(app->window("pet"), nullptr);

  app->add_window("main", true);
  // After fail(kind, text), each call of that kind returns text as its error until clear_failure,
  // and it is still recorded with an "error" field.
  app->fail(AppCallKind::Focus, "no focus");
  app->fail(AppCallKind::Hide, "cannot hide");
  const AppWindowPtr main = app->window("main");
  EXPECT_EQ(main->set_focus(), std::unexpected(std::string("no focus")));
  EXPECT_FALSE(main->hide());
  EXPECT_TRUE(main->is_visible()) << "a failed hide leaves the window shown";
  app->clear_failure(AppCallKind::Hide);
  EXPECT_TRUE(main->hide());
  EXPECT_FALSE(app->window_visible("main"));

  app->fail(AppCallKind::WebViewPut, "E_FAIL");
  bool ran = false;
  // A failed put reports its error to the callback, while the post itself succeeds; the webview
  // line carries the error.
  EXPECT_TRUE(main->post_to_webview([&](WebViewController& c) { ran = !c.put_is_visible(false); }));
  EXPECT_TRUE(ran) << "the put fails, the post does not";
  app->fail(AppCallKind::WebViewPost, "loop ended");
  ran = false;
  // When the post fails, the callback never runs and only a "post" line with the error is
  // recorded.
  EXPECT_FALSE(main->post_to_webview([&](WebViewController&) { ran = true; }));
  EXPECT_FALSE(ran);

  // A window object outlives its window: calls on it fail, also after a new window of the
  // same label appears.
  app->remove_window("main");
  EXPECT_EQ(app->window("main"), nullptr);
  app->add_window("main", true);
  // The old object stays tied to the removed window, so it does not reach the new window of the
  // same label, and the failed show is recorded.
  EXPECT_EQ(main->show(), std::unexpected(std::string("window closed")));
  EXPECT_FALSE(main->is_visible());

  // Script-side setup (add_window, fail, clear_failure, remove_window) leaves no lines, so the
  // kept calls begin at focus.
  const std::vector<std::string> tail = {
      R"({"window":"main","call":"focus","error":"no focus"})",
      R"({"window":"main","call":"hide","error":"cannot hide"})",
      R"({"window":"main","call":"hide"})",
      R"({"window":"main","call":"webview","visible":false,"error":"E_FAIL"})",
      R"({"window":"main","call":"post","error":"loop ended"})",
      R"({"window":"main","call":"show","error":"window closed"})",
  };
  EXPECT_EQ(lines(*app), tail);
}

// A long-running driver keeps nothing per call: with keeping off, many game starts' worth of
// calls leave calls() empty, while the observer still sees each one and the desktop still
// follows them.
TEST(RecordingApp, WithKeepingOffNothingGrowsButEveryCallIsObservedAndApplied) {
  auto app = std::make_shared<RecordingApp>();
  app->add_window("main", true);
  app->set_tray_present(true);
  std::size_t observed = 0;
  app->set_observer([&](const AppCall&) { ++observed; });
  // Keeping is turned off after the observer is set, and the observer keeps receiving every call.
  app->keep_calls(false);
  const AppWindowPtr main = app->window("main");
  ASSERT_NE(main, nullptr);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(app->emit_all("game-changed", R"({"id":"a"})"));
    ASSERT_TRUE(app->tray_by_id("main")->set_menu({TrayMenuItem::item("play", "Play", i % 2 == 0)}));
    ASSERT_TRUE(i % 2 == 0 ? main->hide() : main->show());
  }
  EXPECT_EQ(app->calls().size(), 0u);
  // 1000 rounds of three calls each: an emit, a set_menu, and a hide or a show.
  EXPECT_EQ(observed, 3000u);
  // The last round, i = 999, is odd, so it calls show and the window ends visible.
  EXPECT_TRUE(app->window_visible("main"));
  app->request_exit(2);
  EXPECT_EQ(app->exit_requested(), 2);

  // Turning keeping back on starts empty: the calls made while it was off are not kept.
  app->keep_calls(true);
  ASSERT_TRUE(app->emit_all("game-exited", "{}"));
  EXPECT_EQ(lines(*app), std::vector<std::string>{R"({"emit":"game-exited","payload":{}})"});
}

// The pet's window operations reach the same windows as the window objects: what one changes the
// other sees, changes are recorded on the label, a missing label fails, and there is no screen.
TEST(RecordingApp, PetWindowsShareTheHandlesWindows) {
  auto app = std::make_shared<RecordingApp>();
  app->add_window("main", true);
  app->add_window("pet", false);
  // The pet operations work on the same windows as the window objects and record on the same
  // handle.
  PetWindowOps& pet = app->pet_windows();

  EXPECT_TRUE(pet.has_window("pet"));
  EXPECT_FALSE(pet.has_window("other"));
  EXPECT_EQ(pet.is_visible("pet"), false);
  ASSERT_TRUE(pet.show("pet"));
  EXPECT_TRUE(app->window("pet")->is_visible());
  ASSERT_TRUE(app->window("main")->minimize());
  EXPECT_EQ(pet.is_minimized("main"), true);
  // A scripted change: it is seen through both paths but is not recorded.
  app->set_window_minimized("main", false);
  EXPECT_FALSE(app->window("main")->is_minimized());
  EXPECT_EQ(pet.is_minimized("main"), false);

  ASSERT_TRUE(pet.set_position("pet", PhysicalPoint{10, -20}));
  ASSERT_TRUE(pet.set_size("pet", PhysicalSize{200, 100}));
  ASSERT_TRUE(pet.set_ignore_cursor_events("pet", true));
  // It returns nothing, yet still records a webview line for the label.
  pet.set_webview_visible("pet", true);
  // The line records the target label under "to", and the text "true" becomes the JSON value true.
  ASSERT_TRUE(pet.emit_to("pet", "pet:visible", "true"));
  EXPECT_EQ(pet.hide("other"), std::unexpected(std::string("window closed")));
  EXPECT_EQ(pet.is_visible("other"), std::unexpected(std::string("window closed")));
  // Each screen query fails with the same text because the handle has no desktop.
  for (const auto& answer : {pet.client_position("pet").error(), pet.work_area_top("pet").error(),
                             pet.cursor_position().error()}) {
    EXPECT_EQ(answer, "no screen without a desktop");
  }

  // Queries leave no lines, even failed ones such as is_visible("other"); only changes are
  // recorded, including the failed hide.
  const std::vector<std::string> expected = {
      R"({"window":"pet","call":"show"})",
      R"({"window":"main","call":"minimize"})",
      R"({"window":"pet","call":"position","x":10,"y":-20})",
      R"({"window":"pet","call":"size","width":200,"height":100})",
      R"({"window":"pet","call":"clickThrough","ignore":true})",
      R"({"window":"pet","call":"webview","visible":true})",
      R"({"emit":"pet:visible","payload":true,"to":"pet"})",
      R"({"window":"other","call":"hide","error":"window closed"})",
  };
  EXPECT_EQ(lines(*app), expected);
}

}  // namespace
}  // namespace tarvo::launcher
