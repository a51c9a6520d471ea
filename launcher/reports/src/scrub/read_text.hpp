#pragma once
// The text as the scrubber's rules read it, and the way back to the text's own bytes
// (read_text.cpp). Used by scrub_report_text; any thread.

#include "reading.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher::scrub_detail {

// The text as it reads, and where its bytes stand in the text.
class ReadText {
 public:
  // Nothing when every character of `text` reads as itself.
  static std::optional<ReadText> of(std::string_view text);

  std::string_view text() const { return read_; }

  // The text of each string sequence that reads as nothing (a hyperlink's address), in the
  // text's own bytes, in order: the rules read each on its own.
  std::span<const SecretSpan> strings() const { return strings_; }

  // A removal in the text's own bytes; `keep` where the read text holds a marker there already.
  struct Removal {
    std::size_t begin;
    std::size_t end;
    bool keep;
  };

  // Each span of the read text in `removals` (in order) where its bytes stand in the text,
  // `offset` added.
  void in_text(std::span<const SecretSpan> removals, std::size_t offset, std::vector<Removal>& out) const;

  // `text` with each of `removals` (in any order; one inside or across another joins it)
  // replaced by the marker, or by the text's own bytes where it keeps them.
  static std::string with_removals(std::string_view text, std::vector<Removal> removals);

 private:
  // From the byte at `at` of the read text on, `dropped` bytes of the text are left out before
  // it; `replaced` when the byte before `at` stands for a wider character.
  struct Shift {
    std::size_t at;
    std::size_t dropped;
    bool replaced;
  };
  std::size_t dropped_before(std::size_t shift) const { return shift == 0 ? 0 : shifts_[shift - 1].dropped; }

  std::string read_;
  std::vector<Shift> shifts_;
  std::vector<SecretSpan> strings_;
};

}  // namespace tarvo::launcher::scrub_detail
