// Texts a problem report reads from the game's side: a crash-report folder's "Report.wer"
// (UTF-16 or UTF-8), the files of the game's crash folders and its logs (UTF-8, UTF-16 or
// UTF-32 of either byte order, with or without a mark, NULs and all, the form changing along
// the text), and a diagnostic script's output read from its pipe with the lines the report
// picks from it. Every text that comes out is valid UTF-8, and what is scrubbed comes out
// scrubbed.
//   case 3: [text form][planted form][where][secret length][secret...][text...]: a password
//           planted in one form into a text written in another (or the same) at any byte; it
//           is readable in no form in the scrubbed text, nor in its characters written back.
#include <unistd.h>

#include <array>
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

// The forms a text is planted in: UTF-8, UTF-16LE/BE, UTF-32LE/BE.
constexpr int kForms = 5;
constexpr std::array<std::string_view, kForms> kMarks = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",
                                                         std::string_view("\xFF\xFE\0\0", 4),
                                                         std::string_view("\0\0\xFE\xFF", 4)};

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out += cp;
    i += length;
  }
  return out;
}

std::string encoded(std::u32string_view text, int form) {
  std::string out;
  const auto put = [&](std::uint32_t unit, int bytes, bool little) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(unit >> (8 * (little ? k : bytes - 1 - k)));
  };
  for (const char32_t c : text) {
    switch (form) {
      case 0: core::append_utf8(out, c); break;
      case 1:
      case 2:
        if (c >= 0x10000) {
          put(0xD800 + ((c - 0x10000) >> 10), 2, form == 1);
          put(0xDC00 + ((c - 0x10000) & 0x3FF), 2, form == 1);
        } else {
          put(c, 2, form == 1);
        }
        break;
      default: put(c, 4, form == 3); break;
    }
  }
  return out;
}

// Whether `secret` can be read in `text`: its bytes in any form, or its characters written back
// in any form (mojibake that gives it back).
bool shows(std::string_view text, std::u32string_view secret) {
  const std::u32string characters = code_points(text);
  const std::string ascii = encoded(secret, 0);
  for (int form = 0; form < kForms; ++form) {
    if (text.find(encoded(secret, form)) != std::string_view::npos) return true;
    if (encoded(characters, form).find(ascii) != std::string::npos) return true;
  }
  return false;
}

std::string scrubbed_report_text(std::string_view bytes) {
  return launcher::scrub_report_text(launcher::decode_report_text(bytes));
}

void planted_in_another_form(std::span<const std::uint8_t> in) {
  if (in.size() < 4) return;
  const int text_form = in[0] % (2 * kForms);
  const int planted_form = in[1] % kForms;
  const std::size_t length = std::min<std::size_t>(8 + in[3] % 24, in.size() - 4);
  if (length < 8) return;
  // A made-up password: letters and digits, a digit among them.
  constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::u32string secret = U"7";
  for (std::size_t i = 0; i < length; ++i) secret += static_cast<char32_t>(kAlnum[in[4 + i] % kAlnum.size()]);
  const std::string_view rest = fuzz::as_text(in.data() + 4 + length, in.size() - 4 - length);
  std::string text = encoded(code_points(core::utf8_lossy(rest)), text_form % kForms);
  if (text_form >= kForms) text = std::string(kMarks[text_form % kForms]) + text;
  // The text may hold the secret itself; then nothing is planted.
  if (shows(scrubbed_report_text(text), secret)) return;
  const std::size_t where = text.size() * in[2] / 255;
  text.insert(where, encoded(U"\npassword=" + secret + U"\n", planted_form));
  TARVO_FUZZ_CHECK(!shows(scrubbed_report_text(text), secret));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 4);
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
      const std::string text = launcher::decode_report_text(bytes);
      TARVO_FUZZ_CHECK(fuzz::valid_utf8(text));
      // Three bytes of UTF-8 at most for each byte read, nine for each byte left out.
      TARVO_FUZZ_CHECK(text.size() <= 9 * bytes.size());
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
    case 3: planted_in_another_form(rest); break;
  }
  return 0;
}
