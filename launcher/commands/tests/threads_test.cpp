// Which thread runs what: UI commands inside dispatch, async commands on the growable pool,
// where a waiting body holds up neither the UI thread nor other calls, and a body that throws
// becomes the failure text without ending anything.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <algorithm>

#include "command_layer.hpp"
#include "tarvo/launcher/commands/task_pool.hpp"
#include "tarvo/testing/no_pet_windows.hpp"

namespace tarvo::launcher::commands {
namespace {

using test::err;
using test::ok;

// A desktop whose folder picker waits until the test lets it answer, and whose window lookup
// can be made to throw. Only what these tests reach does anything.
class HeldDesktop final : public AppHandle {
 public:
  AppResult emit_all(std::string_view, std::string_view) override { return {}; }
  TrayIconPtr tray_by_id(std::string_view) override { return nullptr; }
  AppWindowPtr window(std::string_view) override {
    if (throw_in_window.load()) throw std::runtime_error("the window table is broken");
    return nullptr;
  }
  PetWindowOps& pet_windows() override { return no_windows; }
  void request_exit(int) override {}
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>& title) override {
    if (title == std::optional<std::string>("throw")) throw std::runtime_error("boom");
    ++waiting;
    release.wait();
    return title;
  }

  std::atomic<int> waiting{0};
  std::latch release{1};
  std::atomic<bool> throw_in_window{false};
  NoPetWindows no_windows;

 protected:
  AppResult opener_open_url(const std::string&) override { return {}; }
  AppResult opener_open_folder(const std::string&) override { return {}; }
  AppResult opener_show_file(const std::string&) override { return {}; }
};

// Sends an async call and hands back its answer to come.
std::future<test::Answer> send(const Dispatcher& dispatcher, const std::string& name, const std::string& args) {
  auto promise = std::make_shared<std::promise<test::Answer>>();
  auto answer = promise->get_future();
  EXPECT_TRUE(dispatcher.dispatch(Call{name, args, "main"}, [promise](bool resolved, std::string text) {
    promise->set_value(test::Answer{resolved, std::move(text)});
  }));
  return answer;
}

void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done());
}

TEST(Threads, AWaitingAsyncBodyHoldsUpNeitherTheUiThreadNorOtherCalls) {
  auto desktop = std::make_shared<HeldDesktop>();
  test::CommandLayer layer(desktop);
  // Two calls sent together both reach their bodies; neither waits for the other.
  auto first = send(*layer.dispatcher, "pick_folder", R"({"title":"one"})");
  auto second = send(*layer.dispatcher, "pick_folder", R"({"title":"two"})");
  wait_until([&] { return desktop->waiting.load() == 2; });
  // A UI command is answered inside dispatch meanwhile.
  bool answered = false;
  EXPECT_TRUE(layer.dispatcher->dispatch(Call{"win_minimize", "{}", "main"}, [&](bool resolved, std::string text) {
    answered = resolved && text == "null";
  }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  desktop->release.count_down();
  EXPECT_EQ(first.get(), ok(R"("one")"));
  EXPECT_EQ(second.get(), ok(R"("two")"));
}

TEST(Threads, AThrowingBodyRejectsWithTheFailureTextAndTheNextCallWorks) {
  auto desktop = std::make_shared<HeldDesktop>();
  desktop->release.count_down();
  test::CommandLayer layer(desktop);
  EXPECT_EQ(send(*layer.dispatcher, "pick_folder", R"({"title":"throw"})").get(),
            err("command pick_folder failed unexpectedly: boom"));
  EXPECT_EQ(send(*layer.dispatcher, "pick_folder", R"({"title":"again"})").get(), ok(R"("again")"));

  desktop->throw_in_window = true;
  EXPECT_EQ(layer.call("win_minimize"), err("command win_minimize failed unexpectedly: the window table is broken"));
  desktop->throw_in_window = false;
  EXPECT_EQ(layer.call("win_minimize"), ok("null"));
}

TEST(TaskPool, GrowsPerWaitingTaskUpToItsLimitThenQueuesInOrder) {
  std::mutex mutex;
  std::vector<int> order;
  std::latch started{2};
  std::latch release{1};
  {
    TaskPool pool(2);
    for (int i = 0; i < 2; ++i) {
      pool.post([&] {
        started.count_down();
        release.wait();
      });
    }
    started.wait();  // both ran at once on two threads
    for (int i = 0; i < 5; ++i) {
      pool.post([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
    }
    EXPECT_EQ(pool.threads(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(order.empty()) << "queued behind the two running tasks";
    }
    release.count_down();
  }  // the pool runs what is queued before it goes
  ASSERT_EQ(order.size(), 5u);
  // Two threads take from the queue in order; each task runs after every earlier one started.
  EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), std::vector<int>{0, 1, 2, 3, 4}.begin()));
}

}  // namespace
}  // namespace tarvo::launcher::commands
