// read_elf_dynamic: the libraries an ELF file asks for and where it asks for them to be looked for.
#include "tarvo/platform/libraries/elf_dynamic.hpp"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarvo::platform::libraries {

namespace {

// Past these a file is taken as damaged rather than read on: no real program comes near them.
constexpr std::size_t kMostProgramHeaders = 4096;
constexpr std::size_t kMostDynamicEntries = 65536;
// Caps both the interpreter's name and each string read from the string table.
constexpr std::size_t kLongestName = 4096;

// Files in the other byte order are identified but not parsed further.
constexpr unsigned char kNativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Reads exactly `size` bytes, continuing after short reads and retrying after EINTR; end of file
// or an error gives false, and an offset too large for off_t is refused.
bool read_exact(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The string at `index` of the string table at file offset `table` of `size` bytes.
std::optional<std::string> read_string(int fd, std::uint64_t table, std::uint64_t size, std::uint64_t index) {
  if (index >= size) return std::nullopt;
  // At most kLongestName bytes are read, and fewer near the table's end: size 100 and index 90
  // reads 10, and without a NUL in those 10 the name is refused.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size - index, kLongestName));
  std::string text(room, '\0');
  if (!read_exact(fd, text.data(), room, table + index)) return std::nullopt;
  const auto end = text.find('\0');
  if (end == std::string::npos) return std::nullopt;
  text.resize(end);
  return text;
}

template <typename Ehdr, typename Phdr, typename Dyn>
bool read_dynamic(int fd, ElfDynamic& out) {
  Ehdr header {};
  if (!read_exact(fd, &header, sizeof header, 0)) return false;
  // An entry size other than this class's struct means the headers can't be read as an array.
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum > kMostProgramHeaders) return false;
  std::vector<Phdr> segments(header.e_phnum);
  if (!segments.empty() && !read_exact(fd, segments.data(), segments.size() * sizeof(Phdr), header.e_phoff)) return false;

  // The loader finds the string table by its address once mapped; the file holds it where a
  // loaded segment maps that address.
  const auto file_offset = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
    for (const Phdr& s : segments) {
      // The test is written as a subtraction so vaddr plus filesz can't overflow; vaddr 0x400000,
      // offset 0x1000 and address 0x400200 give file offset 0x1200.
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz) {
        return address - s.p_vaddr + s.p_offset;
      }
    }
    return std::nullopt;
  };

  const Phdr* dynamic = nullptr;
  for (const Phdr& s : segments) {
    // With several PT_DYNAMIC segments, the last one is used.
    if (s.p_type == PT_DYNAMIC) dynamic = &s;
    if (s.p_type == PT_INTERP && s.p_filesz > 1 && s.p_filesz <= kLongestName) {
      std::string name(static_cast<std::size_t>(s.p_filesz), '\0');
      if (!read_exact(fd, name.data(), name.size(), s.p_offset)) return false;
      // The name is cut at its first NUL.
      name.resize(std::strlen(name.c_str()));
      out.loader = std::move(name);
    }
  }
  if (dynamic == nullptr) return true;

  // A trailing partial entry is dropped by the division.
  const std::size_t count = static_cast<std::size_t>(dynamic->p_filesz / sizeof(Dyn));
  if (count > kMostDynamicEntries) return false;
  std::vector<Dyn> entries(count);
  if (!entries.empty() && !read_exact(fd, entries.data(), count * sizeof(Dyn), dynamic->p_offset)) return false;

  std::optional<std::uint64_t> table_address;
  std::uint64_t table_size = 0;
  std::vector<std::uint64_t> needed;
  std::optional<std::uint64_t> rpath;
  std::optional<std::uint64_t> runpath;
  for (const Dyn& entry : entries) {
    // DT_NULL ends the array even when the segment holds more bytes.
    if (entry.d_tag == DT_NULL) break;
    const auto value = static_cast<std::uint64_t>(entry.d_un.d_val);
    switch (entry.d_tag) {
      case DT_STRTAB: table_address = value; break;
      case DT_STRSZ: table_size = value; break;
      case DT_NEEDED: needed.push_back(value); break;
      case DT_RPATH: rpath = value; break;
      case DT_RUNPATH: runpath = value; break;
      default: break;
    }
  }
  // A file naming no libraries and no search path needs no string table.
  if (needed.empty() && !rpath && !runpath) return true;
  if (!table_address) return false;
  const auto table = file_offset(*table_address);
  if (!table) return false;
  for (const std::uint64_t index : needed) {
    auto name = read_string(fd, *table, table_size, index);
    if (!name) return false;
    out.needed.push_back(std::move(*name));
  }
  // When both are present only RUNPATH is kept, since the loader then ignores RPATH.
  if (runpath) {
    out.runpath = read_string(fd, *table, table_size, *runpath);
    if (!out.runpath) return false;
  } else if (rpath) {
    out.rpath = read_string(fd, *table, table_size, *rpath);
    if (!out.rpath) return false;
  }
  return true;
}

}  // namespace

std::optional<ElfDynamic> read_elf_dynamic(int fd) {
  // The identification is followed by e_type and e_machine, which sit at the same offsets in both
  // classes.
  unsigned char ident[EI_NIDENT + 4] = {};
  if (!read_exact(fd, ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfDynamic out;
  out.bits = ident[EI_CLASS];
  out.order = ident[EI_DATA];
  // e_machine follows e_type, in the file's own byte order.
  const unsigned low = ident[EI_NIDENT + 2];
  const unsigned high = ident[EI_NIDENT + 3];
  // Little-endian bytes 3E 00 give machine 0x003E.
  out.machine = static_cast<std::uint16_t>(out.order == ELFDATA2MSB ? (low << 8 | high) : (high << 8 | low));
  if (out.order != kNativeOrder) return out;
  // Parsing fills a copy, so a failure partway returns only class, order and machine, without
  // partial names.
  ElfDynamic read = out;
  if (out.bits == ELFCLASS64) read.readable = read_dynamic<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd, read);
  if (out.bits == ELFCLASS32) read.readable = read_dynamic<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd, read);
  return read.readable ? read : out;
}

}  // namespace tarvo::platform::libraries
