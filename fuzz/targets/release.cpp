// What the launcher's own update reads from its endpoint: the release document, the minisign
// signature file (checked against a fixed public key) and public-key text, and version texts.
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A minisign public-key file of a key made from a fixed seed, as base64 (how the updater's
// settings carry it).
const std::string& public_key_b64() {
  static const std::string key = [] {
    if (sodium_init() < 0) fuzz::property_failed("libsodium starts", __FILE__, __LINE__);
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{9};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    std::string blob = "Ed";
    blob += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    blob.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return base64_of("untrusted comment: minisign public key 0807060504030201\n" + base64_of(blob) + "\n");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 5);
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
  }
  return 0;
}
