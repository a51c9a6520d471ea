/*
 * Makes Ed25519 signing keys with libsodium, stores and reloads them, and writes signed JSON
 * documents into a download-server folder. A key comes either from random bytes or from a 32-byte
 * seed. Its key file holds the kid and the base64 seed as compact JSON, is created only if absent,
 * and is readable by its owner only. Buffers that held seed bytes are wiped with sodium_memzero
 * once used. sign_document wraps a payload with the kid and a detached signature; the write_*_doc
 * functions serialise a document, sign it and place it at the path the layout gives for it.
 * channel_build_from_server reads a build's manifest back from the folder to fill a channel entry.
 */
#include "tarvo/pack/sign.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "tarvo/core/base64.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/fd_io.hpp"

namespace tarvo::pack {

namespace {

// Fields of the key file, read and written as JSON. `seed` is the base64 text of the 32 raw seed
// bytes.
struct KeyFile {
  std::string kid;
  std::string seed;
};

// libsodium starts only when the system has a random source; without one no key can be made
// and nothing sensible is left to do.
void ensure_sodium() {
  // sodium_init returns 1 when libsodium is already started, so calling it before each use is
  // harmless; only a negative result is fatal.
  if (sodium_init() < 0) {
    fmt::print(stderr, "libsodium cannot start: no random source\n");
    std::abort();
  }
}

// Writes `text` to a file that must not exist yet, readable by its owner only.
Result<void> write_new_private_file(const std::filesystem::path& file, std::string_view text) {
  // O_EXCL makes the open fail when the file exists, so an existing key file is never overwritten.
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. Mode 0600 is narrowed further
  // only by the umask.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(core::CoreError::io(core::io_op::create, file, platform::OsError::last()));
  Result<void> written;
  if (auto done = platform::write_all(fd, text); !done) {
    written = std::unexpected(core::CoreError::io(core::io_op::write, file, std::move(done.error())));
  }
  // A close failure is reported only when the write succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && written) {
    written = std::unexpected(core::CoreError::io(core::io_op::write, file, platform::OsError::last()));
  }
  return written;
}

}  // namespace

}  // namespace tarvo::pack

namespace tarvo::core::json {
// Maps KeyFile's members to their JSON names so that core::json can parse and print the key file.
template <>
struct Record<pack::KeyFile> {
  static constexpr std::string_view name = "KeyFile";
  static constexpr auto fields = std::make_tuple(field("kid", &pack::KeyFile::kid), field("seed", &pack::KeyFile::seed));
};
}  // namespace tarvo::core::json

