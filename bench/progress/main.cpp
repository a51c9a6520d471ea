// Cost of progress_add when every worker of an update feeds it at full speed.
//
//   bench_progress [threads=8] [calls per thread=4000000]
//
// Prints the time per call seen by each thread (wall time x threads / calls) for a bare atomic
// add and for progress_add with an observer attached, first with all threads on one counter
// (the download workers' case) and then spread over the counters, plus how many notifications
// reached the observer (at most one per 100 ms).
#include <fmt/format.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "tarvo/core/progress.hpp"

namespace {

using tarvo::core::ProgressCounter;
using Clock = std::chrono::steady_clock;

struct Figures {
  double ns_per_call;
  double seconds;
};

// Runs `body(thread index)` on `threads` threads released together; returns the wall time.
Figures run(unsigned threads, std::uint64_t calls, const std::function<void(unsigned)>& body) {
  std::barrier start(static_cast<std::ptrdiff_t>(threads) + 1);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  start.arrive_and_wait();
  const auto begin = Clock::now();
  for (auto& th : pool) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return {seconds * 1e9 * threads / static_cast<double>(calls * threads), seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 8;
  const std::uint64_t calls = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4'000'000;
  fmt::print("progress_add: {} threads x {} calls, {} hardware threads\n", threads, calls,
             std::thread::hardware_concurrency());

  for (const bool spread : {false, true}) {
    // Each bare counter on its own cache line, as the state keeps its counters.
    struct alignas(64) Padded {
      std::atomic<std::uint64_t> value{0};
    };
    std::vector<Padded> bare(tarvo::core::kProgressCounterCount);
    const Figures baseline = run(threads, calls, [&](unsigned t) {
      auto& counter = bare[spread ? t % bare.size() : 0].value;
      for (std::uint64_t i = 0; i < calls; ++i) counter.fetch_add(1, std::memory_order_relaxed);
    });

    std::atomic<std::uint64_t> notifications{0};
    tarvo::core::ProgressState state(
        [&](const tarvo::core::ProgressSnapshot&) { notifications.fetch_add(1, std::memory_order_relaxed); },
        tarvo::core::JobKind::Update);
    tarvo::core::progress_store(state, ProgressCounter::DownloadTotal, calls * threads);
    tarvo::core::progress_set_phase(state, tarvo::core::ProgressPhase::Downloading);
    const Figures f = run(threads, calls, [&](unsigned t) {
      const ProgressCounter counter =
          spread ? static_cast<ProgressCounter>(t % tarvo::core::kProgressCounterCount) : ProgressCounter::DownloadDone;
      for (std::uint64_t i = 0; i < calls; ++i) tarvo::core::progress_add(state, counter, 1);
    });
    fmt::print("  {:16} bare atomic add {:7.1f} ns/call   progress_add {:7.1f} ns/call ({:+.1f} ns; {} notifications in {:.2f} s)\n",
               spread ? "counters spread:" : "one counter:", baseline.ns_per_call, f.ns_per_call,
               f.ns_per_call - baseline.ns_per_call, notifications.load() - 1, f.seconds);
  }
  return 0;
}
