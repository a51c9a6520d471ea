// Small texts from servers, files and pages: RFC 3339 times, base64, UTF-8, identifiers and
// relative paths, remote paths, the download location list, and the report scrubber.
#include "fuzz_support.hpp"
#include "tarvo/core/base64.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/reports/scrub.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 9);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: {
      auto instant = core::parse_rfc3339_instant(text);
      if (instant) TARVO_FUZZ_CHECK(instant->nanoseconds < 1'000'000'000);
      break;
    }
    case 1: {
      // Exactly one accepted text per byte string.
      auto bytes = core::base64_decode_strict(text);
      if (bytes) TARVO_FUZZ_CHECK(core::base64_encode(*bytes) == text);
      TARVO_FUZZ_CHECK(core::base64_decode_strict(core::base64_encode(rest)).value() ==
                       std::vector<std::uint8_t>(rest.begin(), rest.end()));
      break;
    }
    case 2: {
      const std::string lossy = core::utf8_lossy(text);
      TARVO_FUZZ_CHECK(core::utf8_lossy(lossy) == lossy);
      const std::string_view trimmed = core::trim_white_space(lossy);
      TARVO_FUZZ_CHECK(core::trim_white_space(trimmed) == trimmed);
      break;
    }
    case 3: (void)core::validate_id("game", text); break;
    case 4: (void)core::validate_build_id(text); break;
    case 5: {
      if (core::validate_relative_path(text)) {
        TARVO_FUZZ_CHECK(!text.empty() && text.front() != '/');
      }
      (void)core::to_lower_unicode(text);
      break;
    }
    case 6: (void)core::check_remote_path(text); break;
    case 7: (void)core::open_download_source(text, nullptr, 1); break;
    case 8: {
      const std::string scrubbed = launcher::scrub_report_text(text);
      // Each removal replaces at least one byte by a short marker.
      TARVO_FUZZ_CHECK(scrubbed.size() <= 16 * text.size() + 64);
      break;
    }
  }
  return 0;
}
