// One pass of the scrubber over a text: the scan, byte by byte, that tries the rules at each
// position, copies what they leave and puts the marker where they removed something; the lines it
// follows and the values it holds until the scan reaches them. Called by scrub_report_text.

#include "rules.hpp"
#include "scrubber.hpp"
#include "tables.hpp"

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

constexpr std::string_view kBearer = "bearer";

// Bytes at which a rule other than the name rules may start: "bearer", a JWT's "eyJ", a PEM
// block's dashes, a URL's "://". The name rules start where a name starts.
constexpr auto kRuleStart = make_table("bBe-:");

// Bytes at which the rules that start elsewhere than a name may start.
constexpr auto kOtherStart = make_table("+<;\"'");

bool Scrubber::in_cookie_export(std::size_t p) {
  // A cookie is a flat object of a few members: farther than this is no cookie's member.
  constexpr std::size_t kMostObject = 4096;
  constexpr std::string_view kCookieKeys[] = {"\"domain\"", "\"httponly\"", "\"hostonly\"", "\"samesite\"",
                                              "\"expirationdate\""};
  for (; brace_scan_ < p; ++brace_scan_) {
    if (text_[brace_scan_] == '{') last_open_ = brace_scan_;
    else if (text_[brace_scan_] == '}') last_close_ = brace_scan_;
  }
  if (last_open_ == std::string_view::npos || (last_close_ != std::string_view::npos && last_close_ > last_open_) ||
      p - last_open_ > kMostObject) {
    return false;
  }
  if (object_open_ != last_open_) {
    // Each object's bytes are read here once: the reading stops at the next brace.
    object_open_ = last_open_;
    const std::size_t limit = std::min(text_.size(), last_open_ + kMostObject);
    std::size_t close = last_open_ + 1;
    while (close < limit && text_[close] != '}' && text_[close] != '{') ++close;
    bool name = false;
    bool cookie = false;
    for (std::size_t i = last_open_ + 1; i < close; ++i) {
      if (text_[i] != '"') continue;
      name = name || matches_at(text_, i, "\"name\"");
      for (const std::string_view key : kCookieKeys) cookie = cookie || matches_at(text_, i, key);
    }
    object_cookie_ = name && cookie;
  }
  return object_cookie_;
}

std::size_t Scrubber::key_indent() {
  if (line_begin_ >= copied_) return line_text() - line_begin_;
  if (out_indent_known_) return out_indent_;
  return out_indent_ + (skip_blanks(text_, copied_) - copied_);
}

void Scrubber::follow_name(std::size_t p, std::size_t end) {
  lines_to(p);
  // A .netrc entry starts a line, or follows a log line's prefix ("[12:00] machine ...").
  const bool entry = is_word(text_, p, end, "machine") || (p == line_text() && is_word(text_, p, end, "default"));
  if (entry) {
    netrc_line_ = true;
    netrc_login_ = false;
  } else if (p == line_text()) {
    netrc_line_ = netrc_line_before_ && (is_word(text_, p, end, "login") || is_word(text_, p, end, "password") ||
                                         is_word(text_, p, end, "account"));
  }
  if (netrc_line_ && is_word(text_, p, end, "login")) netrc_login_ = true;
  if (const Tool tool = tool_named(text_, p, end); tool != Tool::None) line_tool_ = tool;
}

void Scrubber::name_cut_at_removal(std::size_t name, std::size_t end) {
  if (name < end) follow_name(name, end);
}

bool Scrubber::remove_pending(std::optional<SecretSpan>& pending) {
  if (!pending || p_ < pending->begin) return false;
  const SecretSpan span = *pending;
  pending.reset();
  // A rule that ran past its start covered it: it holds no value terminator.
  if (p_ != span.begin) return false;
  remove(span.begin, span.end);
  return true;
}

