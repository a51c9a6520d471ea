// start_failure_text: why the game did not start, in the player's words where the system's own
// text would mislead.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

// As much of a "#!" line as the system reads before it gives up on the rest.
constexpr std::size_t kFirstLineRead = 256;
// Longer than any loader path the system would take.
constexpr std::size_t kLoaderNameLimit = 4096;

ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) {
  ssize_t got = 0;
  do {
    got = ::pread(fd, buffer, size, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

// What the program asks the system to run it with.
struct Asked {
  std::string program;
  bool loader = false;  // an ELF program's loader, not a script's interpreter
};

// The loader an ELF program of this machine's byte order names (its PT_INTERP), or none.
template <typename Ehdr, typename Phdr>
std::optional<std::string> elf_loader(int file) {
  Ehdr header {};
  if (read_at(file, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  if (header.e_phentsize != sizeof(Phdr)) return std::nullopt;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Phdr entry {};
    const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof(Phdr));
    if (read_at(file, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) return std::nullopt;
    if (entry.p_type != PT_INTERP) continue;
    if (entry.p_filesz < 2 || entry.p_filesz > kLoaderNameLimit) return std::nullopt;
    std::string name(static_cast<std::size_t>(entry.p_filesz), '\0');
    if (read_at(file, name.data(), name.size(), static_cast<off_t>(entry.p_offset)) != static_cast<ssize_t>(name.size())) {
      return std::nullopt;
    }
    if (const auto end = name.find('\0'); end != std::string::npos) name.resize(end);
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// The program the game's program asks the system to run it with: a start script's
// interpreter, as the system takes it from the first line (after "#!" and any blanks, up to the
// next blank or the end of the line; a carriage return is no blank to the system, so it stays
// part of the name), or an ELF program's loader. None when it asks for nothing.
std::optional<Asked> asked_program(int program) {
  // The judged file itself, read afresh: the name may lead elsewhere by now.
  const std::string self = fmt::format("/proc/self/fd/{}", program);
  const platform::UniqueFd file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.ok()) return std::nullopt;
  char buffer[kFirstLineRead];
  const ssize_t got = read_at(file.get(), buffer, sizeof buffer, 0);
  if (got < 2) return std::nullopt;
  std::string_view line(buffer, static_cast<std::size_t>(got));
  constexpr unsigned char kNativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (got >= EI_NIDENT && line.starts_with(ELFMAG) && static_cast<unsigned char>(buffer[EI_DATA]) == kNativeOrder) {
    std::optional<std::string> loader;
    if (buffer[EI_CLASS] == ELFCLASS64) loader = elf_loader<Elf64_Ehdr, Elf64_Phdr>(file.get());
    if (buffer[EI_CLASS] == ELFCLASS32) loader = elf_loader<Elf32_Ehdr, Elf32_Phdr>(file.get());
    if (!loader) return std::nullopt;
    return Asked{std::move(*loader), true};
  }
  if (!line.starts_with("#!")) return std::nullopt;
  line.remove_prefix(2);
  line = line.substr(0, line.find('\n'));
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  std::string name(line.substr(0, line.find_first_of(" \t")));
  if (name.find('\0') != std::string::npos) return std::nullopt;
  return Asked{std::move(name), false};
}

// Whether nothing is at `name`, looked up as the system looks up a script's interpreter (a
// relative name from the game's folder).
bool nothing_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// The judged program is still there, at its own name: the file that was missing is another.
bool program_there(const LaunchPlan& plan) {
  struct stat held {};
  struct stat named {};
  return ::fstat(plan.program.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0 &&
         ::stat(plan.executable.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

#if defined(__x86_64__)
constexpr unsigned kNativeMachine = EM_X86_64;
constexpr unsigned kNative32 = EM_386;
#elif defined(__aarch64__)
constexpr unsigned kNativeMachine = EM_AARCH64;
constexpr unsigned kNative32 = EM_ARM;
#else
constexpr unsigned kNativeMachine = EM_NONE;
constexpr unsigned kNative32 = EM_NONE;
#endif

std::string machine_name(unsigned machine) {
  switch (machine) {
    case EM_386: return "32-bit x86";
    case EM_X86_64: return "64-bit x86";
    case EM_ARM: return "32-bit ARM";
    case EM_AARCH64: return "64-bit ARM";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "64-bit PowerPC";
    default: return fmt::format("machine type {}", machine);
  }
}

// The system cannot run the program as it is: a program for another kind of computer, a 32-bit
// one where 32-bit programs are not run, or no program at all (a damaged file, a Windows one).
std::string not_runnable_text(const LaunchPlan& plan) {
  const std::string exe = plan.executable.string();
  unsigned char header[EI_NIDENT + 4] = {};
  const std::string self = fmt::format("/proc/self/fd/{}", plan.program.get());
  const platform::UniqueFd file(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const bool elf = file.ok() && read_at(file.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                   std::string_view(reinterpret_cast<const char*>(header), 4) == ELFMAG;
  if (elf) {
    constexpr unsigned char kNativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    // e_machine follows e_type, in the program's own byte order.
    const unsigned low = header[EI_NIDENT + 2];
    const unsigned high = header[EI_NIDENT + 3];
    const unsigned machine = header[EI_DATA] == ELFDATA2MSB ? (low << 8 | high) : (high << 8 | low);
    if (header[EI_DATA] == kNativeOrder && (machine == kNative32 || (machine == kNativeMachine && header[EI_CLASS] == ELFCLASS32))) {
      return fmt::format(
          "{} is a 32-bit program, which this system is set up not to run. Turn on the system's support for 32-bit "
          "programs, or ask the game's makers for a 64-bit copy, then try again.",
          exe);
    }
    if (header[EI_DATA] != kNativeOrder || machine != kNativeMachine) {
      return fmt::format(
          "{} is made for another kind of computer ({}). Ask the game's makers for a copy made for this one.", exe,
          machine_name(machine));
    }
  }
  return fmt::format(
      "{} is not a program this computer can run. Run Verify & repair; if that does not help, ask the game's makers "
      "for a copy made for Linux.",
      exe);
}

}  // namespace

std::string start_failure_text(const LaunchPlan& plan, const platform::OsError& error) {
  // The spawn's own check: a held path led elsewhere at the start.
  if (error.code == 0) return fmt::format("{}. Try again.", error.text());
  if (error.code == ENOEXEC && plan.program.ok()) return not_runnable_text(plan);
  // The system runs no program some process holds open for writing.
  if (error.code == ETXTBSY) {
    return fmt::format(
        "another program still holds {} open for writing, so the system will not start it. Close that program, or "
        "restart the computer, then try again; if this happens again, run Verify & repair.",
        plan.executable.string());
  }
  // Not there at its own name any more: swapped or taken away after the judgement, whatever the
  // judged file asks for.
  if (error.code == ENOENT && plan.program.ok() && !program_there(plan)) return program_changed_text(plan.executable);
  // "No such file" for a program that is plainly there: the system could not find the program
  // it asks to be run with (a script's interpreter, an ELF program's loader), which it does not
  // name.
  if (error.code != ENOENT || !plan.program.ok()) return error.text();
  const std::optional<Asked> asked = asked_program(plan.program.get());
  if (!asked || !nothing_at(plan.folder.ok() ? plan.folder.get() : AT_FDCWD, asked->program)) return error.text();
  if (asked->loader) {
    return fmt::format(
        "it needs the program loader {}, which is not on this computer. Install the system libraries the game "
        "needs (for a 32-bit game, the 32-bit ones), then try again.",
        asked->program);
  }
  if (asked->program.ends_with('\r')) {
    std::string meant = asked->program;
    while (meant.ends_with('\r')) meant.pop_back();
    return fmt::format(
        "the first line of {} ends in a Windows line ending, so the program it asks for ({}) is not found. Ask the "
        "game's makers for a copy made for Linux.",
        plan.executable.string(), meant);
  }
  return fmt::format("it asks for the program {}, which is not on this computer. Install it, then try again.",
                     asked->program);
}

}  // namespace tarvo::launcher
