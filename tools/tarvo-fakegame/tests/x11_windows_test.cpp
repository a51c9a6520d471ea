// The X11 window system against the fake game's real windows on a private X server.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

#include "tarvo/platform/process.hpp"
#include "tarvo/platform/x11_window_system.hpp"
#include "test_support.hpp"
#include "xvfb.hpp"

namespace tarvo::test {
namespace {

using platform::ProcessId;
using platform::ProcessOps;
using std::chrono::milliseconds;

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Maps a top-level window of this process that carries its pid and nothing else: no
// WM_PROTOCOLS, and it never reads its events. The server has handled it on return.
xcb_window_t map_window_of_this_process(xcb_connection_t* c, std::uint16_t width, std::uint16_t height) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return window;
}

class X11Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    xvfb = Xvfb::start(error);
    ASSERT_NE(xvfb, nullptr) << error;
    windows = platform::open_x11_window_system(xvfb->display());
    ASSERT_NE(windows, nullptr);
  }
  void TearDown() override {
    for (auto& game : games) {
      (void)ProcessOps::system().kill(game.pidfd.get());
      (void)ProcessOps::system().wait_exit(game.pidfd.get(), std::nullopt, platform::Reap::yes);
    }
  }
  ProcessId start_game(std::string_view config) {
    const auto file = dir / ("game-" + std::to_string(games.size()) + ".json");
    write_file(file, config);
    platform::SpawnRequest request{.argv = {TARVO_FAKEGAME_EXE},
                                   .env = {{"TARVO_FAKEGAME", file.string()}, {"DISPLAY", xvfb->display()}}};
    auto game = ProcessOps::system().spawn(request);
    EXPECT_TRUE(game) << game.error().text();
    games.push_back(std::move(*game));
    return games.back().pid;
  }
  // The windows of `pid` once it has shown one (bounded wait).
  std::vector<platform::WindowInfo> windows_once_shown(ProcessId pid) {
    for (int i = 0; i < 600; ++i) {
      auto found = windows->windows_of(pid);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(milliseconds(100));
    }
    ADD_FAILURE() << "no window of " << pid;
    return {};
  }

  TempDir dir;
  std::unique_ptr<Xvfb> xvfb;
  std::unique_ptr<platform::WindowSystem> windows;
  std::vector<platform::SpawnedProcess> games;
};

TEST_F(X11Windows, AGameWindowIsHungWhileItIgnoresPingsAndNotAfterwards) {
  // Hung from the start for 20 s: the verdict needs 5 s of silence after the first ping, and a
  // slow start of the game must not eat that margin.
  const ProcessId pid = start_game(
      R"({"x11": true, "window": {"w": 640, "h": 480}, "hangs": [{"fromMs": 0, "forMs": 20000}], "exitAfterMs": 600000})");
  const auto found = windows_once_shown(pid);
  ASSERT_EQ(found.size(), 1u);
  const auto window = found[0].id;
  EXPECT_TRUE(found[0].visible);
  EXPECT_FALSE(found[0].owned);
  EXPECT_EQ(found[0].rect, (platform::WindowRect{0, 0, 640, 480}));
  EXPECT_EQ(windows->window_process(window), pid);
  EXPECT_TRUE(windows->exists(window));

  EXPECT_FALSE(windows->is_hung(window));  // the first test only sends the ping
  bool hung = false;
  for (int i = 0; i < 100 && !hung; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    hung = windows->is_hung(window);
  }
  EXPECT_TRUE(hung);
  EXPECT_FALSE(windows->ping(window, milliseconds(100)));

  // Once the hang is over the game answers what waited, and the next ping.
  bool answered = false;
  for (int i = 0; i < 60 && !answered; ++i) answered = windows->ping(window, milliseconds(2000));
  EXPECT_TRUE(answered);
  EXPECT_FALSE(windows->is_hung(window));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(windows->is_hung(window));

  ASSERT_TRUE(ProcessOps::system().kill(games[0].pidfd.get()));
  (void)ProcessOps::system().wait_exit(games[0].pidfd.get(), std::nullopt, platform::Reap::yes);
  for (int i = 0; i < 100 && windows->exists(window); ++i) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(windows->exists(window));
  EXPECT_TRUE(windows->windows_of(pid).empty());
  games.clear();
}

