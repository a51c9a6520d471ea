#pragma once
// Update packages signed by Debian's `minisign` command, so the launcher's own verifier is
// checked against an independent signer. The key is made without a password in a folder the
// caller owns and lives as long as that folder.
//
//   TempDir dir;
//   MinisignSigner signer(dir.path());
//   signer.public_key_b64()            // what the updater settings' pubkey holds
//   signer.sign(bytes)                 // base64 of the signature file ("ED": over the hash)
//   signer.sign(bytes, Form::Legacy)   // "Ed": over the bytes themselves
//   signer.sign_release("1.2.3", bytes) // as publishers sign: -t "version:1.2.3 ..."

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::test {

class MinisignSigner {
 public:
  enum class Form { Hashed, Legacy };

  // Makes a key pair in `folder` (which must exist); throws when minisign fails.
  explicit MinisignSigner(std::filesystem::path folder);

  // Base64 of the two-line public-key file.
  const std::string& public_key_b64() const { return public_key_b64_; }
  // Base64 of the signature file of `data`, with `trusted_comment`.
  std::string sign(std::string_view data, Form form = Form::Hashed,
                   std::string_view trusted_comment = "timestamp:1 file:package") const;
  // Base64 of the signature file of a release package for `version`, signed the way publishers
  // do: the trusted comment "version:{version} timestamp:1 file:package".
  std::string sign_release(std::string_view version, std::string_view data, Form form = Form::Hashed) const;

 private:
  std::filesystem::path folder_;
  std::string public_key_b64_;
};

// Standard base64 with padding, of any bytes.
std::string base64_of(std::string_view bytes);

}  // namespace tarvo::test
