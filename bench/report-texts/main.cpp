// bench_report_texts: prints how fast a report text is decoded (decode_report_text) and then
// scrubbed, at 1, 8 and 64 MiB: a plain UTF-8 log, a UTF-16LE log, and a hostile text whose
// form changes every few hundred bytes (UTF-8, UTF-16 and UTF-32 of either order, at odd
// offsets) with a password in every form, so that every reading of its bytes is scrubbed.
// Linear time shows as the same MB/s at every size. Nothing is asserted.
#include <chrono>
#include <cstdio>
#include <string>

#include "reports/src/archive/collect.hpp"
#include "tarvo/launcher/reports/scrub.hpp"

namespace {

std::string wide(std::string_view ascii, int form) {
  std::string out;
  for (const char c : ascii) {
    switch (form) {
      case 0: out += c; break;
      case 1: out += {c, '\0'}; break;
      case 2: out += {'\0', c}; break;
      case 3: out += {c, '\0', '\0', '\0'}; break;
      default: out += {'\0', '\0', '\0', c}; break;
    }
  }
  return out;
}

std::string repeated(std::size_t bytes, int form) {
  std::string out;
  out.reserve(bytes + 256);
  const std::string line = wide("[2026-12-12][09:30:02][game][INFO] Frame 123456 took 16.6 ms; 3 draw batches.\n", form);
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

std::string hostile(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 1024);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += wide("[12:00] login player password=hunter2x9 token: abc.def ok\n", static_cast<int>(i % 5));
    if (i % 3 == 0) out += '!';  // the next form starts at an odd byte
    out += "\xFF\xFE";            // a mark in the middle
  }
  out.resize(bytes);
  return out;
}

void measure(const char* name, const std::string& bytes) {
  constexpr int kRounds = 3;
  double best = 1e300;
  std::size_t out_size = 0;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = tarvo::launcher::scrub_report_text(tarvo::launcher::decode_report_text(bytes));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out_size = text.size();
    if (s < best) best = s;
  }
  std::printf("%-26s %6.1f MiB in %9.2f ms  %8.1f MB/s  (output %zu bytes)\n", name,
              static_cast<double>(bytes.size()) / (1 << 20), best * 1e3,
              static_cast<double>(bytes.size()) / best / 1e6, out_size);
}

}  // namespace

int main() {
  std::printf("decode_report_text, then scrub_report_text; best of 3 rounds\n");
  for (const std::size_t mib : {1u, 8u, 64u}) {
    const std::string suffix = ", " + std::to_string(mib) + " MiB";
    measure(("plain UTF-8 log" + suffix).c_str(), repeated(mib << 20, 0));
    measure(("UTF-16LE log" + suffix).c_str(), "\xFF\xFE" + repeated(mib << 20, 1));
    measure(("hostile, every form" + suffix).c_str(), hostile(mib << 20));
  }
  return 0;
}
