#pragma once
// One pass of the scrubber over a text (scrubber.cpp, name_rules.cpp). Used by scrub_report_text
// on its caller's thread; an instance is used once, by one thread.

#include "rules.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::launcher::scrub_detail {

// One pass over a text. Bytes from `copied_` up to the scan position go to the result
// unchanged; they are appended in one piece when a rule matches or the text ends. Matching
// compares without regard to ASCII case, while the result takes the bytes as they stand.
class Scrubber {
 public:
  // `removals`, when given, gets each span of `text` that the result replaced by the marker, in
  // order.
  explicit Scrubber(std::string_view text, std::vector<SecretSpan>* removals = nullptr)
      : text_(text), removals_(removals) {
    out_.reserve(text.size());
  }

  std::string run();

 private:
  void remove(std::size_t begin, std::size_t end) {
    // A removal inside a name (a private key or a token glued to it) leaves the name's start as
    // a name of its own, which a second pass would judge: a known key there goes with it.
    if (begin > copied_ && is_name(text_[begin - 1])) {
      std::size_t name = begin;
      while (name > copied_ && is_name(text_[name - 1])) --name;
      name_cut_at_removal(name, begin);
      // A token may hold '.' or ':' between its parts ("MTIz...AB.GaBcDe.xyz"): its start may
      // lie before the name's.
      for (std::size_t q = begin; q > copied_ && begin - q < 256 && (is_name(text_[q - 1]) || text_[q - 1] == '.' ||
                                                                      text_[q - 1] == ':');
           --q) {
        const std::size_t at = q - 1;
        if ((at == copied_ || !is_name(text_[at - 1])) && is_known_token(text_, at, begin)) {
          begin = at;
          break;
        }
      }
    }
    // A pending secret before this one goes first (a rule may reach past it to a later line),
    // or joins this one where they meet.
    for (std::optional<SecretSpan>* pending : pending_in_order()) {
      if (!*pending || (*pending)->begin < copied_ || (*pending)->begin >= begin) continue;
      const SecretSpan span = **pending;
      pending->reset();
      if (span.end < begin) {
        mark(span.begin, span.end);
      } else {
        begin = span.begin;
        end = std::max(end, span.end);
      }
    }
    // A value below its key that this removal reaches into goes with it: the rule that ran into
    // it read only its first line.
    // So does a credential syntax's secret that it reaches into.
    for (std::optional<SecretSpan>* reached : {&below_secret_, &syntax_secret_}) {
      if (*reached && (*reached)->begin >= begin && (*reached)->begin < end) {
        end = std::max(end, (*reached)->end);
        reached->reset();
      }
    }
    mark(begin, end);
    // The line feeds inside a removal are gone from the result: the line goes on after it.
    lines_to(begin);
    if (lines_known_ < end) lines_known_ = end;
    p_ = resumed_ = end;
  }

  void append_marker() {
    out_ += kRemoved;
    out_indent_known_ = true;
  }

  // Replaces [begin, end) by the marker in the result, and notes the span for the caller that
  // asked for them.
  void mark(std::size_t begin, std::size_t end) {
    append_copy(begin);
    append_marker();
    if (removals_ != nullptr) removals_->push_back({begin, end});
    copied_ = end;
  }

  // Copies the text from `copied_` up to `to` to the result, following where its line starts.
  void append_copy(std::size_t to) {
    std::string_view chunk = text_.substr(copied_, to - copied_);
    if (const std::size_t feed = chunk.find_last_of("\r\n"); feed != std::string_view::npos) {
      chunk.remove_prefix(feed + 1);
      out_indent_ = 0;
      out_indent_known_ = false;
    }
    // Each byte is looked at once: the indentation ends at the line's first other byte.
    for (std::size_t i = 0; i < chunk.size() && !out_indent_known_; ++i) {
      if (is_blank(chunk[i])) ++out_indent_;
      else out_indent_known_ = true;
    }
    out_.append(text_.substr(copied_, to - copied_));
    copied_ = to;
  }

  // How far the current line is indented as the result has it: a removal that began on a line
  // above joins this line to that one.
  std::size_t key_indent();

