/*
 * Starts threads that carry a name, and runs a body on a thread with a chosen stack size. Names
 * are cut to 15 characters, the most Linux keeps beside the terminating NUL. run_with_stack joins
 * the thread before returning, so the Start record it passes by address can live on its own stack.
 */
#include "tarvo/platform/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace tarvo::platform {

namespace {

struct Start {
  const std::function<void()>* body;
  std::string name;
};

void* thread_main(void* arg) {
  // Runs on the new thread, names it from inside, then calls the caller's body through the
  // pointer.
  auto* start = static_cast<Start*>(arg);
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  (*start->body)();
  return nullptr;
}

}  // namespace

std::expected<std::thread, OsError> start_named_thread(std::string name, std::function<void()> body) {
  name.resize(std::min<std::size_t>(name.size(), 15));
  try {
    std::thread thread(std::move(body));
    // Named from here, so the name shows as soon as this returns. Failing to set it changes
    // nothing else.
    (void)::pthread_setname_np(thread.native_handle(), name.c_str());
    return thread;
  } catch (const std::system_error& error) {
    // std::thread reports a failed start as a system_error whose code carries the errno value.
    return std::unexpected(OsError::from_errno(error.code().value()));
  }
}

std::expected<void, OsError> run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (const int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(OsError::from_errno(err));
  Start start{&body, std::string(name).substr(0, 15)};
  int err = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (err == 0) err = ::pthread_create(&thread, &attr, thread_main, &start);
  ::pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(OsError::from_errno(err));
  ::pthread_join(thread, nullptr);
  return {};
}

std::size_t current_stack_size() {
  pthread_attr_t attr;
  // 0 when the calling thread's attributes cannot be read.
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
}

}  // namespace tarvo::platform
