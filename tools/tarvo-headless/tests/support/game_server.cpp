/*
 * Builds and publishes the one game "mirandel" in a folder served by SignedServer: build packs
 * files into a build, and publish signs a channel document pointing at a build made earlier. The
 * configuration and argument helpers name the same folder and key, so the tool trusts what was
 * published. answers_of picks the answer lines out of a run's output.
 */
#include "game_server.hpp"

#include <stdexcept>

#include "tarvo/core/json.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::test {

pack::ManifestRef GameServer::build(const std::string& build_id, const Files& files) {
  return build_with(root(), build_spec(build_id, files));
}

void GameServer::publish(const std::string& channel, const std::string& build_id) {
  const std::string platform(platform::platform_word());
  auto build = pack::channel_build_from_server(root(), "mirandel", platform, build_id);
  // When the build can't be read back from the server folder, publish throws with the error's
  // display text.
  if (!build) throw std::runtime_error(build.error().display());
  core::ChannelDoc doc;
  doc.schema = core::kChannelSchema;
  doc.game_id = "mirandel";
  doc.channel = channel;
  // seq_ counts publishes on this server, so the first document gets 1 and each later one a higher
  // number.
  doc.seq = ++seq_;
  doc.updated_at = "2026-01-01T00:00:00Z";
  doc.build = std::move(*build);
  if (auto written = pack::write_channel_doc(root(), platform, signed_.key(), doc); !written) {
    throw std::runtime_error(written.error().display());
  }
}

std::string GameServer::key_arg() const { return signed_.key().kid() + "=" + signed_.key().public_base64(); }

std::string GameServer::launcher_config(std::string_view games_json, const std::string& location) const {
  // to_compact writes the location and key parts as quoted, escaped JSON strings; an empty
  // location stands for the server's own folder.
  return R"({"cdn":[)" + core::json::to_compact(location.empty() ? root().string() : location) + R"(],"trustedKeys":[{"kid":)" +
         core::json::to_compact(signed_.key().kid()) + R"(,"public":)" +
         core::json::to_compact(signed_.key().public_base64()) + R"(}],"games":)" + std::string(games_json) + "}";
}

std::vector<std::string> GameServer::job_args(const std::string& command, const std::string& location,
                                              const std::string& channel, const std::filesystem::path& dir) const {
  return {command, "--source", location, "--key", key_arg(), "--game", "mirandel", "--channel", channel,
          "--dir", dir.string()};
}

std::vector<std::string> answers_of(const std::string& out) {
  std::vector<std::string> answers;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    if (line.starts_with(R"({"op":)")) answers.push_back(std::move(line));
    // A last line without a newline is still checked, and then the loop ends.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answers;
}

}  // namespace tarvo::test
