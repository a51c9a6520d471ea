// What the crash folders cost a problem report at their worst: the two newest crash folders
// with 8 text files each of just under 32 MiB (the most one crash file may be), collected,
// decoded, scrubbed and written into the archive as the report builder does it.
//
//   bench_report_crash [plain|hostile|many|both|all=both] [folder=a fresh one under $TMPDIR or /tmp, removed at the end]
//
// "many" is the other worst: two crash folders of 100,000 empty files each, collected and
// written with the record "report.json" that names them, as the report builder does it; it
// prints the wall time, the members, the record's and the archive's sizes and the peak.
//
// "plain" files are UTF-8 log lines; "hostile" ones change their form every few hundred bytes
// (UTF-8, UTF-16 and UTF-32 of either order, at odd offsets, a password in each), so that every
// reading of their bytes is scrubbed. For each kind it prints the wall time of the collection
// and of the archive's write, the members and what the crash files took, the archive's size,
// and the process's peak resident memory, measured in a child process of its own per kind.
// The files are written a mebibyte at a time, so the peak is the report's. Nothing is asserted.
//
// The same source builds against a tree whose collection still hands back every member at once
// (before the crash files had a budget and members went to a spool), for the figures before.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reports/src/archive/collect.hpp"
#include "reports/src/archive/report_zip.hpp"
#include "reports/src/build/report_json.hpp"
#include "tarvo/launcher/reports/scrub.hpp"
#include "tarvo/platform/temp_dir.hpp"

#if __has_include("reports/src/archive/report_spool.hpp")
#define TARVO_BENCH_SPOOL 1
#include "reports/src/archive/report_spool.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kFolders = 2;
constexpr int kFilesPerFolder = 8;
constexpr std::uint64_t kFileBytes = 32 * kMiB - 4096;  // just under the 32 MiB a crash file may hold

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

// The next piece of a file's text: a log line, or a line in the next form with a mark after it.
std::string piece(bool hostile, std::uint64_t i, int file) {
  const std::string line = fmt::format("[2026-12-12][09:30:{:02}][game][INFO] file {} frame {} took 16.6 ms; "
                                       "login player password=hunter{} ok\n",
                                       i % 60, file, i, i % 97);
  if (!hostile) return line;
  std::string out = wide(line, static_cast<int>(i % 5));
  if (i % 3 == 0) out += '!';  // the next form starts at an odd byte
  out += "\xFF\xFE";            // a mark in the middle
  return out;
}

void write_text(const fs::path& path, bool hostile, int file) {
  std::ofstream out(path, std::ios::binary);
  std::string buffer;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < kFileBytes; ++i) {
    buffer += piece(hostile, i, file);
    if (buffer.size() >= kMiB || written + buffer.size() >= kFileBytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kFileBytes - written));
      out.write(buffer.data(), static_cast<std::streamsize>(n));
      written += n;
      buffer.clear();
    }
  }
}

constexpr int kManyFiles = 100'000;

