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
// the signature must name. Any failure, a malformed part included, is kSignatureFailed.
std::expected<void, std::string> verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                                                 std::string_view data);

}  // namespace tarvo::launcher
