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
  const auto read = ReadText::of(text);
  if (!read) return Scrubber(text).run();
  std::vector<scrub_detail::SecretSpan> removals;
  (void)Scrubber(read->text(), &removals).run();
  return read->with_removals(text, removals);
}

}  // namespace tarvo::launcher
