// tarvo-pack channel: signs the channel document that offers a build already on the server.
#include <fmt/format.h>

#include <charconv>

#include "../commands.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
namespace {

constexpr std::string_view kUsage =
    "channel --server ROOT --game G --platform P --channel C --build-id B --seq N --key KEYFILE "
    "[--required] [--title T] [--maintenance MSG] [--notice LEVEL:MSG] [--force]";

// The sequence number of the channel document already in the output folder; none when there is
// no document. A launcher keeps the document with the highest number it has seen, so a new one
// that does not go above it would never be taken by a launcher that saw the old one.
Result<std::optional<std::uint64_t>> previous_seq(const std::filesystem::path& server, const std::string& path) {
  const std::filesystem::path file = core::join_relative_path(server, path);
  std::error_code ec;
  // A file that is missing, or whose existence cannot be checked, counts as no earlier document.
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  auto bytes = core::read_whole_file(file, core::kRecordFileLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The file is an envelope, and the sequence number is read from the channel document in its
  // payload. The signature is not checked here.
  auto envelope = core::json::parse<core::Envelope>(text);
  if (!envelope) return std::unexpected(core::CoreError::invalid_data(path + ": " + envelope.error().text()));
  auto doc = core::json::parse<core::ChannelDoc>(envelope->payload);
  if (!doc) return std::unexpected(core::CoreError::invalid_data(path + ": " + doc.error().text()));
  return doc->seq;
}

int run(std::span<const std::string> args) {
  const auto fail_usage = [](std::string_view message) { return usage_failed("channel", message, kUsage); };
  // The first list holds options that take a value, and the second holds flags that take none.
  auto options = SignOptions::parse(
      args, {"server", "game", "platform", "channel", "build-id", "seq", "key", "title", "maintenance", "notice"},
      {"required", "force"});
  if (!options) return fail_usage(options.error());
  // The seven values are required in this order. The structured binding below names them in the
  // same order.
  std::string values[7];
  const std::string_view names[7] = {"server", "game", "platform", "channel", "build-id", "seq", "key"};
  for (int i = 0; i < 7; ++i) {
    auto v = options->required(names[i]);
    if (!v) return fail_usage(v.error());
    values[i] = std::move(*v);
  }
  const auto& [server, game, platform, channel, build_id, seq_text, key_file] = values;

  core::ChannelDoc doc;
  doc.schema = core::kChannelSchema;
  doc.game_id = game;
  doc.channel = channel;
  // The whole text must be a number. "12x" fails on the end check, and a value too large for seq
  // fails on the error code.
  const auto [end, ec] = std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), doc.seq);
  if (ec != std::errc{} || end != seq_text.data() + seq_text.size()) {
    return fail_usage(fmt::format("--seq '{}' is not a whole number", seq_text));
  }
  // The ids are checked before the key file or the server is read.
  for (const auto& [kind, id] : {std::pair{"game id", game}, std::pair{"channel", channel},
                                 std::pair{"platform", platform}}) {
    if (auto ok = core::validate_id(kind, id); !ok) return command_failed("channel", ok.error().display());
  }
  if (auto ok = core::validate_build_id(build_id); !ok) return command_failed("channel", ok.error().display());

  auto key = read_key_file(key_file);
  if (!key) return command_failed("channel", key.error().display());
  // The build entry is made from what is already on the server for this game, platform and build
  // id.
  auto build = channel_build_from_server(server, game, platform, build_id);
  if (!build) return command_failed("channel", build.error().display());
  doc.build = std::move(*build);
  if (auto title = options->value("title")) doc.build.title = *title;
  doc.updated_at = core::now_rfc3339();
  doc.required = options->flag("required");
  if (auto message = options->value("maintenance")) doc.maintenance = core::Maintenance{*message, std::nullopt};
  if (auto notice = options->value("notice")) {
    const auto colon = notice->find(':');
    // The notice splits at its first colon. "warn:Server: down" gives the level "warn" and the
    // message "Server: down".
    if (colon == std::string::npos) return fail_usage("--notice needs LEVEL:MESSAGE");
    doc.notice = core::Notice{notice->substr(0, colon), notice->substr(colon + 1), std::nullopt};
  }

  // Unless --force is given, the new seq must be above the earlier document's, and an earlier
  // document that cannot be read stops the run. For example, with 7 already there, --seq 7 is
  // refused and the message suggests 8.
  if (!options->flag("force")) {
    const std::string path = core::channel_doc_path(game, platform, channel);
    auto previous = previous_seq(server, path);
    if (!previous) {
      return command_failed("channel", fmt::format("cannot read the channel document already at {} ({}); pass "
                                                   "--force to replace it",
                                                   path, previous.error().display()));
    }
    if (*previous && doc.seq <= **previous) {
      return command_failed(
          "channel",
          fmt::format("--seq {} is not above {}, the sequence number of the channel document already at {}: a "
                      "launcher that saw that one keeps its build. Use --seq {}, or --force to sign it anyway",
                      doc.seq, **previous, path, **previous + 1));
    }
  }
  // The document is signed with the key and written, and its server path is printed.
  auto written = write_channel_doc(server, platform, *key, doc);
  if (!written) return command_failed("channel", written.error().display());
  fmt::print("{}\n", *written);
  return 0;
}

constexpr std::string_view kSummary =
    "Signs the channel document that offers a build already on the server, and prints its server path.";

const Registration reg{Command{"channel", kUsage, kSummary, run}};

}  // namespace
}  // namespace tarvo::pack
