// Holds a download limit for a while and prints how close the achieved rate came to it: first
// four threads feeding one limiter with 16 KiB blocks, then a real fetch over loopback through
// a mirror source. Target: within 5% over 10 s.
//
//   bench_remote_rate_limit [KiB/s] [seconds]    (defaults: 8192 KiB/s, 10 s)

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_server.hpp"
#include "tarvo/core/remote.hpp"

namespace {

void report(const char* what, double bytes, double seconds, double rate) {
  const double achieved = bytes / seconds;
  std::printf("%s: %.0f bytes in %.3f s = %.0f B/s, limit %.0f B/s, off by %+.2f%%\n", what, bytes, seconds, achieved,
              rate, (achieved / rate - 1.0) * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  const std::uint64_t kib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8192;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  const std::uint64_t rate = kib << 10;

  {
    // The bucket starts empty; all threads share its debt.
    auto limiter = std::make_shared<core::BandwidthLimiter>(rate);
    core::TransferControl control;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> taken{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!stop.load()) {
          if (!core::throttle_bandwidth(*limiter, 16 * 1024, control)) return;
          taken += 16 * 1024;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report("limiter, 4 threads", static_cast<double>(taken.load()), elapsed, static_cast<double>(rate));
  }

  {
    const std::size_t size = static_cast<std::size_t>(static_cast<double>(rate) * seconds);
    test::HttpServer server;
    server.put("/paced.bin", std::string(size, 'p'));
    auto limiter = std::make_shared<core::BandwidthLimiter>(rate);
    auto source = core::build_http_client({server.url()}, limiter, 1);
    if (!source) return 1;
    core::TransferControl control;
    const auto start = std::chrono::steady_clock::now();
    auto bytes = (*source)->fetch("paced.bin", false, control, {});
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bytes) {
      std::fprintf(stderr, "%s\n", bytes.error().display().c_str());
      return 1;
    }
    report("HTTP fetch through the limit", static_cast<double>(bytes->size()), elapsed, static_cast<double>(rate));
  }
  return 0;
}
