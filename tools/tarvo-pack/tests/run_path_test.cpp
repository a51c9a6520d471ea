// The packer's warning for a program that looks for libraries outside the game's folder: real ELF
// programs linked here with g++ (and a 32-bit library with gcc) and the run paths a build machine
// leaves, packed by the tool as a child process. Packing still succeeds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tarvo/pack/run_paths.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tarvo::pack {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `args` (the program by its full path, no shell) to its end with its output and errors collected.
Ran run(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe(out) != 0) return {};
  if (::pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  // Small outputs: the errors are read once the output has ended.
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) ran.err.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::close(err[0]);
  if (rc != 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(PackTool, BuildWarnsOfAProgramThatLooksForLibrariesOutsideTheGame) {
  test::TempDir dir;
  const fs::path source = dir / "source";
  test::write_file(dir / "main.cpp", "int main() { return 0; }\n");
  test::write_file(dir / "old.c", "int old_start(void) { return 0; }\n");
  struct Program {
    std::string path;
    std::string link;  // the linker's run path options
    // A 32-bit x86 library (the C library is not needed, so no 32-bit one need be installed).
    bool bits32 = false;
  };
  // In the build's file order, which is the order of the warnings.
  const std::vector<Program> programs = {
      {"bin/escapes", "-Wl,-rpath,$ORIGIN/../../lib"},
      {"bin/game", "-Wl,-rpath,/tmp/x/lib"},
      {"bin/mixed", "-Wl,--disable-new-dtags,-rpath,${ORIGIN}/../lib::/opt/build/lib"},
      {"bin/origin", "-Wl,-rpath,$ORIGIN/lib:$ORIGIN"},
      {"bin/plain", ""},
      {"bin/trailing", "-Wl,-rpath,$ORIGIN/lib:"},
      {"lib32/libold.so", "-Wl,-rpath,$ORIGIN:/opt/build/lib32", true},
      {"tools/up", "-Wl,-rpath,$ORIGIN/../bin/lib"},
  };
  for (const Program& p : programs) {
    fs::create_directories((source / p.path).parent_path());
    std::vector<std::string> args = {"/usr/bin/g++", "-o", (source / p.path).string(), (dir / "main.cpp").string()};
    if (p.bits32) {
      args = {"/usr/bin/gcc", "-m32", "-shared", "-fPIC", "-nostdlib", "-o", (source / p.path).string(),
              (dir / "old.c").string()};
    }
    if (!p.link.empty()) args.push_back(p.link);
    const Ran built = run(args);
    ASSERT_EQ(built.status, 0) << "g++ could not link " << p.path << ": " << built.err;
  }
  // Not programs: text, and the start of a real program cut short.
  test::write_file(source / "data.txt", "\x7f" "ELF is not enough");
  test::write_file(source / "lib/cut.so", test::read_file(source / "bin/game").substr(0, 200));

  const std::string tool = (fs::path(TARVO_BINARY_DIR) / "tools/tarvo-pack/tarvo-pack").string();
  const Ran packed = run({tool, "build", "--server", (dir / "server").string(), "--game", "mirandel", "--platform",
                          "linux-x86_64", "--build-id", "B1", "--version", "1.0", "--exe", "bin/game",
                          source.string()});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_NE(packed.out.find("manifest.json.zst"), std::string::npos) << "no manifest reference: " << packed.out;
  const auto warning = [](std::string_view path, std::string_view where, std::string_view tag) {
    return fmt::format(
        "tarvo-pack build: warning: {} looks for libraries in {} (its {}), outside the game's folder: on a player's "
        "computer another account could put libraries there, which the game would load. Link it with a run path "
        "under $ORIGIN instead.\n",
        path, where, tag);
  };
  EXPECT_EQ(packed.err, warning("bin/escapes", "'$ORIGIN/../../lib'", "RUNPATH") +
                            warning("bin/game", "'/tmp/x/lib'", "RUNPATH") +
                            warning("bin/mixed", "the working folder (an empty entry)", "RPATH") +
                            warning("bin/mixed", "'/opt/build/lib'", "RPATH") +
                            warning("bin/trailing", "the working folder (an empty entry)", "RUNPATH") +
                            warning("lib32/libold.so", "'/opt/build/lib32'", "RUNPATH"));
}

}  // namespace
}  // namespace tarvo::pack
