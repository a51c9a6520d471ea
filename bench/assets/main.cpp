// What the embedded front-end costs: each file's raw and Brotli size, the totals, and the time
// one get() of the main script takes (a fresh decompression every call, as a page load pays it).
//
//   bench_assets [rounds=200]
//
// bench/assets/run.sh runs it and then measures the launcher's start to first paint.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "tarvo/launcher/assets.hpp"

int main(int argc, char** argv) {
  namespace assets = tarvo::launcher::assets;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  std::size_t raw = 0;
  std::size_t packed = 0;
  std::string_view main_script;
  fmt::print("{:<56} {:>9} {:>9}\n", "key", "raw", "brotli");
  for (const auto& entry : assets::iterate()) {
    fmt::print("{:<56} {:>9} {:>9}\n", entry.key, entry.size, entry.compressed.size());
    raw += entry.size;
    packed += entry.compressed.size();
    if (entry.key.starts_with("/assets/main-") && entry.key.ends_with(".js")) main_script = entry.key;
  }
  fmt::print("{:<56} {:>9} {:>9}\n", fmt::format("total ({} files)", assets::iterate().size()), raw, packed);

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(rounds));
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto body = assets::get(main_script);
    const auto end = std::chrono::steady_clock::now();
    sink += body ? body->size() : 0;
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::ranges::sort(micros);
  fmt::print("get({}): median {:.0f} us, p95 {:.0f} us over {} rounds ({} bytes each)\n", main_script,
             micros[micros.size() / 2], micros[micros.size() * 95 / 100], rounds, sink / static_cast<std::size_t>(rounds));
  return 0;
}
