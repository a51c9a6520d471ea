#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarvo/core/base64.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<std::uint8_t, kKeyIdSize> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool hashed = false;  // "ED": over the BLAKE2b-512 hash of the data
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::optional<std::string> decode_text(std::string_view b64) {
  auto bytes = core::base64_decode_strict(b64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The lines of a minisign file; a line may end in "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<PublicKey> read_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 2) return std::nullopt;
  const auto bytes = core::base64_decode_strict(lines[1]);
  if (!bytes || bytes->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd') {
    return std::nullopt;
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, kKeyIdSize, key.id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

std::optional<Signature> read_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  const auto main = core::base64_decode_strict(lines[1]);
  const auto global = core::base64_decode_strict(lines[3]);
  if (!main || main->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  Signature sig;
  if ((*main)[0] != 'E' || ((*main)[1] != 'd' && (*main)[1] != 'D')) return std::nullopt;
  sig.hashed = (*main)[1] == 'D';
  std::copy_n(main->begin() + 2, kKeyIdSize, sig.key_id.begin());
  std::copy_n(main->begin() + 2 + kKeyIdSize, crypto_sign_BYTES, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

bool verified(const std::array<std::uint8_t, crypto_sign_BYTES>& signature, const std::uint8_t* message,
              std::size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

}  // namespace

bool names_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kBlanks = " \t";
  constexpr std::string_view kKey = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const std::size_t start = trusted_comment.find_first_not_of(kBlanks, at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(trusted_comment.find_first_of(kBlanks, start), trusted_comment.size());
    const std::string_view token = trusted_comment.substr(start, end - start);
    if (token.size() == kKey.size() + version.size() && token.starts_with(kKey) && token.ends_with(version)) {
      return true;
    }
    at = end;
  }
  return false;
}

std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 std::string_view data, std::string_view version) {
  const auto failed = [] { return std::unexpected(std::string(kSignatureFailed)); };
  if (sodium_init() < 0) return failed();
  const auto key_file = decode_text(pubkey_b64);
  const auto signature_file = decode_text(signature_b64);
  if (!key_file || !signature_file) return failed();
  const auto key = read_public_key(*key_file);
  const auto sig = read_signature(*signature_file);
  if (!key || !sig || key->id != sig->key_id) return failed();

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  if (sig->hashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    if (!verified(sig->signature, hash.data(), hash.size(), *key)) return failed();
  } else if (!verified(sig->signature, bytes, data.size(), *key)) {
    return failed();
  }
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!verified(sig->global_signature, global.data(), global.size(), *key)) return failed();
  if (!names_version(sig->trusted_comment, version)) return failed();
  return {};
}

}  // namespace tarvo::launcher
