// What the launcher's own update reads from its endpoint: the release document, the minisign
// signature file (checked against a fixed public key) and public-key text, and version texts.
// Cases 5 and 6 sign the input as a package with the fixed key, over the package itself or its
// hash as the input's first byte says: the signature verifies, and the same with any one bit of
// the package, the signature, its trusted comment or the key changed fails.
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <type_traits>
#include <vector>

#include "fuzz_support.hpp"
#include "self_update/src/release_check.hpp"
#include "self_update/src/minisign.hpp"
#include "tarvo/core/base64.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

using namespace tarvo;

namespace {

std::string base64_of(std::string_view text) {
  return core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct FixedKey {
  std::array<std::uint8_t, 8> id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
};

// A key made from a fixed seed.
const FixedKey& fixed_key() {
  static const FixedKey key = [] {
    if (sodium_init() < 0) fuzz::property_failed("libsodium starts", __FILE__, __LINE__);
    FixedKey made;
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{9};
    crypto_sign_seed_keypair(made.pk.data(), made.sk.data(), seed.data());
    return made;
  }();
  return key;
}

// The package the signatures are checked against: a file in memory holding "package".
int package_fd() {
  static const int fd = [] {
    const int made = ::memfd_create("package", MFD_CLOEXEC);
    if (made < 0 || ::write(made, "package", 7) != 7) fuzz::property_failed("the package file is made", __FILE__, __LINE__);
    return made;
  }();
  return fd;
}

std::string as_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A minisign public-key file of the fixed key, as base64 (how the updater's settings carry it).
std::string public_key_b64(std::span<const std::uint8_t> blob) {
  return base64_of("untrusted comment: minisign public key 0807060504030201\n" + base64_of(as_string(blob)) + "\n");
}
std::vector<std::uint8_t> public_key_blob() {
  const FixedKey& key = fixed_key();
  std::vector<std::uint8_t> blob = {'E', 'd'};
  blob.insert(blob.end(), key.id.begin(), key.id.end());
  blob.insert(blob.end(), key.pk.begin(), key.pk.end());
  return blob;
}
const std::string& public_key_b64() {
  static const std::string key = public_key_b64(public_key_blob());
  return key;
}

// The parts of a minisign signature of a package, as minisign writes them.
struct Signed {
  std::vector<std::uint8_t> package;
  std::vector<std::uint8_t> blob;  // "Ed"/"ED", key id, signature
  std::string trusted_comment;
  std::vector<std::uint8_t> global;
  std::vector<std::uint8_t> key;  // the public-key blob

  std::string signature_b64() const {
    return base64_of("untrusted comment: signature from minisign secret key\n" + base64_of(as_string(blob)) +
                     "\ntrusted comment: " + trusted_comment + "\n" + base64_of(as_string(global)) + "\n");
  }
};

Signed sign_package(std::span<const std::uint8_t> package, bool hashed, std::string_view version) {
  const FixedKey& key = fixed_key();
  Signed out;
  out.package.assign(package.begin(), package.end());
  std::vector<std::uint8_t> message = out.package;
  if (hashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(message.data(), message.size(), package.data(), package.size(), nullptr, 0);
  }
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.sk.data());
  out.blob = {'E', static_cast<std::uint8_t>(hashed ? 'D' : 'd')};
  out.blob.insert(out.blob.end(), key.id.begin(), key.id.end());
  out.blob.insert(out.blob.end(), signature.begin(), signature.end());
  out.trusted_comment = "timestamp:1767225600\tfile:package\tversion:" + std::string(version);
  std::vector<std::uint8_t> global(signature.begin(), signature.end());
  global.insert(global.end(), out.trusted_comment.begin(), out.trusted_comment.end());
  out.global.resize(crypto_sign_BYTES);
  crypto_sign_detached(out.global.data(), nullptr, global.data(), global.size(), key.sk.data());
  out.key = public_key_blob();
  return out;
}

// Whether the signature verifies. The verifier takes the package's bytes, or reads it from an
// open file (a file in memory here) in its streaming form; both forms are served, so the
// target builds against either.
template <class Package = std::string, class File = int>
bool verifies(const Signed& s) {
  const std::string key = public_key_b64(s.key);
  const std::string signature = s.signature_b64();
  if constexpr (requires(File fd) { launcher::verify_minisign(key, signature, fd, "2.0.0"); }) {
    const File fd = ::memfd_create("package", MFD_CLOEXEC);
    const std::string bytes = as_string(s.package);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      fuzz::property_failed("the package file is made", __FILE__, __LINE__);
    }
    ::lseek(fd, 0, SEEK_SET);
    const bool verified = launcher::verify_minisign(key, signature, fd, "2.0.0").has_value();
    ::close(fd);
    return verified;
  } else {
    const Package bytes = as_string(s.package);
    return launcher::verify_minisign(key, signature, bytes, "2.0.0").has_value();
  }
}

// Changes bit `bit` of the package, the signature blob, the trusted comment, the global
// signature or the key (counted in that order over all their bits).
void flip(Signed& s, std::size_t bit) {
  const auto in = [&](auto& bytes) {
    if (bit < bytes.size() * 8) {
      bytes[bit / 8] = static_cast<std::remove_reference_t<decltype(bytes[0])>>(bytes[bit / 8] ^ (1u << (bit % 8)));
      return true;
    }
    bit -= bytes.size() * 8;
    return false;
  };
  (void)(in(s.package) || in(s.blob) || in(s.trusted_comment) || in(s.global) || in(s.key));
}

std::size_t bits_of(const Signed& s) {
  return 8 * (s.package.size() + s.blob.size() + s.trusted_comment.size() + s.global.size() + s.key.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 7);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: {
      auto release = launcher::read_release_document(text);
      if (release) TARVO_FUZZ_CHECK(launcher::compare_versions(release->version, release->version) == 0);
      break;
    }
    case 1: (void)launcher::verify_minisign(public_key_b64(), base64_of(text), package_fd(), "2.0.0"); break;
    case 2: (void)launcher::verify_minisign(base64_of(text), base64_of(text), package_fd(), "2.0.0"); break;
    case 3: {
      // Two versions split at the first NUL: comparing is antisymmetric.
      const std::size_t nul = text.find('\0');
      const std::string_view a = text.substr(0, nul);
      const std::string_view b = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
      const auto ab = launcher::compare_versions(a, b);
      const auto ba = launcher::compare_versions(b, a);
      TARVO_FUZZ_CHECK(ab.has_value() == ba.has_value());
      if (ab) TARVO_FUZZ_CHECK(*ab == -*ba);
      break;
    }
    case 4: (void)launcher::rewrite_update_endpoint(text, "stable", 42); break;
    case 5:
    case 6: {
      // [hashed][bit: 4 bytes][package...]
      if (rest.size() < 5) break;
      Signed signed_package = sign_package(rest.subspan(5), (rest[0] & 1) != 0, "2.0.0");
      TARVO_FUZZ_CHECK(verifies(signed_package));
      if (which == 6) {
        const std::size_t bit = (std::size_t{rest[1]} << 24 | std::size_t{rest[2]} << 16 | std::size_t{rest[3]} << 8 | rest[4]) %
                                bits_of(signed_package);
        flip(signed_package, bit);
        TARVO_FUZZ_CHECK(!verifies(signed_package));
      }
      break;
    }
  }
  return 0;
}
