// What a self-update costs in memory whatever the server sends: `tarvo-headless self-update
// install` runs as a child against a TLS server on 127.0.0.1, and its peak resident memory
// (ru_maxrss of wait4) is printed for
//   1. an endless package without a length, refused at the 512 MiB cap;
//   2. the same, announcing 512 MiB;
//   3. a genuine 256 MiB package with a hashed signature, verified and put in place;
//   4. the same package with a legacy signature (over the file itself).
// The signatures are made here with libsodium in minisign's format. Nothing is asserted; a
// self-update should stay under 64 MiB of peak memory whatever the server sends. The package
// file goes to a fresh folder under $TMPDIR (or /tmp), removed after each row.
//
//   bench_self_update_memory [package MiB=256]
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "tarvo/core/base64.hpp"
#include "test_ca.hpp"

extern char** environ;

namespace {

using tarvo::test::HttpServer;
using tarvo::test::Reply;
namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-bench-self-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

constexpr std::string_view kDocPath = "/tarvo-launcher/updates/live/linux/latest.json";
constexpr std::string_view kPackagePath = "/packages/TarvoLauncher";
constexpr std::string_view kVersion = "0.2.0";

std::string base64(std::string_view bytes) {
  return tarvo::core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A minisign key pair made with libsodium: the public-key file's base64, and signing.
struct Signer {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);

  Signer() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string public_key_b64() const {
    const std::string blob = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return base64("untrusted comment: minisign public key\n" + base64(blob) + "\n");
  }
  std::string sign_raw(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                         sk.data());
    return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
  }
  // Base64 of the signature file, "ED" over the BLAKE2b-512 hash or legacy "Ed" over the bytes.
  std::string sign(std::string_view data, bool legacy) const {
    std::string signature;
    if (legacy) {
      signature = sign_raw(data);
    } else {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         nullptr, 0);
      signature = sign_raw(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
    }
    const std::string comment = "version:" + std::string(kVersion) + " file:TarvoLauncher";
    const std::string global = sign_raw(signature + comment);
    return base64("untrusted comment: signature\n" + base64((legacy ? "Ed" : "ED") + key_id + signature) +
                  "\ntrusted comment: " + comment + "\n" + base64(global) + "\n");
  }
};

struct Run {
  int status = -1;
  long peak_kib = 0;
  double seconds = 0;
};

// Starts the children from a small process forked before the package is made: a child's peak
// resident memory begins at what the process that starts it holds (exec keeps the old image's
// peak), so the children must not start from the bench, which holds the package it serves.
class Spawner {
 public:
  Spawner() {
    int requests[2];
    int answers[2];
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(answers[0]);
      serve(requests[0], answers[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    to_ = requests[1];
    from_ = answers[0];
  }
  ~Spawner() {
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Runs `args` (the program's path first) with standard output and error in `out` and `err`.
  Run run(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::string request;
    for (const std::string& a : args) request += a + '\0';
    request += out.string() + '\0' + err.string() + '\0' + '\0';
    const std::uint64_t size = request.size();
    if (!write_whole(to_, &size, sizeof size) || !write_whole(to_, request.data(), request.size())) {
      throw std::runtime_error("the spawner has gone");
    }
    Run result;
    if (!read_whole(from_, &result, sizeof result)) throw std::runtime_error("the spawner has gone");
    return result;
  }

 private:
  static bool write_whole(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, at, size);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static bool read_whole(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(fd, at, size);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static void serve(int requests, int answers) {
    for (;;) {
      std::uint64_t size = 0;
      if (!read_whole(requests, &size, sizeof size)) return;
      std::string request(size, '\0');
      if (!read_whole(requests, request.data(), size)) return;
      std::vector<std::string> parts;
      for (std::size_t at = 0; at < request.size();) {
        const std::size_t end = request.find('\0', at);
        parts.push_back(request.substr(at, end - at));
        at = end + 1;
      }
      parts.pop_back();  // the closing empty part
      const std::string err = parts.back();
      parts.pop_back();
      const std::string out = parts.back();
      parts.pop_back();
      std::vector<char*> argv;
      for (std::string& a : parts) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      Run run;
      const auto started = std::chrono::steady_clock::now();
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) == pid) {
          run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          run.peak_kib = usage.ru_maxrss;
        }
      }
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      posix_spawn_file_actions_destroy(&actions);
      if (!write_whole(answers, &run, sizeof run)) return;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  Spawner spawner;
  TempDir certs;
  const tarvo::test::TestCa ca = tarvo::test::make_test_ca(certs.path());
  HttpServer server(ca.server);
  const Signer signer;
  const auto publish = [&](const std::string& signature) {
    server.put(std::string(kDocPath), R"({"version":")" + std::string(kVersion) + R"(","url":")" + server.url() +
                                          std::string(kPackagePath) + R"(","signature":")" + signature + R"("})");
  };

  std::string package(mib << 20, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 131) % 251);

  std::printf("%-44s %8s %10s  %s\n", "self-update install", "seconds", "peak MiB", "outcome");
  struct Case {
    std::string name;
    Reply reply;
    bool legacy;
  };
  const Case cases[] = {
      {"endless package, no length", Reply::endless(), false},
      {"endless package, announced 512 MiB", Reply::endless(536'870'912), false},
      {"genuine " + std::to_string(mib) + " MiB package, hashed signature", Reply::serve(), false},
      {"genuine " + std::to_string(mib) + " MiB package, legacy signature", Reply::serve(), true},
  };
  server.put(std::string(kPackagePath), package);
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "TarvoLauncher", "old program");
    publish(signer.sign(package, c.legacy));
    server.always(std::string(kPackagePath), c.reply);
    const std::vector<std::string> args = {TARVO_HEADLESS_EXE,
                                           "self-update",
                                           "install",
                                           "--endpoint",
                                           server.url() + "/tarvo-launcher/updates/{{target}}/latest.json",
                                           "--pubkey",
                                           signer.public_key_b64(),
                                           "--running-version",
                                           "0.1.0",
                                           "--ca",
                                           ca.ca_certificate.string(),
                                           "--exe",
                                           (dir / "TarvoLauncher").string()};
    const Run run = spawner.run(args, dir / "out", dir / "err");
    std::printf("%-44s %8.1f %10.1f  %s: %s\n", c.name.c_str(), run.seconds, static_cast<double>(run.peak_kib) / 1024.0,
                run.status == 0 ? "installed" : "refused",
                last_line(read_file(dir / (run.status == 0 ? "out" : "err"))).c_str());
  }
  return 0;
}
