// A game that cannot start for a library the computer lacks: the loader ends it with 127 at once
// and tells only the game's standard error, so the player is told which library and what to do,
// and the log keeps the failed start. Real programs built to need a library that is not there,
// started through the real Play and extra-window paths.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game_builds.hpp"
#include "play_fixture.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/extra_windows.hpp"
#include "tarvo/launcher/play/game_exit.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;

// The exact sentence every row below expects when the one library liborigin_game.so is missing; it
// has the single-library form checked in the last test, with "it needs the library" and "Install
// it".
constexpr std::string_view kOneMissing =
    "The game could not start: it needs the library liborigin_game.so, which is not on this computer. Install it "
    "with your system's package manager, then try again.";

// The warnings that name a failed start, waiting up to 30 s for `count` of them (the exit of a
// copy is handled on its own thread).
std::vector<std::string> failed_starts(const Capture& log, std::size_t count) {
  std::vector<std::string> found;
  // Polls 3001 times at 10 ms, about 30 s. It rebuilds found on each pass from all Warn messages
  // gathered so far, so a line is never counted twice. With count 0 the loop breaks on the first
  // pass, so the result is only what was logged at that moment.
  for (int i = 0; i <= 3000; ++i) {
    found.clear();
    for (const std::string& line : log.messages(Level::Warn)) {
      // Only warnings holding "started nothing" count; both the Play and the extra-window wording
      // contain it.
      if (line.find("started nothing") != std::string::npos) found.push_back(line);
    }
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

// Rows with a problem expect the sentence in the game-exited payload and one warning for each of
// the two starts. Rows without a problem cover a loader error other than a missing library, or a
// program that ends with 127 itself; they expect no "problem" key and no warning.
TEST(MissingLibrary, AGameWhoseLibraryIsNotThereIsToldWhichAndTheFailedStartIsLogged) {
  struct Case {
    std::string name;
    test::Files files;
    // The payload's "problem", none when the event carries none.
    std::optional<std::string> problem;
  };
  // Read once and shared by several rows.
  const std::string origin_game = test::read_file(TARVO_ORIGIN_GAME);
  const std::vector<Case> cases = {
      {"its library left out of lib/ beside it ($ORIGIN/lib)", {{"bin/game", origin_game}}, std::string(kOneMissing)},
      {"its library in a folder its run path does not name",
       {{"bin/game", origin_game}, {"bin/other/liborigin_game.so", test::read_file(TARVO_ORIGIN_LIBRARY)}},
       std::string(kOneMissing)},
      {"a program with no run path, whose library is in no system folder",
       {{"bin/game", test::read_file(TARVO_PLAIN_GAME)}}, std::string(kOneMissing)},
      {"a library of the game's that is there, needing one that is not",
       {{"bin/game", test::read_file(TARVO_MIDDLE_GAME)}, {"bin/lib/liborigin_middle.so", test::read_file(TARVO_ORIGIN_MIDDLE)}},
       std::string(kOneMissing)},
      // The loader stops at the damaged file with its own error: no library is missing.
      {"a library of the game's that is damaged", {{"bin/game", origin_game}, {"bin/lib/liborigin_game.so", "not a library"}},
       std::nullopt},
      {"a start script that ends with 127 itself", {{"bin/game", "#!/bin/sh\nexit 127\n"}}, std::nullopt},
      {"a program whose libraries are all there and that ends with 127 itself",
       {{"bin/game", "<the fake game>"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayFixture g;
    ASSERT_TRUE(g.start());
    // The fixture's fake game is told to end with 127. A row whose program does run therefore
    // exits with the same code the loader gives, and only the launcher's search can tell the two
    // apart.
    g.game_does(R"({"exitCode":127})");
    test::Files files = c.files;
    // "<the fake game>" stands for the fixture's own bin/game, which exists only once g is made,
    // so it is filled in here rather than in the case table.
    for (auto& [path, content] : files) {
      if (content == "<the fake game>") content = g.files.at("bin/game");
    }
    // The row's files are built as b2, published as version 2 and installed from the same files,
    // so the installed folder holds exactly the row's layout.
    const auto build = g.build("b2", files);
    g.publish("b2", 2);
    g.install(build, files);
    // The program is made executable so that exec reaches the loader (or the script) rather than
    // failing on permissions.
    ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
    Capture log;

    const auto outcome = play(*g.launcher, "mirandel");
    ASSERT_TRUE(outcome && outcome->kind == PlayOutcome::Kind::Launched) << (outcome ? "" : outcome.error());
    // Seconds are 0 because every row's program ends at once. The payload is closed by hand: with
    // no problem it ends `"hung":false}`, and with one it ends `"problem":"…"}`.
    const std::string ended = R"({"gameId":"mirandel","seconds":0,"exitCode":127,"hung":false)";
    const std::string told = c.problem ? R"(,"problem":")" + *c.problem + "\"" : "";
    EXPECT_EQ(g.events->wait("game-exited"), ended + told + "}");

    // The second start goes through the extra-window path, whose warning says "another game window
    // of".
    const auto window = play_another_blocking(*g.launcher, "mirandel");
    ASSERT_TRUE(window && window->kind == PlayOutcome::Kind::Launched) << (window ? "" : window.error());
    // Each warning ends by naming the program's full path in the installed game folder.
    const std::string named = " (program: " + g.exe().string() + ")";
    if (c.problem) {
      // Both warnings are awaited, in this order, because each copy's exit is handled on its own
      // thread.
      EXPECT_EQ(failed_starts(log, 2),
                (std::vector<std::string>{"Play of mirandel started nothing: " + *c.problem + named,
                                          "Play of another game window of mirandel started nothing: " + *c.problem +
                                              named}));
    } else {
      // A failed start would be logged before the window's run is closed.
      const auto closed = [&] {
        // The runs count as closed once there are two of them and each has an end time.
        const auto runs = g.runs();
        return runs.size() == 2 && runs.front().ended_at && runs.back().ended_at;
      };
      // Waits up to 30 s for both runs to close.
      for (int i = 0; i < 3000 && !closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(closed());
      // This check can pass only after the wait above: count 0 returns on the first pass, so any
      // failed-start warning must already have been logged.
      EXPECT_EQ(failed_starts(log, 0), std::vector<std::string>{});
    }
  }
}

// A game started through a script, as Linux builds often are: the script's own 127 may be a
// command it did not find, so only a program of the build that lacks a library is told.
TEST(MissingLibrary, AStartScriptIsToldTheLibraryAProgramOfItsBuildLacks) {
  // Each row runs bin/game as a script that hands off to bin/game.x86_64 or to a command that does
  // not exist.
  struct Case {
    std::string name;
    std::string script;
    test::Files files;  // besides the script at bin/game; bin/game.x86_64 is marked executable
    // LD_LIBRARY_PATH in the launcher's environment: a folder of its own holding the game's
    // library.
    bool library_path = false;
    std::optional<std::string> problem;
  };
  // Both scripts cd to their own folder and exec with the game's arguments. The second names a
  // file that is not there, so the shell itself ends with 127 and no program of the build fails to
  // load.
  const std::string starts_program = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && exec ./game.x86_64 \"$@\"\n";
  const std::string command_not_found = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && exec ./tarvo-no-such-command \"$@\"\n";
  const std::string origin_game = test::read_file(TARVO_ORIGIN_GAME);
  const std::string library = test::read_file(TARVO_ORIGIN_LIBRARY);
  // The third row has a program with no run path whose library is reachable only through the
  // launcher's LD_LIBRARY_PATH. The search must honour that path, or it would wrongly report a
  // missing library for a script that merely lacked a command.
  const std::vector<Case> cases = {
      {"its program lacks its library", starts_program, {{"bin/game.x86_64", origin_game}}, false,
       std::string(kOneMissing)},
      {"a command it does not find, every program of the build whole", command_not_found,
       {{"bin/game.x86_64", origin_game}, {"bin/lib/liborigin_game.so", library}}, false, std::nullopt},
      {"a command it does not find, the program's library where the launcher's LD_LIBRARY_PATH leads",
       command_not_found, {{"bin/game.x86_64", test::read_file(TARVO_PLAIN_GAME)}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir elsewhere;
    // The test's own LD_LIBRARY_PATH is put back after the row.
    struct Restore {
      std::optional<std::string> was;
      ~Restore() { was ? (void)::setenv("LD_LIBRARY_PATH", was->c_str(), 1) : (void)::unsetenv("LD_LIBRARY_PATH"); }
    } restore{::getenv("LD_LIBRARY_PATH") ? std::optional<std::string>(::getenv("LD_LIBRARY_PATH")) : std::nullopt};
    ::unsetenv("LD_LIBRARY_PATH");
    // The library goes into a folder outside the game and is reached only through LD_LIBRARY_PATH.
    if (c.library_path) {
      test::write_file(elsewhere / "liborigin_game.so", library);
      ASSERT_EQ(::setenv("LD_LIBRARY_PATH", elsewhere.path().c_str(), 1), 0);
    }
    {
      test::PlayFixture g;
      ASSERT_TRUE(g.start());
      test::Files files = c.files;
      files["bin/game"] = c.script;
      // A spec is built by hand to make the script the exe and to mark both files as executables
      // of the build.
      pack::BuildSpec spec = test::build_spec("b2", files);
      spec.exe = "bin/game";
      spec.executables = {"bin/game", "bin/game.x86_64"};
      const auto build = test::build_with(g.server_dir.path(), spec);
      g.publish("b2", 2);
      g.install(build, files);
      ASSERT_EQ(::chmod(g.exe().c_str(), 0755), 0);
      // The program the script execs needs its own execute bit, beside the script's.
      ASSERT_EQ(::chmod((g.game_dir() / "bin/game.x86_64").c_str(), 0755), 0);

      const auto outcome = play(*g.launcher, "mirandel");
      ASSERT_TRUE(outcome && outcome->kind == PlayOutcome::Kind::Launched) << (outcome ? "" : outcome.error());
      // The seconds it ran are left out: a loaded machine may count one.
      const std::string told = c.problem ? R"(,"problem":")" + *c.problem + "\"" : "";
      // value_or gives a readable failure if the event never comes.
      const std::string exited = g.events->wait("game-exited").value_or("(never)");
      // Only the tail is compared, which leaves out the run's seconds.
      EXPECT_TRUE(exited.ends_with(R"("exitCode":127,"hung":false)" + told + "}")) << exited;
    }
  }
}

// A 32-bit x86 program that names `loader` and needs `needed` from `runpath` (none when empty):
// headers only, as the loader reads them.
std::string program32(const std::string& loader, const std::vector<std::string>& needed, const std::string& runpath) {
  // An ELF string table starts with a NUL, so offset 0 is the empty name. add returns the offset
  // of each text; on "\0", add("liba") returns 1 and leaves six bytes.
  std::string strings(1, '\0');
  const auto add = [&](const std::string& text) {
    const auto at = static_cast<Elf32_Word>(strings.size());
    strings += text + '\0';
    return at;
  };
  std::vector<Elf32_Dyn> dynamic;
  // One DT_NEEDED per library in order, then DT_RUNPATH only when one is given.
  for (const std::string& name : needed) dynamic.push_back({DT_NEEDED, {add(name)}});
  if (!runpath.empty()) dynamic.push_back({DT_RUNPATH, {add(runpath)}});
  // The file is laid out as the header, three program headers, the loader path, the string table
  // and then the dynamic array. With 52- and 32-byte headers, interp_at is 148, and for
  // "/lib/ld-linux.so.2" strings_at is 148 + 19 = 167.
  const Elf32_Word interp_at = sizeof(Elf32_Ehdr) + 3 * sizeof(Elf32_Phdr);
  const Elf32_Word strings_at = interp_at + static_cast<Elf32_Word>(loader.size() + 1);
  const Elf32_Word dynamic_at = strings_at + static_cast<Elf32_Word>(strings.size());
  // DT_STRTAB holds an address; because the image is mapped at 0, that address is strings_at
  // itself.
  dynamic.push_back({DT_STRTAB, {strings_at}});
  dynamic.push_back({DT_STRSZ, {static_cast<Elf32_Word>(strings.size())}});
  // DT_NULL ends the dynamic array, which the loader reads up to this entry.
  dynamic.push_back({DT_NULL, {0}});
  const auto dynamic_size = static_cast<Elf32_Word>(dynamic.size() * sizeof(Elf32_Dyn));
  // total covers everything, so the single PT_LOAD maps the whole file.
  const Elf32_Word total = dynamic_at + dynamic_size;

  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  // A 32-bit little-endian i386 executable, so the search must treat it as a 32-bit program.
  header.e_type = ET_EXEC;
  header.e_machine = EM_386;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = 3;
  // Mapped at 0: an address is its offset in the file.
  const Elf32_Phdr segments[3] = {
      {PT_INTERP, interp_at, interp_at, interp_at, static_cast<Elf32_Word>(loader.size() + 1), 0, PF_R, 1},
      {PT_LOAD, 0, 0, 0, total, total, PF_R, 4096},
      {PT_DYNAMIC, dynamic_at, dynamic_at, dynamic_at, dynamic_size, dynamic_size, PF_R, 4},
  };
  // The pieces are appended in exactly the order their offsets were computed above; any change of
  // order would make the offsets point at the wrong bytes.
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file.append(reinterpret_cast<const char*>(segments), sizeof segments);
  file += loader + '\0';
  file += strings;
  file.append(reinterpret_cast<const char*>(dynamic.data()), dynamic_size);
  return file;
}

// The search itself, on a folder laid out as a game: bin/game and what is beside it, with the
// game's folder as the working folder.
TEST(MissingLibrary, TheSearchFindsWhatTheLoaderWouldAndNamesWhatItWouldNot) {
  const std::string origin_game = test::read_file(TARVO_ORIGIN_GAME);
  const std::string library = test::read_file(TARVO_ORIGIN_LIBRARY);
  // Only an ELF header: 32-bit class, little-endian, and i386 written at byte 18, the e_machine
  // field. That is a library of another kind than the 64-bit test game.
  std::string other_kind(sizeof(Elf32_Ehdr), '\0');
  other_kind.replace(0, 4, ELFMAG);
  other_kind[EI_CLASS] = ELFCLASS32;
  other_kind[EI_DATA] = ELFDATA2LSB;
  other_kind[EI_VERSION] = EV_CURRENT;
  other_kind[18] = EM_386;
  struct Case {
    std::string name;
    test::Files files;
    std::optional<std::string> library_path;  // "{dir}" stands for the game's folder
    // None: nothing can be said.
    std::optional<platform::MissingLibraries> missing;
  };
  const std::vector<Case> cases = {
      {"beside it in lib/ ($ORIGIN/lib)", {{"bin/game", origin_game}, {"bin/lib/liborigin_game.so", library}},
       std::nullopt, platform::MissingLibraries{}},
      {"nowhere", {{"bin/game", origin_game}}, std::nullopt, platform::MissingLibraries{{"liborigin_game.so"}, false}},
      {"in a folder LD_LIBRARY_PATH names from the working folder",
       {{"bin/game", origin_game}, {"other/liborigin_game.so", library}}, "other", platform::MissingLibraries{}},
      {"in a folder LD_LIBRARY_PATH names by its path, after one that is not there",
       {{"bin/game", origin_game}, {"other/liborigin_game.so", library}}, "/nonexistent-tarvo::{dir}/other",
       platform::MissingLibraries{}},
      {"a 32-bit file of that name, which the loader passes over",
       {{"bin/game", origin_game}, {"bin/lib/liborigin_game.so", other_kind}}, std::nullopt,
       platform::MissingLibraries{{"liborigin_game.so"}, false}},
      {"a damaged file of that name, where the loader stops with its own error",
       {{"bin/game", origin_game}, {"bin/lib/liborigin_game.so", "damaged"}}, std::nullopt, platform::MissingLibraries{}},
      {"a 32-bit program whose 32-bit libraries are missing, one of them only there in 64 bits",
       {{"bin/game", program32("/lib/ld-linux.so.2", {"libtarvo-absent.so.1", "liborigin_game.so"}, "$ORIGIN/lib")},
        {"bin/lib/liborigin_game.so", library}},
       std::nullopt, platform::MissingLibraries{{"libtarvo-absent.so.1", "liborigin_game.so"}, true}},
      {"a start script", {{"bin/game", "#!/bin/sh\nexit 127\n"}}, std::nullopt, std::nullopt},
      {"a program that loads no library (no loader named)", {{"bin/game", program32("", {}, "")}}, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [path, content] : c.files) {
      fs::create_directories((dir / path).parent_path());
      test::write_file(dir / path, content);
    }
    // The search is handed descriptors: the program opened O_PATH and the game folder as the
    // working folder against which relative LD_LIBRARY_PATH entries resolve.
    const platform::UniqueFd program(::open((dir / "bin/game").c_str(), O_PATH | O_CLOEXEC));
    const platform::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(program.ok() && folder.ok());
    std::optional<std::string> library_path = c.library_path;
    // Only the first "{dir}" is replaced with this row's temporary folder.
    if (library_path) {
      if (const auto at = library_path->find("{dir}"); at != std::string::npos) library_path->replace(at, 5, dir.path().string());
    }
    // An empty result means the search cannot judge, as for a script or a program with no loader.
    // Empty names mean every library was found.
    const auto found = platform::missing_libraries({.program = program.get(), .working_dir = folder.get(), .library_path = library_path});
    // Presence must match first; when the search has nothing to say, there is nothing further to
    // compare.
    ASSERT_EQ(found.has_value(), c.missing.has_value());
    if (!found) continue;
    EXPECT_EQ(found->names, c.missing->names);
    EXPECT_EQ(found->bits32, c.missing->bits32);
  }
}

TEST(MissingLibrary, TheSentenceNamesUpToThreeAndTellsA32BitProgramWhatItNeeds) {
  struct Case {
    platform::MissingLibraries missing;
    std::string told;
  };
  const std::string install_one = "Install it with your system's package manager, then try again.";
  const std::string install_many = "Install them with your system's package manager, then try again.";
  const std::string debian = " with your system's package manager (on Debian and Ubuntu, allow 32-bit packages first "
                             "with \"sudo dpkg --add-architecture i386\" and \"sudo apt update\"), then try again.";
  // Up to three names are listed and the rest are counted ("and 2 more" for five). Control
  // characters become '?', and a long name is cut to 80 characters and "...". bits32 switches to
  // the 32-bit wording with the Debian and Ubuntu hint.
  const std::vector<Case> cases = {
      {{{"libSDL2-2.0.so.0"}, false},
       "The game could not start: it needs the library libSDL2-2.0.so.0, which is not on this computer. " + install_one},
      {{{"libA.so", "libB.so"}, false},
       "The game could not start: it needs the libraries libA.so and libB.so, which are not on this computer. " +
           install_many},
      {{{"libA.so", "libB.so", "libC.so"}, false},
       "The game could not start: it needs the libraries libA.so, libB.so and libC.so, which are not on this "
       "computer. " + install_many},
      {{{"libA.so", "libB.so", "libC.so", "libD.so", "libE.so"}, false},
       "The game could not start: it needs the libraries libA.so, libB.so, libC.so and 2 more, which are not on this "
       "computer. " + install_many},
      // A name comes from the game's files: shown in printable characters and cut.
      {{{"lib\nfake\x1b[2J.so", std::string(100, 'x')}, false},
       "The game could not start: it needs the libraries lib?fake?[2J.so and " + std::string(80, 'x') +
           "..., which are not on this computer. " + install_many},
      {{{"libGL.so.1"}, true},
       "The game could not start: it is a 32-bit program and needs the 32-bit library libGL.so.1, which is not on this "
       "computer. Install the 32-bit package that provides it" + debian},
      {{{"libGL.so.1", "libSDL2-2.0.so.0"}, true},
       "The game could not start: it is a 32-bit program and needs the 32-bit libraries libGL.so.1 and "
       "libSDL2-2.0.so.0, which are not on this computer. Install the 32-bit packages that provide them" + debian},
  };
  for (const Case& c : cases) {
    // The sentence depends only on the names and the bits32 flag.
    EXPECT_EQ(missing_libraries_text(c.missing), c.told);
  }
}

}  // namespace
}  // namespace tarvo::launcher
