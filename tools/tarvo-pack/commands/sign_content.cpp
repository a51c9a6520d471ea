// tarvo-pack content: signs a game's launcher content, taken verbatim from a document file.
#include <fmt/format.h>

#include "../commands.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
namespace {

constexpr std::string_view kUsage = "content --server ROOT --game G --key KEYFILE --payload FILE";

int run(std::span<const std::string> args) {
  const auto fail_usage = [](std::string_view message) { return usage_failed("content", message, kUsage); };
  auto options = SignOptions::parse(args, {"server", "game", "key", "payload"});
  if (!options) return fail_usage(options.error());
  std::string values[4];
  const std::string_view names[4] = {"server", "game", "key", "payload"};
  for (int i = 0; i < 4; ++i) {
    auto v = options->required(names[i]);
    if (!v) return fail_usage(v.error());
    values[i] = std::move(*v);
  }
  const auto& [server, game, key_file, payload_file] = values;
  if (auto ok = core::validate_id("game id", game); !ok) return command_failed("content", ok.error().display());
  auto key = read_key_file(key_file);
  if (!key) return command_failed("content", key.error().display());

  // The author's text is signed byte for byte; it must still read as this game's document, or
  // every launcher would refuse it.
  auto text = read_text_file(payload_file);
  if (!text) return command_failed("content", text.error().display());
  auto doc = core::json::parse<core::LauncherContent>(*text);
  if (!doc) return command_failed("content", fmt::format("{}: {}", payload_file, doc.error().text()));
  if (doc->game_id != game) return command_failed("content", fmt::format("{} is for {}", payload_file, doc->game_id));

  const std::string path = core::content_doc_path(game);
  if (auto ok = write_signed_document(server, path, *key, *text); !ok) {
    return command_failed("content", ok.error().display());
  }
  fmt::print("{}\n", path);
  return 0;
}

const Registration reg{Command{"content", kUsage, run}};

}  // namespace
}  // namespace tarvo::pack
