#pragma once
// A small tmpfs of its own mounted at a folder of a test, unmounted when dropped: the data
// folder on a disk that fills up, or a folder on a read-only one. fill() uses up its space,
// free() gives it back.
//
// Mounting needs root. For an ordinary user the disk runs the whole current test again in a
// child process with a user and mount namespace of its own (unshare -Urm), where the mount is
// allowed; ran_apart() then tells the test body to stop, and the child's failures are reported
// as this test's. There the system's own folders would belong to no account the namespace
// knows, and the install-folder check would distrust every path, so the child runs in a root of
// its own (a tmpfs with the system's folders bound in and a fresh /tmp, owned by the namespace's
// root, into which only the test's own program, build and data folders are bound back when they
// lie under /tmp, as a checkout there does). Only where the system allows no such namespace does the disk stay unmounted, with the
// reason in why(). Used at the top of a test body, on the test's thread:
//
//   const test::SmallDataDisk disk(fixture_.data());
//   if (disk.ran_apart()) return;
//   if (!disk.mounted()) GTEST_SKIP() << "..." << disk.why();

#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvo/testing/tool_process.hpp"

namespace tarvo::test {

class SmallDataDisk {
 public:
  // `flags` as mount(2) takes them (MS_RDONLY for a disk nothing can be written to); `size` as
  // tmpfs takes it.
  explicit SmallDataDisk(std::filesystem::path folder, unsigned long flags = 0, const std::string& size = "256k")
      : folder_(std::move(folder)) {
    // Closed to others like a player's own disk: a tmpfs otherwise starts open to all (1777),
    // which the install-folder check refuses before any write is tried.
    mounted_ = ::mount("tarvo-test", folder_.c_str(), "tmpfs", flags, ("size=" + size + ",mode=0755").c_str()) == 0;
    if (mounted_) return;
    const int err = errno;
    why_ = std::strerror(err);
    // Inside the namespace already: a refusal there is final.
    if (err == EPERM && std::getenv(kApartVariable) == nullptr) run_apart();
  }
  ~SmallDataDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDataDisk(const SmallDataDisk&) = delete;
  SmallDataDisk& operator=(const SmallDataDisk&) = delete;

