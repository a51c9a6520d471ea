// tarvo-pack keygen: makes a document-signing key and prints its public half.
#include <fmt/format.h>

#include <cstdio>

#include "../commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
namespace {

constexpr std::string_view kUsage = "keygen --kid KID --out KEYFILE";

// What the launcher's configuration lists under trustedKeys.
struct PublicKeyLine {
  // The key id and the base64 public key, printed under the JSON keys "kid" and "public".
  std::string kid;
  std::string public_key;
};

}  // namespace
}  // namespace tarvo::pack

namespace tarvo::core::json {
template <>
struct Record<pack::PublicKeyLine> {
  static constexpr std::string_view name = "PublicKeyLine";
  static constexpr auto fields =
      std::make_tuple(field("kid", &pack::PublicKeyLine::kid), field("public", &pack::PublicKeyLine::public_key));
};
}  // namespace tarvo::core::json

namespace tarvo::pack {
namespace {

// Only --kid and --out are accepted. Both are required, and the key id may not be empty.
int run(std::span<const std::string> args) {
  auto options = SignOptions::parse(args, {"kid", "out"});
  if (!options) return usage_failed("keygen", options.error(), kUsage);
  auto kid = options->required("kid");
  auto out = options->required("out");
  // When both are missing, the error for --kid is reported.
  if (!kid || !out) return usage_failed("keygen", kid ? out.error() : kid.error(), kUsage);
  if (kid->empty()) return usage_failed("keygen", "the key id is empty", kUsage);

  const SigningKey key = SigningKey::generate(*kid);
  // The key file is written before anything is printed. If writing fails, no public key line
  // appears.
  if (auto ok = write_key_file(*out, key); !ok) return command_failed("keygen", ok.error().display());
  fmt::print("{}\n", core::json::to_compact(PublicKeyLine{key.kid(), key.public_base64()}));
  return 0;
}

constexpr std::string_view kSummary =
    "Makes a document-signing key, writes it to KEYFILE (readable by you only) and prints the public half that "
    "launcher configurations list as a trusted key.";

// Registers "keygen" while static objects are initialised.
const Registration reg{Command{"keygen", kUsage, kSummary, run}};

}  // namespace
}  // namespace tarvo::pack
