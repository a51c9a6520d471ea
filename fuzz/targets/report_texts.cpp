// Texts a problem report reads from the game's side: a crash-report folder's "Report.wer"
// (UTF-16 or UTF-8), the files of the game's crash folders and its logs (UTF-8 or UTF-16 of
// either byte order, with or without a mark, NULs and all), and a diagnostic script's output
// read from its pipe with the lines the report picks from it. Every text that comes out is
// valid UTF-8, and what is scrubbed comes out scrubbed.
#include <unistd.h>

#include <thread>

#include "fuzz_support.hpp"
#include "reports/src/archive/collect.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/reports/diagnostics.hpp"
#include "tarvo/launcher/reports/scrub.hpp"
#include "tarvo/launcher/reports/wer.hpp"

using namespace tarvo;

namespace {

// What the runner's reader thread makes of `bytes` written to the script's pipe.
std::string through_a_pipe(std::string_view bytes) {
  int ends[2];
  TARVO_FUZZ_CHECK(::pipe(ends) == 0);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  std::string text = launcher::read_child_output(ends[0]);
  writer.join();
  ::close(ends[0]);
  return text;
}

// A value taken from one line of the output (a CR that does not end the line stays in it).
bool one_line(std::string_view text) { return text.find('\n') == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 3);
  const std::string_view bytes = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: {
      const std::string text = launcher::decode_wer_text(bytes);
      TARVO_FUZZ_CHECK(fuzz::valid_utf8(text));
      // UTF-16 never takes more than three bytes of UTF-8 per two bytes of input.
      TARVO_FUZZ_CHECK(text.size() <= 3 * bytes.size() + 3);
      const std::string scrubbed = launcher::scrub_report_text(text);
      TARVO_FUZZ_CHECK(fuzz::valid_utf8(scrubbed));
      break;
    }
    case 1: {
      // A crash folder's text file or a game log as the report carries it.
      const launcher::TextForm form = launcher::text_form(bytes);
      TARVO_FUZZ_CHECK(form.mark_bytes <= bytes.size());
      const std::string text = launcher::decode_text(bytes.substr(form.mark_bytes), form.encoding);
      TARVO_FUZZ_CHECK(fuzz::valid_utf8(text));
      TARVO_FUZZ_CHECK(text.size() <= 3 * bytes.size());
      const std::string scrubbed = launcher::scrub_report_text(text);
      TARVO_FUZZ_CHECK(fuzz::valid_utf8(scrubbed));
      TARVO_FUZZ_CHECK(launcher::scrub_report_text(scrubbed) == scrubbed);
      break;
    }
    case 2: {
      const std::string output = through_a_pipe(bytes);
      TARVO_FUZZ_CHECK(output == core::utf8_lossy(bytes));
      const std::string entry = launcher::diagnostics_entry_text("2026-12-12 09:30 +01:00", "Game.exe", output);
      TARVO_FUZZ_CHECK(fuzz::valid_utf8(entry));
      TARVO_FUZZ_CHECK(launcher::scrub_report_text(entry) == entry);
      const std::string os = launcher::pick_os_version(output);
      TARVO_FUZZ_CHECK(one_line(os) && fuzz::valid_utf8(os));
      for (const std::string_view key : {"ProductName:", "Windows: ", "GPU"}) {
        if (auto value = launcher::find_line_value(output, key)) {
          TARVO_FUZZ_CHECK(one_line(*value) && output.find(*value) != std::string::npos);
        }
      }
      break;
    }
  }
  return 0;
}
