#pragma once
// Signing documents for a download server: Ed25519 keys, their key file, envelopes, and the
// channel, history, news and content documents written at their server paths.
//
// Key file (written by `tarvo-pack keygen`, mode 0600): one JSON object
//   {"kid":"<key id>","seed":"<base64 of the 32-byte Ed25519 seed>"}
// The seed is the whole secret. Keys made here are for tests, the demo and benchmarks; no
// default configuration trusts any of them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tarvo/core/channel.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/news.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::pack {

using core::Result;

class SigningKey {
 public:
  using Seed = std::array<std::uint8_t, 32>;

  // A fresh random key.
  static SigningKey generate(std::string kid);
  // The key a seed determines (the same seed always gives the same key).
  static SigningKey from_seed(std::string kid, const Seed& seed);

  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;
  ~SigningKey();

  const std::string& kid() const { return kid_; }
  const Seed& seed() const { return seed_; }
  // The public key as padded base64, and as the launcher's configuration names it.
  std::string public_base64() const;
  core::TrustedKey trusted_key() const;

  // The 64-byte Ed25519 signature of `message`.
  std::array<std::uint8_t, 64> sign(std::string_view message) const;

 private:
  SigningKey(std::string kid, const Seed& seed);
  std::string kid_;
  Seed seed_{};
  std::array<std::uint8_t, 64> secret_{};
  std::array<std::uint8_t, 32> public_{};
};

// The envelope text {"kid":…,"sig":…,"payload":…} for `payload`, which is signed byte for byte
// as given and carried as a JSON string.
std::string sign_document(const SigningKey& key, std::string_view payload);

// Writes the key file; refuses to replace an existing file or follow a link there.
Result<void> write_key_file(const std::filesystem::path& file, const SigningKey& key);
Result<SigningKey> read_key_file(const std::filesystem::path& file);

// The whole text of a file (a document an author wrote, say).
Result<std::string> read_text_file(const std::filesystem::path& file);

// Signs `payload` and writes the envelope at `server_path` under `root`, making folders.
Result<void> write_signed_document(const std::filesystem::path& root, std::string_view server_path,
                                   const SigningKey& key, std::string_view payload);

// The documents in their compact JSON form, signed and written at the layout's paths.
// Each returns the server path it wrote.
Result<std::string> write_channel_doc(const std::filesystem::path& root, std::string_view platform,
                                      const SigningKey& key, const core::ChannelDoc& doc);
Result<std::string> write_history_doc(const std::filesystem::path& root, std::string_view platform,
                                      const SigningKey& key, const core::HistoryDoc& doc);
Result<std::string> write_news_doc(const std::filesystem::path& root, const SigningKey& key,
                                   const core::NewsDoc& doc);
Result<std::string> write_content_doc(const std::filesystem::path& root, const SigningKey& key,
                                      const core::LauncherContent& content);

// The channel build for a manifest already on the server at its layout path: the manifest's
// FileRef (path, size, BLAKE3 of the stored bytes), version, sizes and creation time.
Result<core::ChannelBuild> channel_build_from_server(const std::filesystem::path& root, std::string_view game,
                                                     std::string_view platform, std::string_view build_id);

}  // namespace tarvo::pack
