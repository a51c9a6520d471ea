// The search for a program's libraries held against the loader's own rules: real programs and
// libraries linked here with gcc and laid out as a game ships them. Where the system's loader can
// say (a row that does not need a cache of its own), the program is started too, so each row is
// what the loader does, not what the search thinks it does.
#include "tarvo/platform/missing_libraries.hpp"

#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarvo-libs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
  int status = -1;  // the exit status; -1 when it did not start or was killed
  std::string err;
};

// Runs `args` (the program by its full path, no shell) with exactly `env`, to its end.
Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  Ran ran;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) ran.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  if (rc != 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

const std::vector<std::string> kPlainEnv = {"PATH=/usr/bin:/bin"};

// Rewrites the tag of the first dynamic entry tagged `from` in the 64-bit ELF file at `path` to
// `to`: how a test gives an object a tag the linker writes only one of (RPATH beside RUNPATH).
bool retag(const fs::path& path, std::int64_t from, std::int64_t to) {
  std::string file = read_file(path);
  if (file.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const std::size_t at = header.e_phoff + i * sizeof segment;
    if (at + sizeof segment > file.size()) return false;
    std::memcpy(&segment, file.data() + at, sizeof segment);
    if (segment.p_type != PT_DYNAMIC) continue;
    for (std::size_t entry = segment.p_offset; entry + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz;
         entry += sizeof(Elf64_Dyn)) {
      Elf64_Dyn dyn;
      std::memcpy(&dyn, file.data() + entry, sizeof dyn);
      if (dyn.d_tag != from) continue;
      dyn.d_tag = to;
      std::memcpy(file.data() + entry, &dyn, sizeof dyn);
      write_file(path, file);
      return true;
    }
  }
  return false;
}

// The programs and libraries the rows lay out, linked once: libtarvo_t.so (64-bit, and an x32 one
// of the same name), libtarvo_y.so that needs it (plain, and with a RUNPATH of $ORIGIN), and the
// programs that need them, with the run paths the rows give them.
class Objects {
 public:
  explicit Objects(const fs::path& top) : top_(top) {
    write_file(top_ / "t.c", "int tarvo_t(void) { return 0; }\n");
    write_file(top_ / "y.c", "int tarvo_t(void);\nint tarvo_y(void) { return tarvo_t(); }\n");
    write_file(top_ / "needs_t.c", "int tarvo_t(void);\nint main(void) { return tarvo_t(); }\n");
    write_file(top_ / "needs_y.c", "int tarvo_y(void);\nint main(void) { return tarvo_y(); }\n");
    fs::create_directories(top_ / "t");
    fs::create_directories(top_ / "y");
    gcc({"-shared", "-fPIC", "-o", (top_ / "t/libtarvo_t.so").string(), (top_ / "t.c").string(),
         "-Wl,-soname,libtarvo_t.so"});
    gcc({"-shared", "-fPIC", "-o", (top_ / "y/libtarvo_y.so").string(), (top_ / "y.c").string(),
         "-L" + (top_ / "t").string(), "-ltarvo_t"});
    gcc({"-shared", "-fPIC", "-o", (top_ / "libtarvo_y_runpath.so").string(), (top_ / "y.c").string(),
         "-L" + (top_ / "t").string(), "-ltarvo_t", "-Wl,--enable-new-dtags,-rpath,$ORIGIN"});
    // A library of the x32 kind (32-bit words on the 64-bit processor): linked for it where the
    // compiler can, else the header of the 64-bit one made to say so, which is all the loader reads
    // before it passes over a file of another kind.
    const fs::path x32 = top_ / "libtarvo_t_x32.so";
    if (!gcc({"-mx32", "-shared", "-fPIC", "-nostdlib", "-o", x32.string(), (top_ / "t.c").string()}, false)) {
      std::string bytes = read_file(top_ / "t/libtarvo_t.so");
      bytes[EI_CLASS] = ELFCLASS32;
      write_file(x32, bytes);
    }
  }

  // A program that needs libtarvo_`needs`.so, linked with `options` (once for each kind asked).
  fs::path program(char needs, const std::vector<std::string>& options) {
    std::string key(1, needs);
    for (const std::string& option : options) key += " " + option;
    auto [at, added] = programs_.try_emplace(key, top_ / ("program" + std::to_string(programs_.size())));
    if (!added) return at->second;
    std::vector<std::string> args = {"-o", at->second.string(), (top_ / (std::string("needs_") + needs + ".c")).string(),
                                     "-L" + (top_ / "t").string(), "-L" + (top_ / "y").string(),
                                     "-Wl,-rpath-link," + (top_ / "t").string(), std::string("-ltarvo_") + needs};
    args.insert(args.end(), options.begin(), options.end());
    gcc(args);
    return at->second;
  }

  fs::path t() const { return top_ / "t/libtarvo_t.so"; }
  fs::path t_x32() const { return top_ / "libtarvo_t_x32.so"; }
  fs::path y() const { return top_ / "y/libtarvo_y.so"; }
  fs::path y_runpath() const { return top_ / "libtarvo_y_runpath.so"; }

 private:
  bool gcc(std::vector<std::string> args, bool must = true) {
    args.insert(args.begin(), "/usr/bin/gcc");
    const Ran ran = run(args, kPlainEnv);
    if (must) {
      EXPECT_EQ(ran.status, 0) << "gcc failed: " << ran.err;
    }
    return ran.status == 0;
  }

  fs::path top_;
  std::map<std::string, fs::path> programs_;
};

// Whether the system's loader looks in glibc-hwcaps/x86-64-v2 on this processor.
bool loader_searches_v2() {
  // It tells on standard output, which run() does not collect.
  const Ran help = run({"/bin/sh", "-c", "/lib64/ld-linux-x86-64.so.2 --help 1>&2"}, kPlainEnv);
  return help.err.find("x86-64-v2 (supported, searched)") != std::string::npos;
}

TEST(MissingLibraries, TheSearchFollowsTheLoaderOnRealPrograms) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the rows are x86-64 programs and libraries";
#endif
  TempDir top;
  ASSERT_FALSE(top.path().empty());
  Objects objects(top.path() / "objects");
  if (::testing::Test::HasFailure()) return;

  struct Case {
    std::string name;
    char needs;  // 't' or 'y': the library the program needs
    // The program's link options.
    std::vector<std::string> link;
    // What is beside the program (the game's folder holds it as "game"), from the objects.
    std::vector<std::pair<std::string, fs::path>> files;
    // LD_LIBRARY_PATH, "{dir}" for the game's folder; none when not set.
    std::optional<std::string> library_path;
    // A folder of the game's folder that a cache of the test's own (made by ldconfig) names in
    // place of the system's; the system's loader cannot be asked then.
    std::optional<std::string> cached;
    // Tried by the system's loader only where it searches glibc-hwcaps/x86-64-v2.
    bool v2 = false;
    std::vector<std::string> missing;
  };
  const std::string origin_a = "-Wl,--enable-new-dtags,-rpath,$ORIGIN/a";
  const std::vector<Case> cases = {
      {"the program's RPATH serves the needs of a library with no run path of its own",
       'y', {"-Wl,--disable-new-dtags,-rpath,$ORIGIN/a:$ORIGIN/b"},
       {{"a/libtarvo_y.so", objects.y()}, {"b/libtarvo_t.so", objects.t()}}, std::nullopt, std::nullopt, false, {}},
      {"a library's RUNPATH hides the program's RPATH from that library's needs",
       'y', {"-Wl,--disable-new-dtags,-rpath,$ORIGIN/a:$ORIGIN/b"},
       {{"a/libtarvo_y.so", objects.y_runpath()}, {"b/libtarvo_t.so", objects.t()}}, std::nullopt, std::nullopt, false,
       {"libtarvo_t.so"}},
      // The linker writes one of the two; its SONAME entry, which the loader reads from no
      // program, is made the RPATH.
      {"the RPATH of a program that also has a RUNPATH is ignored, for its libraries' needs too",
       'y', {origin_a, "-Wl,-soname,$ORIGIN/b", "<SONAME as RPATH>"},
       {{"a/libtarvo_y.so", objects.y()}, {"b/libtarvo_t.so", objects.t()}}, std::nullopt, std::nullopt, false,
       {"libtarvo_t.so"}},
      {"an x32 library of the name only (32-bit words on this processor), which the loader passes over",
       't', {origin_a}, {{"a/libtarvo_t.so", objects.t_x32()}}, std::nullopt, std::nullopt, false, {"libtarvo_t.so"}},
      {"an x32 library passed over for the program's own kind further on",
       't', {"-Wl,--enable-new-dtags,-rpath,$ORIGIN/a:$ORIGIN/b"},
       {{"a/libtarvo_t.so", objects.t_x32()}, {"b/libtarvo_t.so", objects.t()}}, std::nullopt, std::nullopt, false, {}},
      {"a library only in glibc-hwcaps/x86-64-v2 of a folder of the run path",
       't', {origin_a}, {{"a/glibc-hwcaps/x86-64-v2/libtarvo_t.so", objects.t()}}, std::nullopt, std::nullopt, true, {}},
      {"a library in a folder LD_LIBRARY_PATH names, after one that is not there",
       't', {}, {{"extra/libtarvo_t.so", objects.t()}}, "/nonexistent-tarvo:{dir}/extra", std::nullopt, false, {}},
      {"a library LD_LIBRARY_PATH does not lead to", 't', {}, {{"extra/libtarvo_t.so", objects.t()}},
       "{dir}/other", std::nullopt, false, {"libtarvo_t.so"}},
      {"a library the system's cache names outside the standard folders",
       't', {}, {{"cached/libtarvo_t.so", objects.t()}}, std::nullopt, "cached", false, {}},
      {"a library in a folder the system's cache does not name",
       't', {}, {{"elsewhere/libtarvo_t.so", objects.t()}}, std::nullopt, "cached", false, {"libtarvo_t.so"}},
  };
  const bool v2 = loader_searches_v2();
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = top.path() / ("game" + std::to_string(++row));
    fs::create_directories(dir);
    std::vector<std::string> link;
    bool soname_as_rpath = false;
    for (const std::string& option : c.link) {
      if (option == "<SONAME as RPATH>") {
        soname_as_rpath = true;
      } else {
        link.push_back(option);
      }
    }
    fs::copy_file(objects.program(c.needs, link), dir / "game");
    if (soname_as_rpath) {
      ASSERT_TRUE(retag(dir / "game", DT_SONAME, DT_RPATH));
    }
    for (const auto& [path, from] : c.files) {
      fs::create_directories((dir / path).parent_path());
      fs::copy_file(from, dir / path);
    }
    std::optional<std::string> library_path = c.library_path;
    if (library_path) {
      if (const auto at = library_path->find("{dir}"); at != std::string::npos) library_path->replace(at, 5, dir.string());
    }
    LibrarySearch search;
    if (c.cached) {
      write_file(dir / "ld.so.conf", (dir / *c.cached).string() + "\n");
      const Ran made = run({"/sbin/ldconfig", "-X", "-i", "-C", (dir / "ld.so.cache").string(), "-f",
                            (dir / "ld.so.conf").string()},
                           kPlainEnv);
      ASSERT_EQ(made.status, 0) << made.err;
      search.cache = dir / "ld.so.cache";
    } else if (!c.v2 || v2) {
      std::vector<std::string> env = kPlainEnv;
      if (library_path) env.push_back("LD_LIBRARY_PATH=" + *library_path);
      const Ran started = run({(dir / "game").string()}, env);
      if (c.missing.empty()) {
        EXPECT_EQ(started.status, 0) << "the loader did not start it: " << started.err;
      } else {
        EXPECT_EQ(started.status, 127);
        EXPECT_NE(started.err.find("error while loading shared libraries: " + c.missing.front()), std::string::npos)
            << started.err;
      }
    }

    const UniqueFd program(::open((dir / "game").c_str(), O_PATH | O_CLOEXEC));
    const UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(program.ok() && folder.ok());
    search.program = program.get();
    search.working_dir = folder.get();
    search.library_path = library_path;
    const auto found = missing_libraries(search);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->names, c.missing);
    EXPECT_FALSE(found->bits32);
  }
}

}  // namespace
}  // namespace tarvo::platform