  bool mounted() const { return mounted_; }
  // The test ran whole in a child process with a namespace of its own; its body stops here.
  bool ran_apart() const { return ran_apart_; }
  const std::string& why() const { return why_; }
  void fill() const {
    FILE* filler = std::fopen((folder_ / "filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  void free() const { std::filesystem::remove(folder_ / "filler"); }

 private:
  static constexpr const char* kApartVariable = "TARVO_TEST_OWN_MOUNT_NAMESPACE";
  static constexpr const char* kUnshare = "/usr/bin/unshare";
  static constexpr std::chrono::seconds kChildLimit{300};
  static constexpr const char* kShell = "/bin/sh";
  // sh -c: mounts a tmpfs at $1 as the new root, binds every folder of / but /tmp into it (links
  // stay links), gives it an empty /tmp, binds back the entries of /tmp named before "--", and
  // runs the arguments after "--" there. Its own tools come from the system's folders, not the
  // caller's PATH (a login's has no /usr/sbin, where chroot lives): the change of root is
  // unshare's, named by its full path; the test itself gets the caller's PATH back.
  static constexpr const char* kOwnRoot = R"sh(set -e
caller_path="$PATH"
PATH=/usr/bin:/bin
root="$1"; shift
mount -t tmpfs -o mode=0755 tarvo-root "$root"
for entry in /*; do
  name=${entry#/}
  [ "$name" = tmp ] && continue
  if [ -L "$entry" ]; then ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then mkdir "$root/$name"; mount --rbind "$entry" "$root/$name"
  fi
done
mkdir -m 1777 "$root/tmp"
while [ "$1" != "--" ]; do
  if [ -d "/tmp/$1" ]; then mkdir "$root/tmp/$1"; else : > "$root/tmp/$1"; fi
  mount --rbind "/tmp/$1" "$root/tmp/$1"
  shift
done
shift
PATH="$caller_path"
exec /usr/bin/unshare --root="$root" "$@")sh";

  // The entries of /tmp that hold the test's program, its build folder (the other programs it
  // starts) or its data folder: the child's fresh /tmp would hide them.
  static std::vector<std::string> kept_in_tmp(const std::filesystem::path& self) {
    std::vector<std::filesystem::path> needed{self};
#ifdef TARVO_BINARY_DIR
    needed.emplace_back(TARVO_BINARY_DIR);
#endif
#ifdef TARVO_TEST_DATA_DIR
    needed.emplace_back(TARVO_TEST_DATA_DIR);
#endif
    std::vector<std::string> names;
    for (const std::filesystem::path& path : needed) {
      std::error_code ec;
      const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
      if (ec) continue;
      std::vector<std::filesystem::path> parts(full.begin(), full.end());
      if (parts.size() < 3 || parts[0] != "/" || parts[1] != "tmp") continue;
      if (std::find(names.begin(), names.end(), parts[2].string()) == names.end()) names.push_back(parts[2].string());
    }
    return names;
  }

  // The child's result, or none when it outlived kChildLimit (it is killed then).
  static std::optional<ToolResult> finish(ToolProcess& child) {
    const auto until = std::chrono::steady_clock::now() + kChildLimit;
    for (;;) {
      if (auto ended = child.poll()) return ended;
      if (std::chrono::steady_clock::now() > until) {
        child.signal(SIGKILL);
        (void)child.wait();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void run_apart() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (info == nullptr || ec) return;
    {
      ToolProcess probe(kUnshare, {"--user", "--map-root-user", "--mount", "/usr/bin/true"});
      const std::optional<ToolResult> probed = finish(probe);
      if (!probed || probed->status != 0) {
        why_ += "; no user and mount namespace either: " + (probed ? probed->err : std::string("unshare hung"));
        return;
      }
    }
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // The new root's mount point: empty here, and gone with the namespace.
    std::string root_pattern = (std::filesystem::temp_directory_path() / "tarvo-root-XXXXXX").string();
    if (::mkdtemp(root_pattern.data()) == nullptr) {
      why_ += std::string("; no folder for a root of its own: ") + std::strerror(errno);
      return;
    }
    std::optional<ToolResult> ended;
    {
      std::vector<std::string> arguments = {"--user", "--map-root-user", "--mount", kShell, "-c", kOwnRoot, "sh",
                                            root_pattern};
      for (std::string& kept : kept_in_tmp(self)) arguments.push_back(std::move(kept));
      // The child keeps its temporary folders in the root's own /tmp: the caller's TMPDIR may
      // not be there (a folder under /tmp is not bound back) or may lie in a folder of an account
      // the namespace does not know (/home is root's outside), which the checks then distrust.
      for (std::string argument : {std::string("--"), std::string("/usr/bin/env"), std::string(kApartVariable) + "=1",
                                   std::string("TMPDIR=/tmp"), self.string(), "--gtest_filter=" + name,
                                   std::string("--gtest_color=no")}) {
        arguments.push_back(std::move(argument));
      }
      ToolProcess child(kUnshare, arguments);
      ended = finish(child);
    }
    std::error_code ignored;
    std::filesystem::remove(root_pattern, ignored);
    if (!ended) {
      ran_apart_ = true;
      ADD_FAILURE() << name << " did not end within " << kChildLimit.count()
                    << " s in its own user and mount namespace";
      return;
    }
    if (ended->status == 0 && ended->out.find("[  SKIPPED ]") != std::string::npos) {
      why_ += "; in its own user and mount namespace the test skipped:\n" + ended->out;
      return;
    }
    ran_apart_ = true;
    if (ended->status != 0 || ended->out.find("[  PASSED  ] 1 test") == std::string::npos) {
      ADD_FAILURE() << name << " failed in its own user and mount namespace (status " << ended->status << "):\n"
                    << ended->out << ended->err;
    }
  }

  std::filesystem::path folder_;
  bool mounted_ = false;
  bool ran_apart_ = false;
  std::string why_;
};

}  // namespace tarvo::test
