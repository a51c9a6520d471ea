// Starting and watching the two report scripts.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tarvo/core/clock.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/reports/diagnostics.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTookTooLong = "(took too long)\n";
constexpr std::chrono::milliseconds kPollInterval{100};

// What the reader thread hands back. Shared, so a reader that is left behind after a time-out
// keeps it alive by itself.
struct ReaderResult {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::string text;
};

std::shared_ptr<ReaderResult> start_reader(platform::UniqueFd pipe) {
  auto result = std::make_shared<ReaderResult>();
  // std::function needs a copyable body: the pipe is shared with it.
  auto fd = std::make_shared<platform::UniqueFd>(std::move(pipe));
  auto reader = platform::start_named_thread("script-output", [result, fd] {
    std::string text = read_child_output(fd->get());
    fd->reset();
    std::lock_guard lock(result->mutex);
    result->text = std::move(text);
    result->done = true;
    result->done_cv.notify_all();
  });
  if (reader) {
    reader->detach();
  } else {
    // Without a reader the output is lost; the pipe closes here, and the run goes on with an
    // empty text.
    fd->reset();
    std::lock_guard lock(result->mutex);
    result->done = true;
  }
  return result;
}

// The reader's text once it has ended, or none when `deadline` passes first.
std::optional<std::string> take_text(ReaderResult& result, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(result.mutex);
  if (!result.done_cv.wait_until(lock, deadline, [&] { return result.done; })) return std::nullopt;
  return std::move(result.text);
}

}  // namespace

std::string read_child_output(int fd) {
  std::string bytes;
  // End of file, a broken pipe, or a failed read: keep what was read.
  (void)platform::read_all(fd, bytes);
  return core::utf8_lossy(bytes);
}

std::string run_diagnostic_script(const DiagnosticCommand& command, std::uint64_t limit_seconds,
                                  platform::ProcessOps& ops) {
  platform::SpawnRequest request;
  request.argv = command.argv;
  request.env = command.extra_env;
  request.null_stdin = true;
  request.null_stderr = true;
  request.pipe_stdout = true;
  request.close_other_fds = true;
  request.own_process_group = true;

  auto spawned = ops.spawn(request);
  if (!spawned) return "(" + spawned.error().text() + ")\n";
  platform::SpawnedProcess child = std::move(*spawned);

  const std::shared_ptr<ReaderResult> reader = start_reader(std::move(child.stdout_pipe));
  core::Clock& clock = core::Clock::system();
  const core::Clock::time_point start = clock.now();
  const core::Clock::time_point deadline =
      start + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
                  std::min<std::uint64_t>(limit_seconds, 100'000'000)));

  const auto time_out = [&] {
    // The group goes before the child is reaped, so its id cannot belong to anyone else yet.
    (void)ops.kill_group(child.pid);
    (void)ops.kill(child.pidfd.get());
    (void)ops.wait_exit(child.pidfd.get(), std::nullopt, platform::Reap::yes);
    return std::string(kTookTooLong);
  };

  for (;;) {
    const auto waited = ops.wait_exit(child.pidfd.get(), kPollInterval, platform::Reap::no);
    if (!waited) return time_out();
    if (*waited) break;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
    if (elapsed.count() >= 0 && static_cast<std::uint64_t>(elapsed.count()) >= limit_seconds) return time_out();
  }

  // The child ended; whatever it left running in its group would keep the pipe open.
  (void)ops.kill_group(child.pid);
  (void)ops.wait_exit(child.pidfd.get(), std::nullopt, platform::Reap::yes);
  auto text = take_text(*reader, deadline);
  if (!text) return std::string(kTookTooLong);
  if (text->empty() || text->back() != '\n') *text += '\n';
  return std::move(*text);
}

}  // namespace tarvo::launcher