void Scrubber::lines_to(std::size_t to) {
  // A lone CR ends a line as LF does (old Mac text, a progress line rewritten in place); the LF
  // of a CRLF ends the same line again, which changes nothing.
  for (; lines_known_ < to; ++lines_known_) {
    if (!is_line_end(text_[lines_known_])) continue;
    line_begin_ = lines_known_ + 1;
    line_text_.reset();
    command_start_.reset();
    if (text_[lines_known_] == '\n' && lines_known_ > 0 && text_[lines_known_ - 1] == '\r') continue;
    netrc_line_before_ = netrc_line_;
    netrc_line_ = false;
    line_tool_ = Tool::None;
    armed_syntaxes_ = 0;
  }
}

std::size_t Scrubber::line_text() {
  if (!line_text_) line_text_ = skip_blanks(text_, line_begin_);
  return *line_text_;
}

std::size_t Scrubber::command_start() {
  if (!command_start_) command_start_ = after_log_prefix(text_, line_text());
  return *command_start_;
}

std::string Scrubber::run() {
  const std::string_view text = text_;
  const std::size_t n = text.size();
  while (p_ < n) {
    const std::size_t p = p_;
    if (remove_pending(url_secret_) || remove_pending(webhook_secret_) || remove_pending(option_secret_) ||
        remove_pending(below_secret_) || remove_pending(syntax_secret_)) {
      continue;
    }
    const char c = text[p];
    const bool name_start = is_name(c) && (p == resumed_ || !is_name(text[p - 1]));
    if (!name_start && !in(kRuleStart, c)) {
      // A credential syntax that starts with punctuation ("+login", ";jsessionid="), a JSON key
      // spelled with escapes, a key word that starts with a letter beyond ASCII.
      const bool wide = static_cast<unsigned char>(c) >= 0x80 && may_start_wide_key_word(c);
      if (in(kOtherStart, c) || wide) {
        // An armed syntax's option may start with punctuation too ("docker login <<< x").
        if ((scrub_detail::may_start_credential_syntax(c) || armed_syntaxes_ != 0) && credential_syntax(false)) continue;
      }
      // A share's name ("net use Z: \\nas\games PASSWORD") is a syntax's option too.
      if ((c == '/' || c == '\\') && armed_syntaxes_ != 0 && credential_syntax(false)) continue;
      if (in(kOtherStart, c) || wide) {
        if (c == '"' && escaped_json_key()) continue;
        if (wide) {
          if (const auto end = wide_key_word_end(text, p, p == resumed_); end && wide_key_word(*end)) continue;
        }
      }
      ++p_;
      continue;
    }
    if (name_start && name_rules(name_end(text, p))) continue;
    // "bearer" and one blank: the word stands on its own ("cupbearer" is no header).
    if ((c == 'b' || c == 'B') && (p == 0 || p == resumed_ || !in(kAlnum, text[p - 1])) &&
        matches_at(text, p, kBearer) && p + kBearer.size() < n && is_blank(text[p + kBearer.size()])) {
      // Exactly one blank after the word: "bearer" at the end of a sentence is no header.
      const std::size_t v = p + kBearer.size() + 1;
      const std::size_t end = marker_at(text, v) ? v + kRemoved.size() : word_value_end(text, v);
      // A private key after it goes whole, through its END line, as it would on its own.
      if (end > v && (marker_at(text, v) || (looks_like_token(text, v, end) && !private_key_block(text, v)))) {
        remove(v, end);
      } else {
        p_ = v;
      }
      continue;
    }
    if (c == 'e' && p >= token_free_until_) {
      if (auto end = json_web_token(text, p, token_free_until_)) {
        remove(p, *end);
        continue;
      }
    }
    if (c == '-') {
      if (auto end = private_key_block(text, p)) {
        remove(p, *end);
        continue;
      }
    }
    if (c == ':' && !url_secret_ && !webhook_secret_) {
      url_secret_ = url_password(text, p);
      webhook_secret_ = webhook_key(text, p);
      if (!url_secret_ && !webhook_secret_) url_secret_ = proxy_password(text, p, no_address_until_);
    }
    // No rule here: the byte is copied like any other. Byte by byte is the same as character by
    // character: every byte the rules look for is ASCII, and no byte of a multi-byte character
    // is a name character.
    ++p_;
  }
  out_.append(text.substr(copied_));
  return std::move(out_);
}

}  // namespace tarvo::launcher::scrub_detail
