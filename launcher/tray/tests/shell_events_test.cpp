// The desktop program's window and tray handlers over the recording handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/testing/recording_app.hpp"
#include "tarvo/launcher/tray/shell_events.hpp"
#include "tarvo/launcher/tray/visibility.hpp"

namespace tarvo::launcher {

namespace {

// Drains the recorded handle calls as JSON strings and clears them, so each check sees only the
// calls made since the previous one.
std::vector<std::string> take_calls(RecordingApp& app) {
  std::vector<std::string> out;
  for (const AppCall& call : app.calls()) out.push_back(call.json());
  app.clear_calls();
  return out;
}

// The calls show_main_window records, in order: un-minimise, show, web view marked visible, then
// focus.
const std::vector<std::string> kShowMain = {
    R"({"window":"main","call":"unminimize"})",
    R"({"window":"main","call":"show"})",
    R"({"window":"main","call":"webview","visible":true})",
    R"({"window":"main","call":"focus"})",
};

// One test: the main window's visibility record is process-wide and starts at 0.
TEST(WindowEvents, VisibilityCloseAndThePetWindow) {
  auto app = std::make_shared<RecordingApp>();
  // Both windows start shown, so the first resize of "main" computes visible (shown and not
  // minimised).
  app->add_window("main", true);
  app->add_window("pet", true);
  int layouts = 0;
  const auto layout_pet = [&] { ++layouts; };
  // close_to_tray is read through setting on each close request, so flipping it further down
  // changes the next close.
  bool close_to_tray = true;
  const auto setting = [&] { return close_to_tray; };

  // The pet window's events, its close included, are left alone.
  for (WindowEvent event : {WindowEvent::Resized, WindowEvent::Moved, WindowEvent::ScaleFactorChanged,
                            WindowEvent::CloseRequested}) {
    // handle_window_event returns Allow for the pet label before any layout, visibility or close
    // step.
    EXPECT_EQ(handle_window_event(*app, "pet", event, setting, layout_pet), CloseAnswer::Allow);
  }
  EXPECT_TRUE(take_calls(*app).empty());
  EXPECT_EQ(layouts, 0);

  // A move or a new scale lays out the pet and touches nothing else.
  handle_window_event(*app, "main", WindowEvent::Moved, setting, layout_pet);
  // Each counts one layout; neither is a resize, so the main view's visibility is not re-applied.
  handle_window_event(*app, "main", WindowEvent::ScaleFactorChanged, setting, layout_pet);
  EXPECT_EQ(layouts, 2);
  EXPECT_TRUE(take_calls(*app).empty());

  // Nothing applied yet (0) always differs; then minimise and restore switch the page once each.
  handle_window_event(*app, "main", WindowEvent::Resized, setting, layout_pet);
  // Shown and not minimised gives record 2; the byte is still 0, so set_webview_visible posts
  // visible true and stores 2.
  EXPECT_EQ(take_calls(*app), std::vector<std::string>{R"({"window":"main","call":"webview","visible":true})"});
  EXPECT_EQ(main_view_visibility(), 2);
  app->set_window_minimized("main", true);
  handle_window_event(*app, "main", WindowEvent::Resized, setting, layout_pet);
  // The first resize after minimising computes 1 against the stored 2 and posts hidden; the second
  // finds 1 already stored and posts nothing, hence one call for two events.
  handle_window_event(*app, "main", WindowEvent::Resized, setting, layout_pet);
  EXPECT_EQ(take_calls(*app), std::vector<std::string>{R"({"window":"main","call":"webview","visible":false})"});
  EXPECT_EQ(main_view_visibility(), 1);
  app->set_window_minimized("main", false);
  handle_window_event(*app, "main", WindowEvent::Resized, setting, layout_pet);
  handle_window_event(*app, "main", WindowEvent::Resized, setting, layout_pet);
  EXPECT_EQ(take_calls(*app), std::vector<std::string>{R"({"window":"main","call":"webview","visible":true})"});
  EXPECT_EQ(main_view_visibility(), 2);
  // Two from the move and scale change plus five resizes makes 7; every resize of "main" lays out
  // the pet.
  EXPECT_EQ(layouts, 7);

  // Close with closeToTray on: hidden to the tray, page marked hidden first.
  EXPECT_EQ(handle_window_event(*app, "main", WindowEvent::CloseRequested, setting, layout_pet), CloseAnswer::Prevent);
  // The web view is marked hidden before the window is hidden.
  EXPECT_EQ(take_calls(*app), (std::vector<std::string>{R"({"window":"main","call":"webview","visible":false})",
                                                         R"({"window":"main","call":"hide"})"}));
  EXPECT_EQ(main_view_visibility(), 1);
  EXPECT_FALSE(app->exit_requested());

  // A resize of the hidden window changes nothing.
  handle_window_event(*app, "main", WindowEvent::Resized, setting, layout_pet);
  // The hidden window computes 1, equal to the byte the close stored, so nothing is posted.
  EXPECT_TRUE(take_calls(*app).empty());

  // Without a tray host the window is minimised instead: hidden, nothing would bring it back.
  set_tray_available(false);
  // tray_available is process-wide; it is switched back on before the last close, and the byte is
  // already 1, so only the minimise differs from the close with a tray.
  EXPECT_EQ(handle_window_event(*app, "main", WindowEvent::CloseRequested, setting, layout_pet), CloseAnswer::Prevent);
  EXPECT_EQ(take_calls(*app), (std::vector<std::string>{R"({"window":"main","call":"webview","visible":false})",
                                                         R"({"window":"main","call":"minimize"})"}));
  EXPECT_FALSE(app->exit_requested());

  // Off: the close goes ahead and the program ends with 0, with or without a tray.
  close_to_tray = false;
  // With the setting off the window is not touched: only the exit request with 0 is recorded, and
  // the close is allowed.
  EXPECT_EQ(handle_window_event(*app, "main", WindowEvent::CloseRequested, setting, layout_pet), CloseAnswer::Allow);
  EXPECT_EQ(take_calls(*app), std::vector<std::string>{R"({"exit":0})"});
  set_tray_available(true);
  EXPECT_EQ(handle_window_event(*app, "main", WindowEvent::CloseRequested, setting, layout_pet), CloseAnswer::Allow);
  EXPECT_EQ(take_calls(*app), std::vector<std::string>{R"({"exit":0})"});
}

TEST(TrayEvents, OnlyAReleasedLeftClickShowsTheMainWindow) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // Every kind and button pairing except a released left click must record no call at all.
  const std::vector<Case> cases = {
      {{Kind::Click, Button::Left, true}, true},     {{Kind::Click, Button::Left, false}, false},
      {{Kind::Click, Button::Right, true}, false},   {{Kind::Click, Button::Middle, true}, false},
      {{Kind::DoubleClick, Button::Left, true}, false}, {{Kind::Enter, Button::Left, true}, false},
      {{Kind::Move, Button::Left, true}, false},     {{Kind::Leave, Button::Left, true}, false},
  };
  auto app = std::make_shared<RecordingApp>();
  // The main window starts hidden; show_window still calls unminimize and show regardless, so
  // kShowMain is expected as is.
  app->add_window("main", false);
  for (const Case& c : cases) {
    handle_tray_icon_event(*app, c.event);
    EXPECT_EQ(take_calls(*app), c.shows ? kShowMain : std::vector<std::string>{})
        << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button) << " " << c.event.released;
  }
}