  // The start [name, end) of a name that a removal cuts: it stands on its own in the result.
  void name_cut_at_removal(std::size_t name, std::size_t end);
  // Follows the .netrc entry and the tool named on the line through the name [p, end).
  void follow_name(std::size_t p, std::size_t end);
  // Follows the lines up to `to`: where the current one starts, and whether it is a .netrc line.
  void lines_to(std::size_t to);
  // The first byte of the current line that is no blank.
  std::size_t line_text();
  // Where the current line's own text starts, after a log's prefix: a protocol's or a
  // console's command is taken there or at the line's text.
  std::size_t command_start();
  bool at_line_start(std::size_t p) { return p == line_text() || p == command_start(); }
  // The name rules at the name [p_, end); true when one removed something.
  bool name_rules(std::size_t end);
  // Whether the quoted key at `p` stands in an object of a browser's or a web view's cookie
  // export ({"domain": ..., "name": "sid", "value": "...", "httpOnly": true}).
  bool in_cookie_export(std::size_t p);

  std::string_view text_;
  std::vector<SecretSpan>* removals_;
  std::string out_;
  // The blanks that start the result's last line, and whether something else followed them.
  std::size_t out_indent_ = 0;
  bool out_indent_known_ = false;
  std::size_t p_ = 0;
  std::size_t copied_ = 0;
  // Where the last removal ended: a name may start there, as it would after the marker.
  std::size_t resumed_ = 0;
  // No token starts before this (see json_web_token).
  std::size_t token_free_until_ = 0;
  // A URL's password, removed when the scan reaches it, so that the user name before it is
  // still scanned (it may hold a token of its own); and a webhook's key in its path.
  std::optional<SecretSpan> url_secret_;
  // No proxy's address starts at a ':' before this (see proxy_password).
  std::size_t no_address_until_ = 0;
  std::optional<SecretSpan> webhook_secret_;
  // The same for the password after a user name in a user option.
  std::optional<SecretSpan> option_secret_;
  // And for a value on the lines below its key.
  std::optional<SecretSpan> below_secret_;
  // And for a credential syntax's secret after fields of any text ("host:port:db:user:secret"):
  // the fields are scanned first, as a key word's value may hold them.
  std::optional<SecretSpan> syntax_secret_;
  // Removes the tokens that start between p_ and `to` (JSON Web Tokens, tokens of a known form)
  // and end by `to`: words a rule copies unscanned before the secret it found.
  void remove_tokens_before(std::size_t to);
  // Takes the secret of a credential syntax that starts at p_; true when it removed something.
  bool credential_syntax(bool name_start);
  // A key word of the password's name in another language (wide_key_word_end) at p_, ending at `end`, and its value; true when it removed
  // something.
  bool wide_key_word(std::size_t end);
  // A JSON key in quotes at p_ whose letters are escapes, and its value; true when it removed
  // something.
  bool escaped_json_key();
  // Removes a pending secret whose start the scan has reached; true when it did.
  bool remove_pending(std::optional<SecretSpan>& pending);
  // The pending secrets, the one that starts first first.
  std::array<std::optional<SecretSpan>*, 5> pending_in_order() {
    std::array<std::optional<SecretSpan>*, 5> all = {&url_secret_, &webhook_secret_, &option_secret_, &below_secret_,
                                                     &syntax_secret_};
    const auto start = [](const std::optional<SecretSpan>* s) { return *s ? (*s)->begin : std::string_view::npos; };
    std::sort(all.begin(), all.end(), [&](auto* a, auto* b) { return start(a) < start(b); });
    return all;
  }

  std::size_t lines_known_ = 0;  // line feeds are counted up to here
  std::size_t line_begin_ = 0;
  std::optional<std::size_t> line_text_;
  std::optional<std::size_t> command_start_;
  // A .netrc entry: "machine host login name password secret" on one line, or its words one
  // a line below a "machine" line.
  bool netrc_line_ = false;
  bool netrc_line_before_ = false;
  // The entry named its login: a sentence that starts with "machine" has none.
  bool netrc_login_ = false;
  // A tool named on the current line, whose password option may follow.
  Tool line_tool_ = Tool::None;
  // The credential syntaxes whose tool the current line named (see tables.hpp).
  std::uint64_t armed_syntaxes_ = 0;
  // The braces before `brace_scan_`: the last '{' and '}'; and the object last judged a cookie
  // or not, by its '{'.
  std::size_t brace_scan_ = 0;
  std::size_t last_open_ = std::string_view::npos;
  std::size_t last_close_ = std::string_view::npos;
  std::size_t object_open_ = std::string_view::npos;
  bool object_cookie_ = false;
};

}  // namespace tarvo::launcher::scrub_detail
