// assets: lists the embedded front-end, one line per key: "KEY COMPRESSED SIZE" (bytes).
// asset KEY: writes the file's decompressed bytes to standard output.
#include <cstdio>

#include "commands.hpp"
#include "tarvo/launcher/assets.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kListUsage = "assets";
constexpr std::string_view kGetUsage = "asset KEY";

// Any argument is rejected. Otherwise each entry prints as key, compressed byte count and full
// size, in iteration order.
int list(std::span<const std::string> args) {
  if (!args.empty()) return usage_error(kListUsage, "unexpected argument '" + args[0] + "'");
  for (const auto& entry : launcher::assets::iterate()) {
    // %.*s is used because the key is a string_view that need not end in a null byte.
    std::printf("%.*s %zu %zu\n", static_cast<int>(entry.key.size()), entry.key.data(), entry.compressed.size(),
                entry.size);
  }
  return 0;
}

int get(std::span<const std::string> args) {
  if (args.size() != 1) {
    // When there are two or more arguments, the second one is reported as unexpected.
    return usage_error(kGetUsage, args.empty() ? "missing KEY" : "unexpected argument '" + args[1] + "'");
  }
  const auto body = launcher::assets::get(args[0]);
  if (!body) {
    // An unknown key is an action failure and returns 1, not an argument error.
    std::fprintf(stderr, "no asset %s\n", args[0].c_str());
    return 1;
  }
  // The explicit flush surfaces a write failure before the status is returned.
  if (std::fwrite(body->data(), 1, body->size(), stdout) != body->size() || std::fflush(stdout) != 0) return 1;
  return 0;
}

// These objects register both commands during static initialisation.
const Registration list_reg{Command{"assets", kListUsage,
                                    "Lists the embedded front-end files with their compressed and full sizes.", list}};
const Registration get_reg{Command{"asset", kGetUsage, "Writes one embedded front-end file to standard output.", get}};

}  // namespace

}  // namespace tarvo::headless
