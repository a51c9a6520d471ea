/*
 * Runs tarvo-fakegame as a child with its configuration in a temporary folder, and watches it from
 * a waiter thread. The thread waits for the exit without reaping, stores the final processor time
 * in the shared CopyExit, flags the exit, then reaps and publishes the exit code. Tests poll those
 * atomics through wait_ended and exit_code, and the destructor kills the child and joins the
 * waiter.
 */
#include "game_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Whether the writable mappings of `pid` hold `text`.
bool memory_holds(platform::ProcessId pid, std::string_view text) {
  // Lists the regions, then reads each one whose permissions start with "rw" through
  // /proc/<pid>/mem, stopping at the first match; a mem file that cannot be opened counts as not
  // found.
  const std::string maps = read_file(fs::path("/proc") / std::to_string(pid) / "maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  bool found = false;
  std::istringstream lines(maps);
  for (std::string line; !found && std::getline(lines, line);) {
    std::uint64_t low = 0, high = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') continue;
    // At most 64 MiB of a region is read, so text beyond that, or split across two regions, is not
    // seen.
    std::string bytes(std::min<std::uint64_t>(high - low, 64 << 20), '\0');
    const ssize_t n = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(low));
    found = n > 0 && std::string_view(bytes.data(), static_cast<std::size_t>(n)).find(text) != std::string_view::npos;
  }
  ::close(mem);
  return found;
}

}  // namespace

fs::path fakegame_exe() { return TARVO_FAKEGAME_EXE; }

// On a failed spawn the test is marked failed and no waiter thread is started.
GameCopy::GameCopy(std::optional<fs::path> windows_dir, std::string_view config_json, std::optional<fs::path> exe) {
  const fs::path config = dir_ / "fakegame.json";
  write_file(config, config_json);
  platform::SpawnRequest request{.argv = {exe.value_or(fakegame_exe()).string()}};
  request.env.emplace_back("TARVO_FAKEGAME", config.string());
  if (windows_dir) request.env.emplace_back("TARVO_FAKE_WINDOWS", windows_dir->string());
  auto child = platform::ProcessOps::system().spawn(request);
  if (!child) {
    ADD_FAILURE() << "tarvo-fakegame did not start: " << child.error().text();
    return;
  }
  child_ = std::move(*child);
  waiter_ = std::thread([this] {
    auto& processes = platform::ProcessOps::system();
    (void)processes.wait_exit(child_.pidfd.get(), std::nullopt, platform::Reap::no);
    if (const auto cpu = processes.cpu_time(child_.pid)) exit_->final_cpu_ms.store(cpu->count(), std::memory_order_relaxed);
    // This release store pairs with the acquire load in wait_ended, so a caller that sees exited
    // also sees final_cpu_ms.
    exit_->exited.store(true, std::memory_order_release);
    const auto code = processes.wait_exit(child_.pidfd.get(), std::nullopt, platform::Reap::yes);
    // The code is published only when the reaping wait yields one; otherwise reaped_ stays false
    // and exit_code() keeps returning none.
    if (code && *code) {
      exit_code_.store(**code, std::memory_order_relaxed);
      reaped_.store(true, std::memory_order_release);
    }
  });
}

GameCopy::~GameCopy() {
  if (!started()) return;
  (void)platform::ProcessOps::system().kill(child_.pidfd.get());
  waiter_.join();
}

std::optional<int> GameCopy::exit_code() const {
  if (!reaped_.load(std::memory_order_acquire)) return std::nullopt;
  return exit_code_.load(std::memory_order_relaxed);
}

void GameCopy::end() {
  // ASSERT_TRUE returns from end when the kill fails, so the wait is skipped.
  ASSERT_TRUE(platform::ProcessOps::system().kill(child_.pidfd.get()));
  EXPECT_TRUE(wait_ended());
}

bool GameCopy::wait_ended(milliseconds limit) const {
  const auto until = steady_clock::now() + limit;
  while (!exit_->exited.load(std::memory_order_acquire)) {
    if (steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

milliseconds GameCopy::cpu_time() const {
  return platform::ProcessOps::system().cpu_time(child_.pid).value_or(milliseconds::zero());
}

void GameCopy::wait_for_cpu(milliseconds total) const {
  // The 120 s bound is wall time and does not depend on `total`.
  const auto until = steady_clock::now() + std::chrono::seconds(120);
  while (cpu_time() < total) {
    ASSERT_LT(steady_clock::now(), until) << "the game never used " << total.count() << " ms of processor time";
    std::this_thread::sleep_for(milliseconds(20));
  }
}

bool GameCopy::wait_for_memory(std::string_view text) const {
  for (int i = 0; i < 400; ++i) {
    if (memory_holds(child_.pid, text)) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

}  // namespace tarvo::test
