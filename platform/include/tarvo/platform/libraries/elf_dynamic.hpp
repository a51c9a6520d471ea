#pragma once
// What an ELF file tells the loader about the libraries it needs, read from its headers with
// bounded reads (the file may be anything). Callers: missing_libraries and its fuzz target. Any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform::libraries {

struct ElfDynamic {
  unsigned char bits = 0;     // ELFCLASS32 or ELFCLASS64
  unsigned char order = 0;    // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t machine = 0;  // e_machine
  // Its PT_INTERP: a program (not a library) that loads libraries.
  std::optional<std::string> loader;
  std::vector<std::string> needed;  // DT_NEEDED, in order
  // DT_RPATH, none when absent or when DT_RUNPATH is there (the loader then ignores it).
  std::optional<std::string> rpath;
  std::optional<std::string> runpath;  // DT_RUNPATH
  // Whether the headers past the kind could be read whole; a damaged file, or one of another byte
  // order, has its kind only.
  bool readable = false;
};

// The header of the ELF file open at `fd` (read with pread): its kind (bits, order, machine) for
// any ELF file, its dynamic part when it is of this computer's byte order and its headers can be
// read whole (`readable`). None for a file that is no ELF file.
std::optional<ElfDynamic> read_elf_dynamic(int fd);

}  // namespace tarvo::platform::libraries
