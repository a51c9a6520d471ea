#include "test_ca.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::test {

namespace {

// Runs openssl with `args`, its output discarded; throws unless it exits with 0.
void openssl(std::vector<std::string> args) {
  std::string program = "openssl";
  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // args.at(0) names the subcommand, e.g. "req" or "x509".
    throw std::runtime_error("test CA: openssl " + args.at(0) + " failed");
  }
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& folder) {
  const auto file = [&](const char* name) { return (folder / name).string(); };
  TestCa ca{folder / "ca.pem", {folder / "server.pem", folder / "server.key"}};
  // EC keys keep the set-up quick.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           file("ca.key"), "-out", ca.ca_certificate.string(), "-days", "2", "-subj", "/CN=Tarvo Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  // The server's key is written straight to the path the returned identity names.
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca.server.key.string(), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1"});
  {
    // Closing the stream at the end of this block flushes server.ext before openssl reads it.
    std::ofstream ext(folder / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // Signs with the CA key; ca.key, server.csr and server.ext stay in the folder beside the
  // returned files.
  openssl({"x509", "-req", "-in", file("server.csr"), "-CA", ca.ca_certificate.string(), "-CAkey", file("ca.key"),
           "-set_serial", "2", "-days", "2", "-extfile", file("server.ext"), "-out", ca.server.certificate.string()});
  return ca;
}

}  // namespace tarvo::test