// What a tree of an older collection does not have yet: none.
template <typename Crash>
std::uint64_t not_listed_of(const Crash& crash) {
  if constexpr (requires { crash.not_listed; }) return crash.not_listed;
  return 0;
}
template <typename State>
void set_not_listed(State& state, std::uint64_t count) {
  if constexpr (requires { state.crash_not_listed; }) state.crash_not_listed = count;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int run(const fs::path& folder, bool hostile) {
  const fs::path root = folder / "Crashes";
  for (int f = 0; f < kFolders; ++f) {
    const fs::path crash = root / fmt::format("2026-12-12_09300{}", f);
    fs::create_directories(crash);
    for (int i = 0; i < kFilesPerFolder; ++i) write_text(crash / fmt::format("log-{}.log", i), hostile, f * 10 + i);
  }
  const auto scrub = [](std::string_view text) { return tarvo::launcher::scrub_report_text(text); };
  const tarvo::platform::SystemTime now{static_cast<std::int64_t>(::time(nullptr)) + 60, 0};
  const fs::path archive = folder / "report.zip";
  std::uint64_t taken = 0;
  std::size_t members = 0, left_out = 0;

  const auto collect_start = Clock::now();
#ifdef TARVO_BENCH_SPOOL
  auto spool = tarvo::launcher::ReportSpool::create(folder);
  if (!spool) {
    fmt::print(stderr, "{}\n", spool.error());
    return 1;
  }
  const auto crash = tarvo::launcher::collect_crash_files(root, now, scrub, [&](std::string_view name, std::string_view data) {
    taken += data.size();
    if (!spool->add(name, data)) fmt::print(stderr, "spool full at {}\n", name);
  });
  members = spool->entries().size();
  left_out = crash.left_out.size();
  const double collect_seconds = seconds_since(collect_start);
  const auto write_start = Clock::now();
  auto written = tarvo::launcher::build_report_zip(archive, "{}", *spool, {});
#else
  const auto entries = tarvo::launcher::collect_crash_files(root, now, scrub);
  for (const auto& e : entries) taken += e.data.size();
  members = entries.size();
  const double collect_seconds = seconds_since(collect_start);
  const auto write_start = Clock::now();
  auto written = tarvo::launcher::build_report_zip(archive, "{}", entries, {});
#endif
  const double write_seconds = seconds_since(write_start);
  if (!written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("{:7} crash folders {}x{} files of {:.1f} MiB: collect {:.2f} s, write {:.2f} s, total {:.2f} s; "
             "{} members ({} left out), {:.1f} MiB taken, archive {:.1f} MiB, peak resident {:.1f} MiB\n",
             hostile ? "hostile" : "plain", kFolders, kFilesPerFolder, static_cast<double>(kFileBytes) / kMiB,
             collect_seconds, write_seconds, collect_seconds + write_seconds, members, left_out,
             static_cast<double>(taken) / kMiB, static_cast<double>(fs::file_size(archive)) / kMiB,
             static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
  return 0;
}

#ifdef TARVO_BENCH_SPOOL
int run_many(const fs::path& folder) {
  const fs::path root = folder / "Crashes";
  for (int f = 0; f < kFolders; ++f) {
    const fs::path crash = root / fmt::format("2026-12-12_09300{}", f);
    fs::create_directories(crash);
    for (int i = 0; i < kManyFiles; ++i) std::ofstream(crash / fmt::format("{:06}.log", i));
  }
  const auto scrub = [](std::string_view text) { return tarvo::launcher::scrub_report_text(text); };
  const tarvo::platform::SystemTime now{static_cast<std::int64_t>(::time(nullptr)) + 60, 0};
  const fs::path archive = folder / "report.zip";

  const auto start = Clock::now();
  auto spool = tarvo::launcher::ReportSpool::create(folder);
  if (!spool) {
    fmt::print(stderr, "{}\n", spool.error());
    return 1;
  }
  auto crash = tarvo::launcher::collect_crash_files(root, now, scrub, [&](std::string_view name, std::string_view data) {
    if (!spool->add(name, data)) fmt::print(stderr, "spool full at {}\n", name);
  });
  tarvo::launcher::ReportState state;
  for (const auto& entry : spool->entries()) state.entry_names.push_back(entry.name);
  state.crash_included = std::move(crash.included);
  state.crash_left_out = std::move(crash.left_out);
  set_not_listed(state, not_listed_of(crash));
  const std::string json =
      tarvo::launcher::report_json_text(tarvo::launcher::write_report_json(state, std::nullopt));
  auto written = tarvo::launcher::build_report_zip(archive, json, *spool, {});
  const double seconds = seconds_since(start);
  if (!written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("many    crash folders {}x{} empty files: collect and write {:.2f} s; {} members, report.json {:.3f} MiB, "
             "archive {:.3f} MiB, peak resident {:.1f} MiB\n",
             kFolders, kManyFiles, seconds, *written, static_cast<double>(json.size()) / kMiB,
             static_cast<double>(fs::file_size(archive)) / kMiB, static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string kinds = argc > 1 ? argv[1] : "both";
  const fs::path folder =
      argc > 2 ? fs::path(argv[2]) : tarvo::platform::temp_dir() / fmt::format("tarvo-bench-report-crash-{}", ::getpid());
  int status = 0;
  for (const std::string_view kind : {"plain", "hostile", "many"}) {
    if (kinds != kind && kinds != "all" && (kinds != "both" || kind == "many")) continue;
    // A child per kind: its peak memory is its own.
    const pid_t child = ::fork();
    if (child == 0) {
      fs::create_directories(folder);
#ifdef TARVO_BENCH_SPOOL
      const int rc = kind == "many" ? run_many(folder) : run(folder, kind == "hostile");
#else
      const int rc = kind == "many" ? 1 : run(folder, kind == "hostile");
#endif
      fs::remove_all(folder);
      std::_Exit(rc);
    }
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) status = 1;
  }
  return status;
}
