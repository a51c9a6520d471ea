#pragma once
// Checks a package against a minisign signature made with the launcher's update key. Pure;
// any thread.

#include <expected>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// `pubkey_b64`: base64 of a minisign public-key file; `signature_b64`: base64 of a minisign
// signature file, over `data` itself ("Ed") or its BLAKE2b-512 hash ("ED"). Both the signature
// and the global signature over it and the trusted comment must verify with the key, whose id
// the signature must name. The trusted comment must also hold the blank-separated token
// "version:{version}": the signature then binds the package to the version the release document
// offers, so a genuine older package cannot be replayed under a newer version. Any failure, a
// malformed part included, is kSignatureFailed.
std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 std::string_view data, std::string_view version);

// Whether `trusted_comment` holds the token "version:{version}" exactly, between blanks (spaces
// or tabs) or the ends.
bool names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace tarvo::launcher
