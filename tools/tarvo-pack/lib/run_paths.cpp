// Reading an ELF object's RPATH and RUNPATH from its program headers and dynamic section, the
// way the loader finds them (section headers may be stripped), for 32- and 64-bit objects of
// either byte order.
#include "tarvo/pack/run_paths.hpp"

#include <elf.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

namespace tarvo::pack {

namespace {

// Far beyond any real object's; a file claiming more is not read further.
constexpr std::uint64_t kMostHeaders = 4096;
// Bounds the bytes of the dynamic segment that are looked at; it does not refuse the file. A
// larger p_filesz is cut to 1 MiB, which is 65536 entries of 16 bytes in a 64-bit object or 131072
// entries of 8 bytes in a 32-bit one.
constexpr std::uint64_t kMostDynamic = 1 << 20;
// A run path longer than 64 KiB is cut at that length rather than refused. This also ends the read
// when the string table has no closing zero.
constexpr std::size_t kLongestPath = 64 * 1024;

// Reads exactly sizeof(T) bytes at `offset` through the caller's reader and copies them into a T,
// so the file offset needs no alignment. Fields stay in the file's byte order, and the caller
// swaps them. Gives nullopt when the reader reports failure.
template <class T>
std::optional<T> read_struct(const ReadAt& read, std::uint64_t offset) {
  T value;
  std::uint8_t bytes[sizeof(T)];
  if (!read(offset, bytes)) return std::nullopt;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Bundles the header types of each ELF class so that run_path_texts is written once for both
// widths.
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Phdr = Elf32_Phdr;
  using Dyn = Elf32_Dyn;
};
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Dyn = Elf64_Dyn;
};

// One RPATH or RUNPATH string as stored, still colon-separated. `tag` points at a string literal,
// so it stays valid after the vector holding it is moved.
struct RunPathText {
  std::string text;
  std::string_view tag;
};

// Works in three passes. It walks the program headers, keeping every PT_LOAD segment and the last
// PT_DYNAMIC. It reads dynamic entries up to DT_NULL, noting the string table's address and each
// run path's offset into that table. It then maps the address to a file offset and reads each
// zero-terminated string. Any failed read or missing piece gives an empty result rather than an
// error.
template <class Elf>
std::vector<RunPathText> run_path_texts(const ReadAt& read, bool swap) {
  // Swaps a field's bytes when the object's byte order differs from the host's. Signed fields such
  // as d_tag are swapped through their unsigned twin of the same width, because std::byteswap
  // needs an integer type.
  const auto fix = [swap](auto v) {
    using T = std::make_unsigned_t<decltype(v)>;
    return swap ? static_cast<decltype(v)>(std::byteswap(static_cast<T>(v))) : v;
  };
  const auto header = read_struct<typename Elf::Ehdr>(read, 0);
  // A header-entry size other than the struct's own would make the `i * sizeof(Phdr)` stepping
  // below read the wrong bytes, so such an object is not read.
  if (!header || fix(header->e_phentsize) != sizeof(typename Elf::Phdr)) return {};
  const std::uint64_t count = fix(header->e_phnum);
  if (count > kMostHeaders) return {};
  struct Load {
    std::uint64_t vaddr, offset, size;
  };
  std::vector<Load> loads;
  // Holds the file offset and file size of PT_DYNAMIC. optional::emplace replaces any earlier
  // value, so with several such headers the last one wins.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> dynamic;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto ph = read_struct<typename Elf::Phdr>(read, fix(header->e_phoff) + i * sizeof(typename Elf::Phdr));
    if (!ph) return {};
    // Uses p_filesz, not p_memsz, so an address that lies only in a segment's memory-only tail
    // maps to no file offset.
    if (fix(ph->p_type) == PT_LOAD) loads.push_back({fix(ph->p_vaddr), fix(ph->p_offset), fix(ph->p_filesz)});
    if (fix(ph->p_type) == PT_DYNAMIC) dynamic.emplace(fix(ph->p_offset), fix(ph->p_filesz));
  }
  if (!dynamic) return {};
  std::optional<std::uint64_t> strtab;
  std::vector<std::pair<std::uint64_t, std::string_view>> wanted;
  // Integer division drops a partial trailing entry. For example, a 64-bit dynamic segment of 500
  // bytes gives 31 entries of 16 bytes.
  const std::uint64_t entries = std::min(dynamic->second, kMostDynamic) / sizeof(typename Elf::Dyn);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto dyn = read_struct<typename Elf::Dyn>(read, dynamic->first + i * sizeof(typename Elf::Dyn));
    if (!dyn) return {};
    const auto tag = fix(dyn->d_tag);
    const std::uint64_t value = fix(dyn->d_un.d_val);
    // The table ends at DT_NULL, as the loader reads it; entries after it are ignored even when
    // they lie within p_filesz.
    if (tag == DT_NULL) break;
    // A later DT_STRTAB overrides an earlier one. Every RPATH and RUNPATH entry is kept, in table
    // order, and each value is an offset into the string table.
    if (tag == DT_STRTAB) strtab = value;
    if (tag == DT_RPATH) wanted.emplace_back(value, "RPATH");
    if (tag == DT_RUNPATH) wanted.emplace_back(value, "RUNPATH");
  }
  if (!strtab || wanted.empty()) return {};
  // The string table is named by its address once loaded; the load segment holding it says where
  // that is in the file.
  const auto in_file = std::ranges::find_if(
      loads, [&](const Load& l) { return *strtab >= l.vaddr && *strtab - l.vaddr < l.size; });
  if (in_file == loads.end()) return {};
  // Example: a table at address 0x400500 inside a load segment with vaddr 0x400000 and file offset
  // 0 lies at file offset 0x500. The first segment that contains the address is used.
  const std::uint64_t table = *strtab - in_file->vaddr + in_file->offset;
  std::vector<RunPathText> texts;
  for (const auto& [at, tag] : wanted) {
    std::string text;
    std::uint8_t c = 0;
    // Reads one byte at a time until a zero byte, a failed read or 64 KiB. A failure part-way
    // keeps the characters read so far.
    for (std::uint64_t offset = table + at; text.size() < kLongestPath; ++offset) {
      if (!read(offset, std::span(&c, 1)) || c == 0) break;
      text.push_back(static_cast<char>(c));
    }
    // An empty string is kept too; splitting it later gives one empty entry, which the caller then
    // reports.
    texts.push_back({std::move(text), tag});
  }
  return texts;
}

