// Whole reads and writes through real pipes and sockets, with signals landing while a thread
// is held in the kernel.
#include "tarvo/platform/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {
namespace {

std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }

// SIGUSR1 interrupts a blocked call (no SA_RESTART) for as long as the object lives.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &old_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end.reset(fds[0]);
      write_end.reset(fds[1]);
    }
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Waits until thread `tid` is held in the system call `number` (its read or write). False when
// the thread has ended or 10 s went by.
bool wait_until_blocked(pid_t tid, long number) {
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const std::string prefix = std::to_string(number) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return false;
    if (line.starts_with(prefix)) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(WriteAll, GoesOnAfterSignalsAndShortWrites) {
  const InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.ok());
  // The smallest pipe: the writer blocks after every page and is cut short by each signal.
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  std::string payload(256 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);

  // A full pipe first: the writer's first call blocks before it has written anything, so the
  // first signal fails it with EINTR; later ones cut a call short after some bytes.
  ASSERT_EQ(::write(pipe.write_end.get(), payload.data(), 4096), 4096);
  std::atomic<pid_t> writer_tid{0};
  std::expected<void, OsError> result;
  std::thread writer([&] {
    writer_tid = ::gettid();
    result = write_all(pipe.write_end.get(), std::string_view(payload).substr(4096));
    pipe.write_end.reset();
  });
  while (writer_tid == 0) std::this_thread::yield();

  const int before = g_signals.load();
  std::string received;
  char buffer[4096];
  while (received.size() < payload.size()) {
    if (wait_until_blocked(writer_tid, SYS_write)) {
      const int seen = g_signals.load();
      ::pthread_kill(writer.native_handle(), SIGUSR1);
      // Handled before the pipe has room again, so the call ends at the signal.
      while (g_signals.load() == seen) std::this_thread::yield();
    }
    const ssize_t n = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_GT(g_signals.load() - before, 10);
  EXPECT_TRUE(received == payload) << received.size() << " of " << payload.size() << " bytes";
}

TEST(ReadAll, GoesOnAfterSignalsToTheEnd) {
  const InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.ok());
  std::atomic<pid_t> reader_tid{0};
  std::string text = "kept:";
  std::expected<void, OsError> result;
  std::thread reader([&] {
    reader_tid = ::gettid();
    result = read_all(pipe.read_end.get(), text);
  });
  while (reader_tid == 0) std::this_thread::yield();

  const int before = g_signals.load();
  for (const std::string part : {"one ", "two ", "three"}) {
    if (!wait_until_blocked(reader_tid, SYS_read)) {
      ADD_FAILURE() << "the reader ended before '" << part << "'";
      break;
    }
    const int seen = g_signals.load();
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    // The handler has run, so the read was interrupted before these bytes came.
    while (g_signals.load() == seen) std::this_thread::yield();
    EXPECT_TRUE(write_all(pipe.write_end.get(), part).has_value());
  }
  pipe.write_end.reset();
  reader.join();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(g_signals.load() - before, 3);
  EXPECT_EQ(text, "kept:one two three");
}

TEST(WriteAll, TheSystemsErrorAsAValue) {
  // A socket whose peer has gone: EPIPE, and the process is not ended by SIGPIPE.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]);
  ::close(pair[1]);
  auto to_socket = write_all(mine.get(), std::string_view("hello"));
  ASSERT_FALSE(to_socket.has_value());
  EXPECT_EQ(to_socket.error().code, EPIPE);

  Pipe pipe;
  std::string out;
  auto from_write_end = read_all(pipe.write_end.get(), out);
  ASSERT_FALSE(from_write_end.has_value());
  EXPECT_EQ(from_write_end.error().code, EBADF);
  EXPECT_EQ(write_all(-1, std::string_view("x")).error().code, EBADF);
  EXPECT_TRUE(write_all(-1, std::string_view()).has_value());
}

}  // namespace
}  // namespace tarvo::platform
