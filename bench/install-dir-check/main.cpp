// bench_install_dir_check: prints how long one install-folder check takes, and the process's
// peak resident memory after it, for paths near the system's limit (4095 bytes of "/a": about
// 2000 levels still to be made, or all of them there already) and for texts far over it (20 KiB
// and 64 KiB, refused up front). Aim: each answer within a second and a few MiB. Nothing is
// asserted.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tarvo/launcher/install_dir/install_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::launcher::evaluate_install_dir;
using tarvo::launcher::InstallDirCheck;
using tarvo::launcher::ListedVolumes;

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// `base` followed by "/a" up to `bytes` bytes in all.
std::string a_path(const std::string& base, std::size_t bytes) {
  std::string path = base;
  while (path.size() + 2 <= bytes) path += "/a";
  return path;
}

void measure(const char* name, const std::string& folder) {
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  const InstallDirCheck check = evaluate_install_dir(folder, 0, std::nullopt, ListedVolumes({}));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-44s %6zu bytes %9.1f ms  peak %6ld KiB (+%ld)  %s\n", name, folder.size(), ms, peak_kib(),
              peak_kib() - before, check.problem ? check.problem->c_str() : "usable");
}

// Makes `levels` nested folders "a" in `base` without ever naming a whole path.
void make_deep_tree(const std::string& base, std::size_t levels) {
  int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; i < levels && dir >= 0; ++i) {
    ::mkdirat(dir, "a", 0755);
    const int inner = ::openat(dir, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = inner;
  }
  if (dir >= 0) ::close(dir);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tarvo-bench-dir-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string base = pattern;
  ::mkdir((base + "/new").c_str(), 0755);
  ::mkdir((base + "/there").c_str(), 0755);
  const std::string longest_new = a_path(base + "/new", 4095);
  const std::string longest_there = a_path(base + "/there", 4095);
  make_deep_tree(base + "/there", (longest_there.size() - (base.size() + 6)) / 2);

  measure("4 KiB, every level still to be made", longest_new);
  measure("4 KiB, every level there", longest_there);
  measure("20 KiB of /a (refused)", a_path("", 20 * 1024));
  measure("64 KiB of /a (refused)", a_path("", 64 * 1024));

  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
