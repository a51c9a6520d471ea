#pragma once
// A download-server folder in a temporary directory with a signing key made for this test run,
// and the context through which the document loaders read it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/manifest.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/pack/sign.hpp"
#include "http_server.hpp"
#include "test_support.hpp"

namespace tarvo::test {

inline constexpr std::string_view kTestPlatform = "linux-x86_64";

// How a test reaches the server folder: directly, or over HTTP on the loopback interface.
enum class ServedBy { LocalFolder, Http };
std::string served_by_name(ServedBy by);
// Names the instances of a test suite parameterised over ServedBy.
inline std::string served_by_param_name(const ::testing::TestParamInfo<ServedBy>& info) {
  return served_by_name(info.param);
}

class SignedServer {
 public:
  SignedServer();

  const std::filesystem::path& root() const { return dir_.path(); }
  const pack::SigningKey& key() const { return key_; }

  // A context over this folder (a local folder source) trusting only this server's key.
  core::RemoteContext local_context() const;
  // A context that reaches this folder the given way; Http starts a loopback server over the
  // folder (one per SignedServer) and a mirror source with a single attempt.
  core::RemoteContext context(ServedBy by);
  // The loopback server once context(ServedBy::Http) made it, to script failures; else null.
  HttpServer* http() const { return http_.get(); }
  // The same keys and platform over another source that serves this folder.
  core::RemoteContext context_over(core::DownloadSourcePtr source) const;

  // Writes raw bytes at a server path.
  void put(std::string_view server_path, std::string_view bytes) const;
  void put(std::string_view server_path, const std::vector<std::uint8_t>& bytes) const;
  // Signs `payload` byte for byte and writes the envelope at a server path.
  void put_signed(std::string_view server_path, std::string_view payload) const;

 private:
  TempDir dir_;
  pack::SigningKey key_;
  std::unique_ptr<HttpServer> http_;  // declared after dir_: stops before the folder goes
};

// A small valid manifest (one file of one chunk) for `game`, `platform`, `build_id`.
core::Manifest sample_manifest(std::string_view game, std::string_view platform, std::string_view build_id);
// Its manifest.json.zst bytes.
std::vector<std::uint8_t> manifest_file(const core::Manifest& manifest);

}  // namespace tarvo::test
