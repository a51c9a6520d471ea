#pragma once
// Small fixtures shared by the engine's tests: temporary folders, files, zstd frames.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view content);
std::string read_file(const std::filesystem::path& p);

std::vector<std::uint8_t> bytes_of(std::string_view s);
std::string text_of(std::span<const std::uint8_t> b);

// One zstd frame of `data` at `level`.
std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> data, int level = 3);
std::vector<std::uint8_t> zstd_compress(std::string_view data, int level = 3);

// An account no one on this computer has, for tests of what another local account can do.
inline constexpr unsigned kOtherAccount = 4243;

// Runs `step` in a child process that became kOtherAccount (user, group, no extra groups) and
// answers whether the step returned true. The step runs after a fork: it may make system calls
// only (no allocation, no locks). False when this process cannot become another account (it is
// not root) or the child did not end within 10 s. Tests call it from their own thread.
bool as_other_account(const std::function<bool()>& step);

// The same, without waiting: the child's pid (-1 when it could not start or this process is not
// root), for a step that keeps something open until the test lets it go. finish_other_account
// waits for it (10 s at most) and answers whether the step returned true.
int start_as_other_account(const std::function<bool()>& step);
bool finish_other_account(int pid);

// Gives `path` an access ACL that lets the account `uid` read and write it (and search it, a
// folder), as `setfacl -m u:{uid}:rwx` would, leaving the owner's bits and nothing for others; no
// root needed on the player's own entry. False when its file system keeps no ACLs.
bool let_account_write(const std::filesystem::path& path, unsigned uid);

// Where the test's data files are (core/tests/data).
std::filesystem::path data_dir();

}  // namespace tarvo::test
