// The scrubber's entry: reads the text as its rules read it (read_text.cpp), runs one pass of
// the scrubber over it (scrubber.cpp, which tries the rules of this folder at each position) and
// maps the removals back onto the text's own bytes. Called by the report builder on its worker
// thread; any thread may call it.
#include "tarvo/launcher/reports/scrub.hpp"

#include "read_text.hpp"
#include "scrubber.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher {

std::size_t scrub_value_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (scrub_detail::in(scrub_detail::kTerminator, text[i])) return i;
  }
  return text.size();
}

std::string scrub_report_text(std::string_view text) {
  using scrub_detail::ReadText;
  using scrub_detail::Scrubber;
  using scrub_detail::SecretSpan;
  const auto read = ReadText::of(text);
  if (!read) return Scrubber(text).run();
  std::vector<SecretSpan> found;
  (void)Scrubber(read->text(), &found).run();
  std::vector<ReadText::Removal> removals;
  read->in_text(found, 0, removals);
  // A string sequence's text (a hyperlink's address) is no part of the words around it, but may
  // carry a secret of its own: it is read as a text of its own. It holds no escape, so no string
  // of its own either.
  for (const SecretSpan& string : read->strings()) {
    const std::string_view inside = text.substr(string.begin, string.end - string.begin);
    found.clear();
    if (const auto inside_read = ReadText::of(inside)) {
      (void)Scrubber(inside_read->text(), &found).run();
      inside_read->in_text(found, string.begin, removals);
    } else {
      (void)Scrubber(inside, &found).run();
      for (const SecretSpan& span : found) {
        const bool marker = inside.substr(span.begin, span.end - span.begin) == scrub_detail::kRemoved;
        removals.push_back({string.begin + span.begin, string.begin + span.end, marker});
      }
    }
  }
  return ReadText::with_removals(text, std::move(removals));
}

}  // namespace tarvo::launcher
