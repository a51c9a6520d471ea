/*
 * Verifies a package on disk against a minisign signature. The base64 key and signature files are
 * decoded and split into lines, and their second lines are unpacked into the key id and the key or
 * signature bytes; the two ids must match. The package then reaches a verifier through a
 * MessageBlocks reader that preads it block by block. The blocks go either straight into streamed
 * Ed25519 or into a BLAKE2b-512 hash that is verified in memory. The global signature over the
 * signature and trusted comment, and then the version token in that comment, are checked last.
 */
#include "minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarvo/core/base64.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kReadBlock = 65536;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<std::uint8_t, kKeyIdSize> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Unpacked from a signature file. The second line holds two algorithm bytes, the 8-byte key id and
// the 64-byte signature; the third holds the trusted comment after its prefix; the fourth holds
// the 64-byte global signature.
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
  // No empty line follows a final newline: "a\n" gives one line, and "a\n\nb" gives three with an
  // empty middle one.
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
  // The first line, the untrusted comment, is never read. The second must decode to exactly 42
  // bytes: "Ed", the key id and the 32-byte key.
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
  // The main part is 74 bytes: two algorithm bytes, the key id and the signature.
  if (!main || main->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  Signature sig;
  // "Ed" signs the package itself and "ED" signs its hash; any other pair refuses the file.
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

// Walks the blank-separated tokens and compares each whole token. With version "1.2.3", "ts:1
// version:1.2.3" matches, but "version:1.2.30" does not, being one character too long.
bool names_version(std::string_view trusted_comment, std::string_view version) {
  constexpr std::string_view kBlanks = " \t";
  constexpr std::string_view kKey = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const std::size_t start = trusted_comment.find_first_not_of(kBlanks, at);
    if (start == std::string_view::npos) break;
    // The last token has no blank after it, so npos is clamped to the end.
    const std::size_t end = std::min(trusted_comment.find_first_of(kBlanks, start), trusted_comment.size());
    const std::string_view token = trusted_comment.substr(start, end - start);
    if (token.size() == kKey.size() + version.size() && token.starts_with(kKey) && token.ends_with(version)) {
      return true;
    }
    at = end;
  }
  return false;
}

bool verify_ed25519_blocks(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t, 32> public_key,
                           const MessageBlocks& message) {
  const std::uint8_t* r = signature.data();
  const std::uint8_t* s = signature.data() + 32;
  // S is below the group order exactly when reducing it changes nothing: a signature with S + L
  // in its place is refused, as libsodium refuses it.
  std::array<std::uint8_t, 64> wide{};
  std::copy_n(s, 32, wide.begin());
  std::array<std::uint8_t, 32> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  if (sodium_memcmp(reduced.data(), s, 32) != 0) return false;
  // Invalid or small-order encodings of R or the key are refused before any hashing.
  if (crypto_core_ed25519_is_valid_point(r) != 1 || crypto_core_ed25519_is_valid_point(public_key.data()) != 1) {
    return false;
  }
  // k = SHA-512(R || A || M) reduced modulo the group order, with M hashed as the reader hands it
  // over.
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r, 32);
  crypto_hash_sha512_update(&state, public_key.data(), 32);
  // A false from the reader refuses the signature.
  if (!message([&](std::span<const std::uint8_t> block) {
        crypto_hash_sha512_update(&state, block.data(), block.size());
      })) {
    return false;
  }
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  crypto_hash_sha512_final(&state, digest.data());
  std::array<std::uint8_t, 32> k{};
  crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
  std::array<std::uint8_t, 32> ka{};
  std::array<std::uint8_t, 32> sb{};
  std::array<std::uint8_t, 32> expected{};
  // Both scalars are already reduced, hence the noclamp forms; a nonzero return from any step
  // refuses the signature.
  if (crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), public_key.data()) != 0 ||
      crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0 ||
      crypto_core_ed25519_add(expected.data(), r, ka.data()) != 0) {
    return false;
  }
  return sodium_memcmp(expected.data(), sb.data(), 32) == 0;
}

std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 int package_fd, std::string_view version) {
  const auto failed = [] { return std::unexpected(std::string(kSignatureFailed)); };
  // sodium_init returns 1 when it has already run, so it is called on every verification.
  if (sodium_init() < 0) return failed();
  const auto key_file = decode_text(pubkey_b64);
  const auto signature_file = decode_text(signature_b64);
  if (!key_file || !signature_file) return failed();
  const auto key = read_public_key(*key_file);
  const auto sig = read_signature(*signature_file);
  // The signature must name the key's id; otherwise the key is never tried.
  if (!key || !sig || key->id != sig->key_id) return failed();

  // The package from its start, one block at a time.
  std::optional<platform::OsError> read_error;
  // Every call rereads from offset 0 with pread, so the descriptor's own position is neither used
  // nor moved, and only one 64 KiB buffer is held.
  const MessageBlocks package = [&](const std::function<void(std::span<const std::uint8_t>)>& take) {
    std::vector<std::uint8_t> block(kReadBlock);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(package_fd, block.data(), block.size(), at);
      // An interrupted read is retried at the same offset.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read_error = platform::OsError::last();
        return false;
      }
      if (n == 0) return true;
      take(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
      at += n;
    }
  };
  bool good = false;
  if (sig->hashed) {
    crypto_generichash_state state;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    const bool read = package([&](std::span<const std::uint8_t> block) {
      crypto_generichash_update(&state, block.data(), block.size());
    });
    // The hash is finalized even after a read failure; read then keeps it from counting.
    crypto_generichash_final(&state, hash.data(), hash.size());
    good = read && verified(sig->signature, hash.data(), hash.size(), *key);
  } else {
    good = verify_ed25519_blocks(sig->signature, key->key, package);
  }
  // A read error wins over a failed signature, so the caller sees the system's text instead of
  // kSignatureFailed.
  if (read_error) return std::unexpected(read_error->text());
  if (!good) return failed();
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  // The globally signed message is the 64 signature bytes followed directly by the comment text,
  // with no separator.
  if (!verified(sig->global_signature, global.data(), global.size(), *key)) return failed();
  // This is checked only after the comment is known to be signed.
  if (!names_version(sig->trusted_comment, version)) return failed();
  return {};
}

}  // namespace tarvo::launcher