TEST(TrayEvents, EveryItemPerStateOfTheFirstGame) {
  struct Case {
    std::string id;
    std::string state;
    std::vector<std::string> actions;  // core work asked for
    std::vector<std::string> calls;    // handle calls
  };
  // Covers each pause state, the exact, case-sensitive match of ids ("Quit" does nothing) and an
  // empty id.
  const std::vector<Case> cases = {
      {"pause", "working", {"pause first"}, {}},
      {"pause", "paused", {"resume first"}, {}},
      {"pause", "ready", {}, {}},
      {"pause", "notInstalled", {}, {}},
      {"pause", "error", {}, {}},
      {"check", "ready", {"check"}, kShowMain},
      {"open", "working", {}, kShowMain},
      {"play", "ready", {"play first"}, {}},
      {"quit", "working", {}, {R"({"exit":0})"}},
      {"Quit", "ready", {}, {}},
      {"", "ready", {}, {}},
  };
  std::vector<GameConfig> games(2);
  games[0].id = "first";
  games[1].id = "second";
  for (const Case& c : cases) {
    // A fresh handle per case keeps recorded calls from one case out of the next.
    auto app = std::make_shared<RecordingApp>();
    app->add_window("main", false);
    std::vector<std::string> actions;
    // state_kind gives the case's state only for "first"; any action aimed at "second" would show
    // up as a mismatch in the recorded action strings.
    const TrayActions tray{
        .state_kind = [&](const std::string& game) { return game == "first" ? c.state : std::string("ready"); },
        .pause_job = [&](const std::string& game) { actions.push_back("pause " + game); },
        .resume_job = [&](const std::string& game) { actions.push_back("resume " + game); },
        .check_in_background = [&] { actions.push_back("check"); },
        .play_in_background = [&](const std::string& game) { actions.push_back("play " + game); },
    };
    handle_tray_menu_event(*app, games, tray, c.id);
    EXPECT_EQ(actions, c.actions) << c.id << " in " << c.state;
    EXPECT_EQ(take_calls(*app), c.calls) << c.id << " in " << c.state;
  }

  // Without games no item acts.
  auto app = std::make_shared<RecordingApp>();
  app->add_window("main", false);
  // With no games both ids return before any window call or exit request, so nothing is recorded.
  handle_tray_menu_event(*app, {}, TrayActions{}, "open");
  handle_tray_menu_event(*app, {}, TrayActions{}, "quit");
  EXPECT_TRUE(take_calls(*app).empty());
}

}  // namespace
}  // namespace tarvo::launcher
