// tarvo-pack chunks: prints how the engine cuts one file, one line per chunk:
// "offset,length,blake3hex". Lets a build be compared with another packer's cuts.
#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "../commands.hpp"
#include "tarvo/core/chunker.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/pack/build.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
namespace {

// Prints the error with the "tarvo-pack chunks:" prefix and returns exit status 1.
int fail(const std::string& message) {
  std::fprintf(stderr, "tarvo-pack chunks: %s\n", message.c_str());
  return 1;
}

constexpr std::string_view kUsage = "chunks [--chunking MIN:AVG:MAX] FILE";

int run_chunks(std::span<const std::string> args) {
  const auto fail_usage = [](std::string_view message) { return usage_failed("chunks", message, kUsage); };
  // The default chunking is used unless --chunking gives MIN:AVG:MAX.
  core::Chunking chunking = default_chunking();
  std::string file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--chunking") {
      if (i + 1 >= args.size()) return fail_usage("--chunking needs a value");
      auto parsed = parse_chunking_text(args[++i]);
      if (!parsed) return fail_usage(parsed.error().display());
      chunking = *parsed;
    } else if (a.starts_with("--")) {
      return fail_usage(fmt::format("unknown option '{}'", a));
    } else if (!file.empty()) {
      return fail_usage(fmt::format("unexpected argument '{}'", a));
    } else {
      file = a;
    }
  }
  if (file.empty()) return fail_usage("missing FILE");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(core::CoreError::io(core::io_op::open, file, platform::OsError::last()).display());
  // The chunker reads the file through its descriptor and cuts it with FastCDC using the chosen
  // limits.
  core::StreamChunker chunker(core::FastCdc(chunking), core::read_from_fd(fd));
  int status = 0;
  for (;;) {
    // An error means the read failed, and an empty value means the end of the file. A file of zero
    // bytes prints no lines.
    auto next = chunker.next();
    if (!next) {
      status = fail(core::CoreError::io(core::io_op::read, file, next.error()).display());
      break;
    }
    if (!next->has_value()) break;
    const core::StreamChunk& chunk = **next;
    // Each line gives the chunk's offset, its length in bytes and the BLAKE3 digest of its bytes
    // in hex.
    std::printf("%llu,%zu,%s\n", static_cast<unsigned long long>(chunk.offset), chunk.bytes.size(),
                core::hex_display(core::blake3(chunk.bytes)).c_str());
  }
  ::close(fd);
  // A failed flush is reported only when no read error came before it, so only the first error
  // message is printed.
  if (std::fflush(stdout) != 0 && status == 0) status = fail("could not write the output");
  return status;
}

const Registration reg{Command{"chunks", kUsage,
                               "Prints how the engine cuts FILE: offset, length and BLAKE3 of every chunk, one line "
                               "each.",
                               &run_chunks}};

}  // namespace
}  // namespace tarvo::pack
