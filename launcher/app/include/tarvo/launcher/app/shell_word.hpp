#pragma once
// Text for the commands the launcher's sentences tell the player to paste into a shell.

#include <string>
#include <string_view>

namespace tarvo::launcher {

// `text` as one word of a shell command line: as it is when it holds only plain characters,
// else in single quotes (a quote in it written '\''). Pure.
std::string shell_word(std::string_view text);

}  // namespace tarvo::launcher
