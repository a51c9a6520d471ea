// tarvo-pack news / content: sign a game's news or launcher content, taken verbatim from a
// document file.
#include <fmt/format.h>

#include "../commands.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/news.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
namespace {

// Shared body of the news and content commands: Doc is the document type the payload must parse
// as, and server_path maps the game id to where the envelope is written, so both commands check
// and sign the same way.
template <class Doc>
int sign_game_document(std::string_view command, std::string_view usage, std::string (*server_path)(std::string_view),
                       std::span<const std::string> args) {
  // Captures command and usage by reference; both outlive the lambda, which is only called inside
  // this function.
  const auto fail_usage = [&](std::string_view message) { return usage_failed(command, message, usage); };
  auto options = SignOptions::parse(args, {"server", "game", "key", "payload"});
  if (!options) return fail_usage(options.error());
  // The four options are fetched in this order, so with several missing only the first is
  // reported, e.g. "missing --server".
  std::string values[4];
  const std::string_view names[4] = {"server", "game", "key", "payload"};
  for (int i = 0; i < 4; ++i) {
    auto v = options->required(names[i]);
    if (!v) return fail_usage(v.error());
    values[i] = std::move(*v);
  }
  const auto& [server, game, key_file, payload_file] = values;
  // The game id becomes part of a server path, so it is checked before any path is built from it.
  if (auto ok = core::validate_id("game id", game); !ok) return command_failed(command, ok.error().display());
  auto key = read_key_file(key_file);
  if (!key) return command_failed(command, key.error().display());

  // The author's text is signed byte for byte; it must still read as this game's document, or
  // every launcher would refuse it.
  auto text = read_text_file(payload_file);
  if (!text) return command_failed(command, text.error().display());
  // Parsed only to check it; the bytes signed below are the original text, not a re-serialisation
  // of the parsed document.
  auto doc = core::json::parse<Doc>(*text);
  if (!doc) return command_failed(command, fmt::format("{}: {}", payload_file, doc.error().text()));
  // A payload whose game_id is "other" given with --game demo fails with "FILE is for other" and
  // nothing is written.
  if (doc->game_id != game) return command_failed(command, fmt::format("{} is for {}", payload_file, doc->game_id));

  // Goes through the function pointer each command passes in, so news and content land at their
  // own layout paths.
  const std::string path = server_path(game);
  if (auto ok = write_signed_document(server, path, *key, *text); !ok) {
    return command_failed(command, ok.error().display());
  }
  // Prints the server path on standard output with exit status 0; command_failed gives 1 and
  // usage_failed gives 2.
  fmt::print("{}\n", path);
  return 0;
}

constexpr std::string_view kNewsUsage = "news --server ROOT --game G --key KEYFILE --payload FILE";
constexpr std::string_view kContentUsage = "content --server ROOT --game G --key KEYFILE --payload FILE";

int run_news(std::span<const std::string> args) {
  return sign_game_document<core::NewsDoc>("news", kNewsUsage, core::news_doc_path, args);
}

int run_content(std::span<const std::string> args) {
  return sign_game_document<core::LauncherContent>("content", kContentUsage, core::content_doc_path, args);
}

// Namespace-scope objects, constructed at program start; each makes its command known by name with
// its usage line and summary.
const Registration news_reg{
    Command{"news", kNewsUsage, "Signs a game's news, taken verbatim from a document file, and prints its server path.",
            run_news}};
const Registration content_reg{Command{
    "content", kContentUsage,
    "Signs a game's launcher content (branding and links), taken verbatim from a document file, and prints its "
    "server path.",
    run_content}};

}  // namespace
}  // namespace tarvo::pack
