// bench_scrub: prints the report scrubber's throughput on synthetic logs dense with key words,
// at 1 MiB and 8 MiB (linear time shows as the same MB/s), and the same for plain text; then how
// long a diagnostic run over its limit takes to come back (limit plus at most one poll, plus the
// kill); and hostile texts for the rules that read ahead, at 8 and 64 MiB. Nothing is asserted.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "tarvo/launcher/reports/diagnostics.hpp"
#include "tarvo/launcher/reports/scrub.hpp"

namespace {

// Log lines of the kinds the scrubber acts on, and some it must leave alone.
std::string dense_log(std::size_t bytes) {
  static const char* const kLines[] = {
      "[2026-12-12][09:30:00][net][INFO] GET https://api.example.com/v1/me?access_token=abc123def456&lang=en\n",
      "[2026-12-12][09:30:00][net][INFO] Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig\n",
      "[2026-12-12][09:30:01][cfg][INFO] {\"token\": \"t-0123456789\", \"password\": \"hunter2\", \"apikey\": \"k\"}\n",
      "[2026-12-12][09:30:01][cfg][INFO] mytoken=keep token2=keep client_secret=keep api-key=keep\n",
      "[2026-12-12][09:30:02][game][INFO] the session token expired; refresh_token = r-987 sessiontoken:s-1\n",
      "[2026-12-12][09:30:02][game][INFO] Loading scene Forest_01 (strings: 1452, textures: 310, secret areas: 4)\n",
  };
  std::string out;
  out.reserve(bytes + 256);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += kLines[i % std::size(kLines)];
  out.resize(bytes);
  return out;
}

std::string plain_log(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) out += "[2026-12-12][09:30:02][game][INFO] Frame 123456 took 16.6 ms; 3 draw batches.\n";
  out.resize(bytes);
  return out;
}

// One pattern over and over: texts made to make a rule read far ahead at each of its matches
// (an object that never closes, a list or a block with no end, a quote that never closes).
std::string repeated(std::string_view pattern, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + pattern.size());
  while (out.size() < bytes) out += pattern;
  out.resize(bytes);
  return out;
}

void measure(const char* name, const std::string& text) {
  constexpr int kRounds = 5;
  double best = 1e300;
  std::size_t out_size = 0;
  for (int r = 0; r < kRounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::string scrubbed = tarvo::launcher::scrub_report_text(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out_size = scrubbed.size();
    if (s < best) best = s;
  }
  std::printf("%-36s %6.1f MiB in %8.2f ms  %8.1f MB/s  (output %zu bytes)\n", name,
              static_cast<double>(text.size()) / (1 << 20), best * 1e3, static_cast<double>(text.size()) / best / 1e6,
              out_size);
}

}  // namespace

int main() {
  std::printf("scrub_report_text, best of 5 rounds\n");
  measure("dense key words, 1 MiB", dense_log(1 << 20));
  measure("dense key words, 8 MiB", dense_log(8 << 20));
  measure("plain log, 1 MiB", plain_log(1 << 20));
  measure("plain log, 8 MiB", plain_log(8 << 20));

  std::printf("\nhostile texts, 8 and 64 MiB (the same MB/s at both sizes: linear)\n");
  struct Hostile {
    const char* name;
    std::string_view pattern;
  };
  for (const Hostile& h : {
           Hostile{"cookie values, no '}'", R"("name":"a","domain":"d","value":"x",)"},
           Hostile{"objects of one value", R"({"value":"x")"},
           Hostile{"list keys as items", "  - tokens:\n"},
           Hostile{"block keys, comments", "password: | # eyJ.eyJ.\n"},
           Hostile{"encoded keys, open", "%22password%22%3A%22a"},
           Hostile{"escaped keys, open", "\\u0022token\\u0022:\\u0022a b "},
           Hostile{"lone CRs and keys", "\rpassword: |\r"},
           Hostile{"URLs with markers", "https://u:p@h[removed]@"},
           // One long line each: a log's prefix, open quotes after a syntax, phrases that are no
           // secret after a strong key word, a bot's token glued to its word, words in another
           // language and in decomposed form, test names after PASS.
           Hostile{"prefix pieces, one line", "[a] 12:00:01 INFO >> "},
           Hostile{"open quotes after syntaxes", "IDENTIFIED BY '1 -pw '- "},
           Hostile{"titles after Secret:", "Secret: The Hidden 2 "},
           Hostile{"counts after secret:", "secret: 1 of "},
           Hostile{"glued bot tokens", "bot1234567890:"},
           Hostile{"other languages, decomposed", "mot de passe s\xCC\xA7" "ifre contrasen\xCC\x83" "a \xEC\x95\x94 "},
           Hostile{"test names after PASS", "PASS test_a_b_c_d_e_f "},
           // Addresses with no port after their host, with no scheme; whose secret a key word
           // names, with a state after it; a sentence's value after a verb, over and over; feeds
           // of lines with no command after them; URL passwords with a quote and no '@'.
           Hostile{"proxies without a port, one line", "u:p@h:x"},
           Hostile{"whose secret, one line", "password for user 'a' is required "},
           Hostile{"sentences after a verb, one line", "password is now x "},
           Hostile{"feeds of lines, one line", "printf 'a:b\\nc:d\\n' | chpassw "},
           Hostile{"URL passwords with a quote, one line", "https://a:b'c"},
       }) {
    for (const std::size_t mib : {8u, 64u}) {
      measure((std::string(h.name) + ", " + std::to_string(mib) + " MiB").c_str(), repeated(h.pattern, mib << 20));
    }
  }

  std::printf("\nrun_diagnostic_script over its limit (a child and a background child that sleep)\n");
  for (const std::uint64_t limit : {1u, 2u}) {
    const tarvo::launcher::DiagnosticCommand command{{"/bin/sh", "-c", "sleep 30 & sleep 30"}, {}};
    const auto start = std::chrono::steady_clock::now();
    const std::string text = tarvo::launcher::run_diagnostic_script(command, limit);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("limit %llu s: returned after %.3f s (%.0f ms past the limit): %s", static_cast<unsigned long long>(limit),
                s, (s - static_cast<double>(limit)) * 1e3, text.c_str());
  }
  return 0;
}
