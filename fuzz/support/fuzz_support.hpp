#pragma once
// What the fuzz targets share: the property check, a fixed test key for documents that must
// verify, a download source that serves one document from memory, and a scratch folder for the
// readers that take a file. Every target runs under libFuzzer (clang, `make fuzz`) and under the
// replay program (g++, ctest), which feeds it the checked-in corpus and regressions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tarvo/core/json.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::fuzz {

// Ends the process with the message when a property does not hold, so libFuzzer keeps the
// input as a crash and the replay test fails.
[[noreturn]] void property_failed(const char* what, const char* file, int line);
#define TARVO_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tarvo::fuzz::property_failed(#condition, __FILE__, __LINE__))

// The input as text (bytes as they are).
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes the first byte of the input as a selector among `choices` cases; the rest is the input.
struct Selected {
  unsigned which;
  std::span<const std::uint8_t> rest;
};
Selected select(const std::uint8_t* data, std::size_t size, unsigned choices);

// The envelope text of `payload` signed by the fuzz key, and the key set that trusts it.
std::string sign_with_test_key(std::string_view payload);
const core::TrustedKeySet& test_keys();

// Serves the same bytes for every path it is asked for.
class MemorySource final : public core::DownloadSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  core::Result<core::Bytes> fetch(std::string_view path, bool no_cache, const core::TransferControl& control,
                                  const core::ProgressDelta& progress, std::uint64_t at_most) override;
  std::string describe() const override { return "memory"; }

 private:
  std::string bytes_;
};

// A folder of this process for readers that take a path, made on first use and removed at exit.
const std::filesystem::path& scratch_folder();
// Writes `bytes` to `path` (replacing it), making its folder first.
void put_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Whether `bytes` would decode (as zstd) to more than a few MiB. The engine refuses a manifest
// past its decode limit of 256 MiB; reaching it takes seconds under the sanitizers and teaches
// the fuzzer nothing, so targets pass such inputs over.
bool decodes_past_fuzz_limit(std::span<const std::uint8_t> bytes);

// Whether `text` is valid UTF-8 (the JSON writer keeps other bytes as they are, so a round trip
// is only promised for valid text).
bool valid_utf8(std::string_view text);

// Reads `text` as a T; a record the reader accepts, written back compact or pretty, must read
// again to the same compact text.
template <class T>
void check_round_trip(std::string_view text) {
  auto record = core::json::parse<T>(text);
  if (!record) return;
  const std::string compact = core::json::to_compact(*record);
  if (!valid_utf8(compact)) return;
  auto again = core::json::parse<T>(compact);
  TARVO_FUZZ_CHECK(again.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*again) == compact);
  auto pretty = core::json::parse<T>(core::json::to_pretty(*record));
  TARVO_FUZZ_CHECK(pretty.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*pretty) == compact);
}

}  // namespace tarvo::fuzz
