// missing_libraries: the loader's search for a program's libraries, done on paper.
#include "tarvo/platform/missing_libraries.hpp"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "tarvo/platform/libraries/elf_dynamic.hpp"
#include "tarvo/platform/libraries/library_cache.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

namespace {

using libraries::ElfDynamic;

// A program with more libraries than this is read no further: what was found missing by then
// still is.
constexpr std::size_t kMostObjects = 2048;
// A run path whose substitutions multiply past this is tried only this far.
constexpr std::size_t kMostExpansions = 64;

#if defined(__x86_64__)
constexpr std::uint16_t kNative32 = EM_386;
#elif defined(__aarch64__)
constexpr std::uint16_t kNative32 = EM_ARM;
#else
constexpr std::uint16_t kNative32 = EM_NONE;
#endif

// One object the loader would load: the program or a library it found.
struct Loaded {
  ElfDynamic elf;
  std::string origin;  // its folder, absolute: what $ORIGIN stands for
  int loaded_by = -1;  // the object whose DT_NEEDED named it; -1 for the program
};

std::optional<std::string> path_of(int fd) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = text.find_first_of(separators);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The system's folders of libraries for programs of this kind, as Debian and its kin lay them
// out (multiarch) and as others do (lib64, lib32).
std::vector<std::string> system_folders(const ElfDynamic& program) {
  std::vector<std::string> triplets;
  switch (program.machine) {
    case EM_X86_64: triplets = {program.bits == ELFCLASS64 ? "x86_64-linux-gnu" : "x86_64-linux-gnux32"}; break;
    case EM_386: triplets = {"i386-linux-gnu", "i686-linux-gnu"}; break;
    case EM_AARCH64: triplets = {"aarch64-linux-gnu"}; break;
    case EM_ARM: triplets = {"arm-linux-gnueabihf", "arm-linux-gnueabi"}; break;
    default: break;
  }
  std::vector<std::string> folders;
  for (const std::string_view top : {"/lib", "/usr/lib", "/usr/local/lib"}) {
    for (const std::string& triplet : triplets) folders.push_back(std::string(top) + "/" + triplet);
  }
  for (const std::string_view folder :
       {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/lib32", "/usr/lib32", "/libx32", "/usr/libx32"}) {
    folders.emplace_back(folder);
  }
  return folders;
}

class Search {
 public:
  Search(const LibrarySearch& given, std::string working_dir, std::multimap<std::string, std::string> cache)
      : given_(given), working_dir_(std::move(working_dir)), cache_(std::move(cache)) {}

  MissingLibraries run(ElfDynamic program, std::string origin) {
    MissingLibraries out;
    out.bits32 = sizeof(void*) == 8 && program.bits == ELFCLASS32 && program.machine == kNative32;
    system_folders_ = system_folders(program);
    if (given_.library_path) {
      // An empty part is the working folder, as in a shell's PATH.
      for (const std::string& part : split(*given_.library_path, ":;")) library_path_.push_back(absolute(part));
    }
    objects_.push_back(Loaded{std::move(program), std::move(origin), -1});
    std::set<std::string> met;
    for (std::size_t next = 0; next < objects_.size() && objects_.size() < kMostObjects; ++next) {
      // Copied: a library found is added to objects_, which may move them.
      const std::vector<std::string> needed = objects_[next].elf.needed;
      for (const std::string& name : needed) {
        if (name.empty() || !met.insert(name).second) continue;
        Tried tried = find(name, static_cast<int>(next));
        if (tried.found) {
          objects_.push_back(std::move(*tried.found));
        } else if (!tried.stops) {
          out.names.push_back(name);
        }
      }
    }
    return out;
  }

 private:
  std::string absolute(const std::string& folder) const {
    if (folder.starts_with('/')) return folder;
    return folder.empty() ? working_dir_ : working_dir_ + "/" + folder;
  }

  // The folders a run path of the object `by` names, with its substitutions made.
  std::vector<std::string> expand(const std::string& entry, const Loaded& by) const {
    std::vector<std::string> done = {""};
    std::string_view rest = entry;
    while (!rest.empty()) {
      const auto dollar = rest.find('$');
      for (std::string& d : done) d.append(rest.substr(0, dollar));
      if (dollar == std::string_view::npos) break;
      rest.remove_prefix(dollar);
      std::vector<std::string> values;
      std::size_t length = 1;
      const auto token = [&](std::string_view word) {
        if (rest.substr(1).starts_with(word)) {
          length = 1 + word.size();
          return true;
        }
        const std::string braced = "{" + std::string(word) + "}";
        if (rest.substr(1).starts_with(braced)) {
          length = 1 + braced.size();
          return true;
        }
        return false;
      };
      if (token("ORIGIN")) {
        values = {by.origin};
      } else if (token("LIB")) {
        values = {"lib", "lib64", "lib32", "libx32"};
        for (const std::string& folder : system_folders_) {
          if (folder.starts_with("/lib/")) values.push_back(folder.substr(1));
        }
      } else if (token("PLATFORM")) {
        struct utsname names {};
        if (::uname(&names) == 0) values.emplace_back(names.machine);
        for (const std::string_view p : {"i386", "i486", "i586", "i686", "x86_64", "haswell", "xeon_phi", "aarch64", "v7l", "v8l"}) {
          values.emplace_back(p);
        }
      } else {
        values = {"$"};
      }
      std::vector<std::string> more;
      for (const std::string& d : done) {
        for (const std::string& v : values) {
          if (more.size() < kMostExpansions) more.push_back(d + v);
        }
      }
      done = std::move(more);
      rest.remove_prefix(length);
    }
    return done;
  }

  std::vector<std::string> folders_of(const std::optional<std::string>& path, const Loaded& by) const {
    std::vector<std::string> folders;
    if (!path) return folders;
    for (const std::string& entry : split(*path, ":")) {
      for (std::string& folder : expand(entry, by)) folders.push_back(absolute(folder));
    }
    return folders;
  }

  // What the loader makes of the file at `path`: a library of the program's kind; nothing there,
  // or an ELF file of another kind, which it passes over to look on; or something it stops at
  // with an error of its own (a file it may not read, a damaged one), where the library is not
  // missing and nothing more can be said.
  struct Tried {
    std::optional<Loaded> found;
    bool stops = false;
  };

  Tried try_file(const std::string& path, int by) const {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return Tried{.stops = errno != ENOENT && errno != ENOTDIR};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Tried{.stops = true};
    std::optional<ElfDynamic> elf = libraries::read_elf_dynamic(fd.get());
    if (!elf) return Tried{.stops = true};
    const ElfDynamic& program = objects_.front().elf;
    if (elf->bits != program.bits || elf->order != program.order || elf->machine != program.machine) return Tried{};
    if (!elf->readable) return Tried{.stops = true};
    return Tried{.found = Loaded{std::move(*elf), folder_of(path), by}};
  }

  Tried try_folder(const std::string& folder, const std::string& name, int by) {
    // The loader prefers a copy built for this processor's level, in the folder's
    // glibc-hwcaps; one only there is found too.
    auto [at, added] = hwcaps_.try_emplace(folder);
    if (added) {
      if (DIR* listing = ::opendir((folder + "/glibc-hwcaps").c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
          if (entry->d_name[0] != '.') at->second.push_back(folder + "/glibc-hwcaps/" + entry->d_name);
        }
        ::closedir(listing);
      }
    }
    for (const std::string& level : at->second) {
      if (Tried tried = try_file(level + "/" + name, by); tried.found || tried.stops) return tried;
    }
    return try_file(folder + "/" + name, by);
  }

  // Where the loader's search for `name`, asked for by the object `by`, ends.
  Tried find(const std::string& name, int by) {
    const Loaded& asker = objects_[static_cast<std::size_t>(by)];
    if (name.find('/') != std::string::npos) {
      for (const std::string& path : expand(name, asker)) {
        if (Tried tried = try_file(absolute(path), by); tried.found || tried.stops) return tried;
      }
      return Tried{};
    }
    std::vector<std::string> folders;
    // The RPATHs of the asker and of every object that led to it, unless the asker has a
    // RUNPATH; the program's own always (it loaded them all). More than the loader tries at
    // worst, which only finds more.
    if (!asker.elf.runpath) {
      for (int at = by; at >= 0; at = objects_[static_cast<std::size_t>(at)].loaded_by) {
        const Loaded& object = objects_[static_cast<std::size_t>(at)];
        for (std::string& folder : folders_of(object.elf.rpath, object)) folders.push_back(std::move(folder));
      }
    }
    folders.insert(folders.end(), library_path_.begin(), library_path_.end());
    for (std::string& folder : folders_of(asker.elf.runpath, asker)) folders.push_back(std::move(folder));
    for (const std::string& folder : folders) {
      if (Tried tried = try_folder(folder, name, by); tried.found || tried.stops) return tried;
    }
    const auto [first, last] = cache_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      if (Tried tried = try_file(it->second, by); tried.found || tried.stops) return tried;
    }
    for (const std::string& folder : system_folders_) {
      if (Tried tried = try_folder(folder, name, by); tried.found || tried.stops) return tried;
    }
    return Tried{};
  }

  const LibrarySearch& given_;
  const std::string working_dir_;
  const std::multimap<std::string, std::string> cache_;
  std::vector<std::string> system_folders_;
  std::vector<std::string> library_path_;
  std::vector<Loaded> objects_;
  std::map<std::string, std::vector<std::string>> hwcaps_;
};

}  // namespace

std::optional<MissingLibraries> missing_libraries(const LibrarySearch& search) {
  const std::optional<std::string> program_path = path_of(search.program);
  const std::optional<std::string> working_dir = path_of(search.working_dir);
  if (!program_path || !working_dir) return std::nullopt;
  // The file held, read afresh: the name may lead elsewhere by now.
  const UniqueFd program(::open(("/proc/self/fd/" + std::to_string(search.program)).c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!program.ok() || ::fstat(program.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::optional<ElfDynamic> elf = libraries::read_elf_dynamic(program.get());
  if (!elf || !elf->readable || !elf->loader) return std::nullopt;
  auto cache = libraries::read_library_cache(search.cache);
  if (!cache) return std::nullopt;
  return Search(search, *working_dir, std::move(*cache)).run(std::move(*elf), folder_of(*program_path));
}

}  // namespace tarvo::platform
