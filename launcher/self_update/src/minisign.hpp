#pragma once
// Checks a package against a minisign signature made with the launcher's update key. Pure but
// for reading the package file; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// `pubkey_b64`: base64 of a minisign public-key file; `signature_b64`: base64 of a minisign
// signature file, over the package itself ("Ed") or its BLAKE2b-512 hash ("ED"). The package is
// the file open at `package_fd`, read from its start in blocks, so its size costs no memory in
// either form. Both the signature and the global signature over it and the trusted comment must
// verify with the key, whose id the signature must name. The trusted comment must also hold the
// blank-separated token "version:{version}": the signature then binds the package to the
// version the release document offers, so a genuine older package cannot be replayed under a
// newer version. Any failure, a malformed part included, is kSignatureFailed; a package that
// cannot be read gives the system's text.
std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 int package_fd, std::string_view version);

// Whether `trusted_comment` holds the token "version:{version}" exactly, between blanks (spaces
// or tabs) or the ends.
bool names_version(std::string_view trusted_comment, std::string_view version);

// Hands a message to a verifier block by block; false when it could not be read whole.
using MessageBlocks = std::function<bool(const std::function<void(std::span<const std::uint8_t>)>& take)>;

// Ed25519 (RFC 8032, without prehash) of a message given in blocks, as libsodium checks a
// message in memory: S below the group order, R and the key valid points, and
// [S]B = R + [SHA-512(R || A || M)]A without the cofactor, the hash taken as the blocks come. R
// and the key must lie in the prime-order group, which every genuine signature and key does.
bool verify_ed25519_blocks(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t, 32> public_key,
                           const MessageBlocks& message);

}  // namespace tarvo::launcher