namespace tarvo::pack {

// Derives the public and secret keys from the seed. A copy of the seed is kept so that
// write_key_file can store it. ensure_sodium must run first.
SigningKey::SigningKey(std::string kid, const Seed& seed) : kid_(std::move(kid)), seed_(seed) {
  ensure_sodium();
  crypto_sign_seed_keypair(public_.data(), secret_.data(), seed_.data());
}

// Wipes the seed and secret copies when the key goes away; the public key is left as it is.
SigningKey::~SigningKey() {
  sodium_memzero(seed_.data(), seed_.size());
  sodium_memzero(secret_.data(), secret_.size());
}

// The random seed comes from libsodium. It is wiped here after the key has taken its own copy.
SigningKey SigningKey::generate(std::string kid) {
  ensure_sodium();
  Seed seed;
  randombytes_buf(seed.data(), seed.size());
  SigningKey key(std::move(kid), seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

SigningKey SigningKey::from_seed(std::string kid, const Seed& seed) { return SigningKey(std::move(kid), seed); }

std::string SigningKey::public_base64() const { return core::base64_encode(public_); }

core::TrustedKey SigningKey::trusted_key() const { return core::TrustedKey{kid_, public_base64()}; }

// Returns a 64-byte detached signature over exactly the bytes of `message`; the signed-message
// length output is not wanted.
std::array<std::uint8_t, 64> SigningKey::sign(std::string_view message) const {
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return sig;
}

// The envelope carries the payload string unchanged next to its signature, so the signature covers
// exactly the bytes given, spacing and escapes included.
std::string sign_document(const SigningKey& key, std::string_view payload) {
  const auto sig = key.sign(payload);
  return core::json::to_compact(core::Envelope{key.kid(), core::base64_encode(sig), std::string(payload)});
}

Result<void> write_key_file(const std::filesystem::path& file, const SigningKey& key) {
  // This text holds the seed in base64. It is wiped after the write whether or not the write
  // succeeded.
  std::string text = core::json::to_compact(KeyFile{key.kid(), core::base64_encode(key.seed())});
  text += '\n';
  auto written = write_new_private_file(file, text);
  sodium_memzero(text.data(), text.size());
  return written;
}

Result<SigningKey> read_key_file(const std::filesystem::path& file) {
  // The file is capped at kRecordFileLimit bytes, and its raw bytes are wiped as soon as they are
  // parsed.
  auto bytes = core::read_whole_file(file, core::kRecordFileLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto parsed = core::json::parse<KeyFile>(text);
  sodium_memzero(bytes->data(), bytes->size());
  const auto bad = [&](std::string why) {
    return std::unexpected(core::CoreError::invalid_data("key file " + core::path_display(file) + ": " + why));
  };
  if (!parsed) return bad(parsed.error().text());
  auto seed = core::base64_decode_strict(parsed->seed);
  sodium_memzero(parsed->seed.data(), parsed->seed.size());
  // Strict base64 decoding plus an exact length of 32 means a truncated or padded seed is refused
  // rather than padded or cut.
  if (!seed || seed->size() != 32) return bad("seed is not 32 bytes of base64");
  SigningKey::Seed raw;
  std::copy(seed->begin(), seed->end(), raw.begin());
  sodium_memzero(seed->data(), seed->size());
  // `raw` is wiped after construction because the key holds its own copy.
  SigningKey key = SigningKey::from_seed(std::move(parsed->kid), raw);
  sodium_memzero(raw.data(), raw.size());
  return key;
}

// Reads a whole file as text, up to the manifest decoding limit.
Result<std::string> read_text_file(const std::filesystem::path& file) {
  auto bytes = core::read_whole_file(file, core::kManifestDecodeLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

Result<void> write_signed_document(const std::filesystem::path& root, std::string_view server_path,
                                   const SigningKey& key, std::string_view payload) {
  // The server path is checked before it is joined to the root, so a rejected path writes nothing.
  // An existing document at that path is replaced.
  if (auto ok = core::check_remote_path(server_path); !ok) return ok;
  const std::filesystem::path file = core::join_relative_path(root, server_path);
  return core::write_file_replace(file, sign_document(key, payload));
}

namespace {
// Serialises `doc` compactly, signs it and writes it. On success it returns the server-relative
// path, so callers can report where the document went.
template <class Doc>
Result<std::string> write_doc(const std::filesystem::path& root, std::string path, const SigningKey& key,
                              const Doc& doc) {
  if (auto ok = write_signed_document(root, path, key, core::json::to_compact(doc)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return path;
}
}  // namespace

Result<std::string> write_channel_doc(const std::filesystem::path& root, std::string_view platform,
                                      const SigningKey& key, const core::ChannelDoc& doc) {
  // The path comes from the document's own game id and channel plus the platform passed in.
  return write_doc(root, core::channel_doc_path(doc.game_id, platform, doc.channel), key, doc);
}

Result<std::string> write_history_doc(const std::filesystem::path& root, std::string_view platform,
                                      const SigningKey& key, const core::HistoryDoc& doc) {
  return write_doc(root, core::history_doc_path(doc.game_id, platform, doc.channel), key, doc);
}

Result<std::string> write_news_doc(const std::filesystem::path& root, const SigningKey& key,
                                   const core::NewsDoc& doc) {
  return write_doc(root, core::news_doc_path(doc.game_id), key, doc);
}

Result<std::string> write_content_doc(const std::filesystem::path& root, const SigningKey& key,
                                      const core::LauncherContent& content) {
  return write_doc(root, core::content_doc_path(content.game_id), key, content);
}

// Loads the build's manifest from the server folder and refuses it unless the manifest's game,
// platform and build id match the request. The file reference records the manifest's path, its
// size on disk and a BLAKE3 hash of the bytes as read, not of the decoded manifest.
Result<core::ChannelBuild> channel_build_from_server(const std::filesystem::path& root, std::string_view game,
                                                     std::string_view platform, std::string_view build_id) {
  const std::string path = core::manifest_path(game, platform, build_id);
  auto bytes = core::read_whole_file(core::join_relative_path(root, path), core::kManifestDecodeLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto manifest = core::load_manifest(*bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // A document that points at another build's manifest would only fail on every player's machine.
  if (manifest->game_id != game || manifest->build_id != build_id || manifest->platform != platform) {
    return std::unexpected(core::CoreError::invalid_data(
        fmt::format("the manifest at {} is for {}/{}/{}", path, manifest->game_id, manifest->platform,
                    manifest->build_id)));
  }
  core::ChannelBuild build;
  build.build_id = std::string(build_id);
  build.version = manifest->version;
  build.manifest = core::FileRef{path, bytes->size(), core::blake3(*bytes)};
  build.total_size = manifest->total_size;
  // stored_size is the sum of each chunk's stored size; for example, chunks stored as 5 and 8
  // bytes give 13.
  for (const auto& chunk : manifest->chunks) build.stored_size += chunk.stored;
  build.released_at = manifest->created_at;
  return build;
}

}  // namespace tarvo::pack
