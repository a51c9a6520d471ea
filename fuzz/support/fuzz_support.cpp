/*
 * Implements the shared fuzz helpers. Failed properties print and abort, and select splits a
 * selector byte off the input. One fixed-seed signing key both signs payloads and forms the
 * trusted set. MemorySource serves its bytes under the caller's size cap, and a per-process
 * scratch folder is removed by a static object's destructor.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "tarvo/core/manifest.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/pack/sign.hpp"

namespace tarvo::fuzz {

namespace fs = std::filesystem;

void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "property does not hold: %s (%s:%d)\n", what, file, line);
  std::abort();
}

// An empty input picks case 0 with nothing left; otherwise, for example, first byte 9 with 4
// choices gives case 1 and the remaining bytes.
Selected select(const std::uint8_t* data, std::size_t size, unsigned choices) {
  if (size == 0) return {0, {}};
  return {data[0] % choices, {data + 1, size - 1}};
}

namespace {

// Built once from a fixed seed, so every signature verifies against test_keys.
const pack::SigningKey& test_key() {
  static const pack::SigningKey key = pack::SigningKey::from_seed("fuzz", pack::SigningKey::Seed{7, 1, 2, 3});
  return key;
}

struct Scratch {
  fs::path path;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps parallel fuzz processes apart; an unset or empty TMPDIR falls back to
    // /tmp.
    path = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("tarvo-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in a destructor.
    fs::remove_all(path, ec);
  }
};

}  // namespace

std::string sign_with_test_key(std::string_view payload) { return pack::sign_document(test_key(), payload); }

const core::TrustedKeySet& test_keys() {
  static const core::TrustedKeySet keys = [] {
    const core::TrustedKey trusted = test_key().trusted_key();
    auto set = core::parse_trusted_keys(std::span(&trusted, 1));
    // Ends the run on failure, so a returned set always trusts the fuzz key.
    if (!set) property_failed("the fuzz key is trusted", __FILE__, __LINE__);
    return std::move(*set);
  }();
  return keys;
}

core::Result<core::Bytes> MemorySource::fetch(std::string_view, bool, const core::TransferControl&,
                                              const core::ProgressDelta& progress, std::uint64_t at_most) {
  // An oversized document is refused before progress is reported; otherwise progress gets the
  // whole size at once.
  if (bytes_.size() > at_most) {
    return std::unexpected(core::CoreError::integrity("the document is larger than expected"));
  }
  if (progress) progress(static_cast<std::int64_t>(bytes_.size()));
  return core::Bytes(bytes_.begin(), bytes_.end());
}

const fs::path& scratch_folder() {
  static const Scratch scratch;
  return scratch.path;
}

void put_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool decodes_past_fuzz_limit(std::span<const std::uint8_t> bytes) {
  // The limit is 8 MiB; only an error whose detail starts with that text counts, so other decode
  // failures give false.
  auto decoded = core::read_zstd_limited(bytes, std::uint64_t{8} << 20);
  return !decoded && decoded.error().detail().starts_with("document larger than");
}

// Lossy decoding changes only invalid bytes, so text equal to its decoding is valid.
bool valid_utf8(std::string_view text) { return core::utf8_lossy(text) == text; }

}  // namespace tarvo::fuzz
