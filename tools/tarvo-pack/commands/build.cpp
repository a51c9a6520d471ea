// tarvo-pack build: publishes one build of a game on a download-server folder and prints
// the manifest's reference as one JSON line {"path":...,"size":...,"hash":...}.
#include <cstdio>
#include <string>

#include "../commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/pack/build.hpp"

namespace tarvo::pack {
// What a channel document needs to name the manifest.
struct PrintedRef {
  std::string path;
  std::uint64_t size = 0;
  core::Digest hash;
};
}  // namespace tarvo::pack

namespace tarvo::core::json {
template <>
struct Record<pack::PrintedRef> {
  static constexpr std::string_view name = "FileRef";
  static constexpr auto fields = std::make_tuple(field("path", &pack::PrintedRef::path),
                                                 field("size", &pack::PrintedRef::size),
                                                 field("hash", &pack::PrintedRef::hash));
};
}  // namespace tarvo::core::json

namespace tarvo::pack {
namespace {

constexpr const char* kUsage =
    "usage: tarvo-pack build --server ROOT --game G --platform P --build-id B --version V\n"
    "                        [--exe REL] [--arg A]... [--chunking MIN:AVG:MAX] SOURCE_DIR\n";

int run_build(std::span<const std::string> args) {
  BuildSpec spec;
  std::string server;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--server" && has_value) server = args[++i];
    else if (a == "--game" && has_value) spec.game = args[++i];
    else if (a == "--platform" && has_value) spec.platform = args[++i];
    else if (a == "--build-id" && has_value) spec.build_id = args[++i];
    else if (a == "--version" && has_value) spec.version = args[++i];
    else if (a == "--exe" && has_value) spec.exe = args[++i];
    else if (a == "--arg" && has_value) spec.args.push_back(args[++i]);
    else if (a == "--chunking" && has_value) {
      auto parsed = parse_chunking_text(args[++i]);
      if (!parsed) {
        std::fprintf(stderr, "tarvo-pack build: %s\n", parsed.error().display().c_str());
        return 2;
      }
      spec.chunking = *parsed;
    } else if (!spec.source && !a.starts_with("--")) {
      spec.source = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (server.empty() || spec.game.empty() || spec.platform.empty() || spec.build_id.empty() || !spec.source) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto built = build_server(server, spec);
  if (!built) {
    std::fprintf(stderr, "tarvo-pack build: %s\n", built.error().display().c_str());
    return 1;
  }
  const std::string line = core::json::to_compact(PrintedRef{built->path, built->size, built->hash});
  std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const Registration reg{Command{
    "build",
    "build --server ROOT --game G --platform P --build-id B --version V [--exe REL] [--arg A]... "
    "[--chunking MIN:AVG:MAX] SOURCE_DIR   publish a build",
    &run_build}};

}  // namespace
}  // namespace tarvo::pack