TEST_F(X11Windows, HiddenAndOwnedWindows) {
  const ProcessId pid =
      start_game(R"({"x11": true, "window": {"visible": false, "owned": true, "w": 300, "h": 200}, "exitAfterMs": 600000})");
  const auto found = windows_once_shown(pid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].visible);
  EXPECT_TRUE(found[0].owned);
  EXPECT_EQ(found[0].rect, (platform::WindowRect{0, 0, 300, 200}));
}

TEST_F(X11Windows, AGameThatRunsUntilClosedEndsWhenThePlayerClosesItsWindow) {
  // Its time to end has long passed when the window shows: only the close may end it.
  const ProcessId pid = start_game(R"({"x11": true, "window": {"afterMs": 50}, "untilClosed": true,
                                      "exitAfterMs": 1, "exitCode": 3})");
  const auto found = windows_once_shown(pid);
  ASSERT_EQ(found.size(), 1u);
  const int pidfd = games[0].pidfd.get();
  auto running = ProcessOps::system().wait_exit(pidfd, milliseconds(300), platform::Reap::no);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value()) << "the game ended before its window was closed";

  // What a window manager sends when the player clicks the window's close button.
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), &screen_number);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = static_cast<xcb_window_t>(found[0].id);
  close.type = intern(c, "WM_PROTOCOLS");
  close.data.data32[0] = intern(c, "WM_DELETE_WINDOW");
  xcb_send_event(c, 0, close.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  // A round trip before hanging up: the server has then handled the close, not dropped it with
  // the connection.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  auto ended = ProcessOps::system().wait_exit(pidfd, milliseconds(30000), platform::Reap::yes);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->has_value()) << "the game still runs after its window was closed";
  EXPECT_EQ(**ended, 3);
  games.clear();
}

TEST_F(X11Windows, AWindowWithoutThePingProtocolIsNeverHung) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), &screen_number);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_window_t window = map_window_of_this_process(c, 100, 100);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

  const auto found = windows->windows_of(pid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, window);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(windows->is_hung(window));
  EXPECT_TRUE(windows->ping(window, milliseconds(100)));
  xcb_disconnect(c);
}

TEST_F(X11Windows, AWindowFramedByAManagerWithoutTheClientListIsFoundInsideItsFrame) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), &screen_number);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = map_window_of_this_process(c, 200, 100);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());

  // twm keeps no EWMH list and puts the window, mapped before it started, into a frame of its
  // own. Its fonts are the server's own, which every X server has.
  const auto config = dir / "twmrc";
  write_file(config, "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                     "IconManagerFont \"fixed\"\n");
  // In the C locale it asks for plain fonts, not a set of one per character set.
  platform::SpawnRequest request{.argv = {"/usr/bin/twm", "-display", xvfb->display(), "-f", config.string()},
                                 .env = {{"LC_ALL", "C"}},
                                 .null_stdin = true,
                                 .null_stderr = true};
  auto manager = ProcessOps::system().spawn(request);
  ASSERT_TRUE(manager) << manager.error().text();
  // Ended and reaped with the games.
  games.push_back(std::move(*manager));
  const xcb_atom_t wm_state = intern(c, "WM_STATE");
  auto managed = [&] {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, wm_state, XCB_ATOM_ANY, 0, 0), nullptr);
    const bool marked = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return marked;
  };
  for (int i = 0; i < 600 && !managed(); ++i) std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(managed()) << "twm never managed the window";
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(tree->parent, screen->root) << "twm left the window unframed";
  std::free(tree);

  const auto found = windows->windows_of(pid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, window);
  EXPECT_TRUE(found[0].visible);
  EXPECT_EQ(found[0].rect.right - found[0].rect.left, 200);
  EXPECT_EQ(found[0].rect.bottom - found[0].rect.top, 100);
  EXPECT_EQ(windows->window_process(window), pid);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace tarvo::test
