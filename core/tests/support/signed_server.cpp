/*
 * Sets up a signed download folder and the contexts that read it, either straight from the folder
 * or through a loopback HttpServer made on first use, each trusting only the key generated at
 * construction. put and put_signed write into the folder, so both ways see the same files.
 */
#include "signed_server.hpp"

#include <stdexcept>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/json.hpp"

namespace tarvo::test {

SignedServer::SignedServer() : key_(pack::SigningKey::generate("test-key")) {}

std::string served_by_name(ServedBy by) {
  switch (by) {
    case ServedBy::LocalFolder: return "LocalFolder";
    case ServedBy::Http: return "Http";
  }
  // Reached only by a value outside the enum.
  return "Unknown";
}

core::RemoteContext SignedServer::context(ServedBy by) {
  switch (by) {
    case ServedBy::LocalFolder: return local_context();
    case ServedBy::Http: break;
  }
  // Made once and kept, so later Http contexts and http() share one server and its scripts.
  if (!http_) http_ = std::make_unique<HttpServer>(root());
  auto source = core::build_http_client({http_->url()}, nullptr, 1);
  if (!source) throw std::runtime_error(source.error().display());
  return context_over(std::move(*source));
}

core::RemoteContext SignedServer::local_context() const {
  return context_over(std::make_shared<core::LocalFolderSource>(root()));
}

core::RemoteContext SignedServer::context_over(core::DownloadSourcePtr source) const {
  // Only this server's key is trusted; a parse failure throws with its message.
  const core::TrustedKey trusted[] = {key_.trusted_key()};
  auto keys = core::parse_trusted_keys(trusted);
  if (!keys) throw std::runtime_error(keys.error().display());
  return core::RemoteContext{std::string(kTestPlatform), std::move(source), std::move(*keys)};
}

void SignedServer::put(std::string_view server_path, std::string_view bytes) const {
  write_file(root() / server_path, bytes);
}

void SignedServer::put(std::string_view server_path, const std::vector<std::uint8_t>& bytes) const {
  put(server_path, text_of(bytes));
}

void SignedServer::put_signed(std::string_view server_path, std::string_view payload) const {
  put(server_path, pack::sign_document(key_, payload));
}

core::Manifest sample_manifest(std::string_view game, std::string_view platform, std::string_view build_id) {
  core::Manifest m;
  m.schema = core::kManifestSchema;
  m.game_id = std::string(game);
  m.build_id = std::string(build_id);
  m.version = "1.0.0";
  m.platform = std::string(platform);
  m.created_at = "2026-01-01T00:00:00Z";
  m.launch = {"bin/game", {}};
  m.chunking = {"fastcdc2020", 16384, 65536, 262144};
  // The one chunk is the hash of the 4 bytes "game", matching total_size 4.
  m.chunks = {{core::blake3(std::string_view("game")), 4, 13}};
  m.files = {{"bin/game", 4, core::blake3(std::string_view("game")), {0}, true}};
  m.total_size = 4;
  return m;
}

std::vector<std::uint8_t> manifest_file(const core::Manifest& manifest) {
  // Compact JSON in one zstd frame at the default level 3.
  return zstd_compress(core::json::to_compact(manifest));
}

}  // namespace tarvo::test
