#pragma once
// Turning bytes from outside (a child's output, a report file, a path) into text.

#include <string>
#include <string_view>

namespace tarvo::core {

// `bytes` as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD, the rest is
// copied unchanged (so valid UTF-8 comes back as it was). Any thread.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (which must be a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tarvo::core

namespace tarvo::core {

// `text` without the white space (as Unicode defines it: ASCII blanks and controls 09-0D,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace tarvo::core