// Whether a folder of a run path, as written, lies inside the build for the file in `folder`
// (its build folder, '/'-separated, empty for the top).
bool inside_build(std::string_view entry, std::string_view folder) {
  std::string_view rest;
  // Only entries that start from the object's own folder can stay inside the build. Absolute,
  // relative and empty entries are all reported.
  if (entry.starts_with("${ORIGIN}")) {
    // 9 and 7 are the lengths of the two spellings of the origin token.
    rest = entry.substr(9);
  } else if (entry.starts_with("$ORIGIN")) {
    rest = entry.substr(7);
  } else {
    return false;
  }
  if (!rest.empty() && rest.front() != '/') return false;  // $ORIGINAL/… is another name
  // Starts at the number of levels in `folder`: "" gives 0, "bin" gives 1 and "a/b" gives 2. Each
  // '/'-separated piece counts, so "a//b" counts as 3.
  std::size_t depth = 0;
  for (std::size_t start = 0; start <= folder.size() && !folder.empty();) {
    const std::size_t cut = std::min(folder.find('/', start), folder.size());
    ++depth;
    start = cut + 1;
  }
  // Named levels go down and ".." goes up; empty and "." levels stay put. Going above the top at
  // any step is outside, even if later levels come back down. With folder "bin", "$ORIGIN/../lib"
  // goes 1, 0, 1 and is inside, while "$ORIGIN/../../lib" tries to go below 0 and is outside.
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t cut = std::min(rest.find('/', start), rest.size());
    const std::string_view level = rest.substr(start, cut - start);
    start = cut + 1;
    if (level.empty() || level == ".") continue;
    if (level == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  // Any entry that never rises above the build's top counts as inside, whatever names follow.
  return true;
}

}  // namespace

// Checks the ELF magic and the byte order. An unknown class reads no texts, so the result is
// empty. Each text is split at ':' and every piece is tested against the folder of `path`, which
// is the part before its last '/' or empty for a file at the top.
std::vector<OutsideRunPath> run_paths_outside(std::string_view path, const ReadAt& read) {
  unsigned char ident[EI_NIDENT];
  if (!read(0, std::span(ident, EI_NIDENT)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  const bool big = ident[EI_DATA] == ELFDATA2MSB;
  if (!big && ident[EI_DATA] != ELFDATA2LSB) return {};
  // Swapping is needed when the file's byte order differs from the host's, for example a
  // big-endian object read on a little-endian machine.
  const bool swap = big != (std::endian::native == std::endian::big);
  std::vector<RunPathText> texts;
  if (ident[EI_CLASS] == ELFCLASS64) {
    texts = run_path_texts<Elf64>(read, swap);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    texts = run_path_texts<Elf32>(read, swap);
  }
  const std::size_t cut = path.rfind('/');
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
  std::vector<OutsideRunPath> outside;
  for (const RunPathText& t : texts) {
    // `<=` lets a trailing or doubled ':' yield an empty entry: "a::b" gives "a", "" and "b". An
    // empty entry fails inside_build and is reported as the working folder.
    for (std::size_t start = 0; start <= t.text.size();) {
      const std::size_t end = std::min(t.text.find(':', start), t.text.size());
      const std::string entry = t.text.substr(start, end - start);
      if (!inside_build(entry, folder)) outside.push_back({entry, t.tag});
      start = end + 1;
    }
  }
  return outside;
}

// Builds the warning for one outside entry. An empty entry is named as the working folder, since
// that is where an empty run-path entry looks.
std::string outside_run_path_warning(std::string_view path, const OutsideRunPath& outside) {
  const std::string where = outside.folder.empty() ? std::string("the working folder (an empty entry)")
                                                   : fmt::format("'{}'", outside.folder);
  return fmt::format(
      "{} looks for libraries in {} (its {}), outside the game's folder: on a player's computer another account "
      "could put libraries there, which the game would load. Link it with a run path under $ORIGIN instead.",
      path, where, outside.tag);
}

}  // namespace tarvo::pack
