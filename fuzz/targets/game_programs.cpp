// The game's programs and libraries as the search for a missing library reads them (their ELF
// headers: loader, needed libraries, run paths), and the system's cache of libraries
// (/etc/ld.so.cache), each from a file in memory.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/libraries/elf_dynamic.hpp"
#include "tarvo/platform/libraries/library_cache.hpp"
#include "tarvo/platform/unique_fd.hpp"

using namespace tarvo;

namespace {

// A file holding `bytes`, as the readers open files.
platform::UniqueFd file_of(std::string_view bytes) {
  platform::UniqueFd fd(::memfd_create("fuzz-input", MFD_CLOEXEC));
  if (!fd.ok() || !platform::write_all(fd.get(), bytes)) return platform::UniqueFd();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 2);
  const std::string_view bytes = fuzz::as_text(rest.data(), rest.size());
  const platform::UniqueFd file = file_of(bytes);
  TARVO_FUZZ_CHECK(file.ok());
  switch (which) {
    case 0:
      if (const auto elf = platform::libraries::read_elf_dynamic(file.get())) {
        // Every text is one of the file's strings: no longer than the file, with no NUL in it.
        std::vector<const std::string*> texts;
        for (const std::string& name : elf->needed) texts.push_back(&name);
        for (const auto* text : {&elf->loader, &elf->rpath, &elf->runpath}) {
          if (*text) texts.push_back(&**text);
        }
        for (const std::string* text : texts) {
          TARVO_FUZZ_CHECK(text->size() < bytes.size() && text->find('\0') == std::string::npos);
        }
        TARVO_FUZZ_CHECK(!(elf->rpath && elf->runpath));
        TARVO_FUZZ_CHECK(elf->readable || texts.empty());
      }
      break;
    case 1:
      if (const auto cache = platform::libraries::read_library_cache("/proc/self/fd/" + std::to_string(file.get()))) {
        for (const auto& [name, path] : *cache) {
          TARVO_FUZZ_CHECK(name.size() < bytes.size() && path.size() < bytes.size());
          TARVO_FUZZ_CHECK(name.find('\0') == std::string::npos && path.find('\0') == std::string::npos);
        }
      }
      break;
  }
  return 0;
}
