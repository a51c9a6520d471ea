// tarvo-pack build: publishes one build of a game on a download-server folder and prints
// the manifest's reference as one JSON line {"path":...,"size":...,"hash":...}.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/pack/build.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
// What a channel document needs to name the manifest.
struct PrintedRef {
  // The manifest's server path, its size in bytes and its digest, copied from what build_server
  // returns.
  std::string path;
  std::uint64_t size = 0;
  core::Digest hash;
};
}  // namespace tarvo::pack

namespace tarvo::core::json {
// The JSON record type is named "FileRef". Its fields are printed in this order as "path", "size"
// and "hash".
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

constexpr std::string_view kUsage =
    "build --server ROOT --game G --platform P --build-id B --version V [--exe REL] [--arg A]... "
    "[--chunking MIN:AVG:MAX] SOURCE_DIR";
constexpr std::string_view kSummary =
    "Publishes the files and folders of SOURCE_DIR as a new build on the download-server folder ROOT and prints "
    "the manifest's reference.";

// Options may come in any order, and any argument not starting with "--" is SOURCE_DIR. The build
// runs only after every required value is present.
int run_build(std::span<const std::string> args) {
  const auto fail_usage = [](std::string_view message) { return usage_failed("build", message, kUsage); };
  BuildSpec spec;
  std::string server;
  // These two arrays run in parallel. The index of the matched name picks which string receives
  // the option's value.
  std::string* const valued[] = {&server, &spec.game, &spec.platform, &spec.build_id, &spec.version, &spec.exe};
  const std::string_view names[] = {"--server", "--game", "--platform", "--build-id", "--version", "--exe"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only one SOURCE_DIR is allowed, and a second one is refused.
    if (!a.starts_with("--")) {
      if (spec.source) return fail_usage(fmt::format("unexpected argument '{}'", a));
      spec.source = a;
      continue;
    }
    // --arg and --chunking are not in `names` but are still accepted. They are handled below.
    const auto known = std::find(std::begin(names), std::end(names), a);
    if (known == std::end(names) && a != "--arg" && a != "--chunking") {
      return fail_usage(fmt::format("unknown option '{}'", a));
    }
    // Every option takes a value, including --arg, which may be given more than once.
    if (i + 1 >= args.size()) return fail_usage(fmt::format("{} needs a value", a));
    const std::string& value = args[++i];
    if (a == "--arg") {
      spec.args.push_back(value);
    } else if (a == "--chunking") {
      auto parsed = parse_chunking_text(value);
      if (!parsed) return fail_usage(parsed.error().display());
      spec.chunking = *parsed;
    } else {
      *valued[known - std::begin(names)] = value;
    }
  }
  // The first five options are required: --server, --game, --platform, --build-id and --version.
  // --exe, at index 5, may be left out.
  for (std::size_t k = 0; k < 5; ++k) {
    if (valued[k]->empty()) return fail_usage(fmt::format("missing {}", names[k]));
  }
  if (!spec.source) return fail_usage("missing SOURCE_DIR");
  auto built = build_server(server, spec);
  if (!built) return command_failed("build", built.error().display());
  // Warnings from the build go to standard error and do not change the exit status.
  for (const std::string& warning : built->warnings) fmt::print(stderr, "tarvo-pack build: warning: {}\n", warning);
  const std::string line = core::json::to_compact(PrintedRef{built->path, built->size, built->hash});
  std::printf("%s\n", line.c_str());
  // If standard output cannot be flushed, the reference line may be lost, so the exit status is 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Registers "build" with its usage, summary and handler while static objects are initialised.
const Registration reg{Command{"build", kUsage, kSummary, &run_build}};

}  // namespace
}  // namespace tarvo::pack
