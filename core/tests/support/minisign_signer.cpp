/*
 * Makes minisign keys and signatures by running the minisign program and returning its files as
 * base64. The constructor generates a password-less key pair in the folder and caches the public
 * key; each sign call writes the data to a new numbered file, signs it with that key and encodes
 * the signature file.
 */
#include "minisign_signer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"

extern char** environ;

namespace tarvo::test {

namespace {

// argv points into `args` and `program`, which outlive the spawn; stdin reads /dev/null, so any
// prompt gets end of file instead of waiting.
void minisign(std::vector<std::string> args) {
  std::string program = "minisign";
  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A failed spawn throws before waitpid; a nonzero exit or death by a signal throws too.
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("minisign failed");
  }
}

}  // namespace

std::string base64_of(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // E.g. 4 bytes: this loop runs once (i = 0), leaving i = 3 and one byte for the padded branch, 8
  // characters in all; empty input gives an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

MinisignSigner::MinisignSigner(std::filesystem::path folder) : folder_(std::move(folder)) {
  minisign({"-G", "-W", "-p", (folder_ / "update.pub").string(), "-s", (folder_ / "update.key").string()});
  public_key_b64_ = base64_of(read_file(folder_ / "update.pub"));
}

std::string MinisignSigner::sign(std::string_view data, Form form, std::string_view trusted_comment) const {
  // Shared by all signers in the process, so each call gets distinct package<n> file names even in
  // a shared folder or across threads; the files are left behind.
  static std::atomic<int> counter{0};
  const std::string n = std::to_string(counter++);
  const std::filesystem::path package = folder_ / ("package" + n);
  const std::filesystem::path signature = folder_ / ("package" + n + ".minisig");
  write_file(package, data);
  std::vector<std::string> args{"-S", "-s", (folder_ / "update.key").string(), "-m", package.string(), "-x",
                                signature.string(), "-t", std::string(trusted_comment)};
  if (form == Form::Legacy) args.push_back("-l");
  minisign(std::move(args));
  return base64_of(read_file(signature));
}

std::string MinisignSigner::sign_release(std::string_view version, std::string_view data, Form form) const {
  return sign(data, form, "version:" + std::string(version) + " timestamp:1 file:package");
}

}  // namespace tarvo::test
