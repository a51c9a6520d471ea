/*
 * Provides the tests' file, folder, compression and account helpers. TempDir creates a unique
 * folder and removes it whole; the account helpers fork a child that drops to kOtherAccount and
 * reap it within 10 s; let_account_write builds a binary ACL value by hand and sets it as an
 * extended attribute.
 */
#include "test_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>
#include <stdexcept>

namespace tarvo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Others may look in, as in any folder of the temporary folder a player makes: a folder only
  // its owner may search would shut every other account out of what a test plants for them.
  if (::chmod(pattern.c_str(), 0755) != 0) throw std::runtime_error("chmod of the test folder failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so no folder outside path_ gets its permissions changed; errors go to
    // ec, so the destructor does not throw.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

int start_as_other_account(const std::function<bool()>& step) {
  if (::geteuid() != 0) return -1;
  const pid_t child = ::fork();
  // The parent gets the child's pid, or -1 when fork failed; the child sets groups and group
  // before the user id, which it could not change after giving up root, and leaves with _exit so
  // the parent's exit handlers do not run in it.
  if (child != 0) return child;
  // Raw system calls: the C library's wrappers would stop every thread of the parent's image.
  const bool done = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                    ::syscall(SYS_setresgid, kOtherAccount, kOtherAccount, kOtherAccount) == 0 &&
                    ::syscall(SYS_setresuid, kOtherAccount, kOtherAccount, kOtherAccount) == 0 && step();
  ::_exit(done ? 0 : 1);
}

bool finish_other_account(int pid) {
  if (pid <= 0) return false;
  // A pidfd becomes readable when the child ends, which poll waits for up to 10 000 ms; when it
  // cannot be opened the child counts as late.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool in_time = pidfd >= 0 && ::poll(&ended, 1, 10'000) == 1;
  if (pidfd >= 0) ::close(pidfd);
  // A late child is killed, then reaped by waitpid either way, and the answer is false.
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && in_time && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool as_other_account(const std::function<bool()>& step) { return finish_other_account(start_as_other_account(step)); }

void write_file(const std::filesystem::path& p, std::string_view content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string text_of(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

std::vector<std::uint8_t> zstd_compress(std::span<const std::uint8_t> data, int level) {
  // compressBound sizes the buffer for the worst case, so one call fits; it is then cut to the
  // frame's length.
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> zstd_compress(std::string_view data, int level) {
  // Views the characters as bytes without copying.
  return zstd_compress(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), level);
}

std::filesystem::path data_dir() { return TARVO_TEST_DATA_DIR; }

bool let_account_write(const std::filesystem::path& path, unsigned uid) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::string value;
  // Appends `count` bytes of v, least significant first.
  const auto put = [&](std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) value.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // Version 2, then each entry as tag, permission and id, in the order of their tags.
  constexpr std::uint32_t kNone = 0xffffffff;
  put(2, 4);
  // Five 8-byte entries follow the 4-byte version, 44 bytes. The first takes the owner's mode bits
  // and the third the group's, masked with 5 to drop write: mode 0775 gives 7 and 5; uid's entry
  // gets 7, the last 0.
  for (const auto& [tag, perm, id] : {std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>{0x01, static_cast<std::uint16_t>((st.st_mode >> 6) & 7), kNone},
                                      {0x02, 7, uid},
                                      {0x04, static_cast<std::uint16_t>((st.st_mode >> 3) & 5), kNone},
                                      {0x10, 7, kNone},
                                      {0x20, 0, kNone}}) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

}  // namespace tarvo::test
