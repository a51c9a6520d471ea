#pragma once
// The scrubber's tables, read from the data files embedded at build time
// (reports/data/token_formats.tsv, reports/data/credential_syntaxes.tsv,
// reports/data/password_words.tsv): access tokens known by their documented form, the places
// where tools, protocols and credential files write a secret without a key word, and the
// password's name in other languages. Read once, on first use; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::launcher::scrub_detail {

// The end of a token of a documented form that starts at `p`, or nothing. `p` starts a name
// (the byte before it is no letter, digit, '_' or '-').
std::optional<std::size_t> known_token_end(std::string_view text, std::size_t p);

// Whether a secret that the scan removes wherever it starts, also inside a word, starts at `p`:
// a JSON Web Token, a private key, a token glued to the letters of a word. A word it is glued to
// ends there, as it does once the secret is removed (tokens.cpp).
bool removed_wherever_it_starts(std::string_view text, std::size_t p);

// Whether a removal's marker starts at `p`, for the syntaxes' reading (tokens.cpp).
bool removal_marker_at(std::string_view text, std::size_t p);

// Whether a credential syntax may start with byte `c` (in any case).
bool may_start_credential_syntax(char c);

// The secret of a credential syntax that starts at `p`, or nothing. `line_start` tells that `p`
// is the first byte of its line that is no blank; `name_start` that no letter, digit, '_' or
// '-' stands before it. The secret may be a marker that a scrub left; the caller judges it.
// A syntax that names a tool and then, anywhere later on the line, its option and secret
// ("docker login{any} -p {secret}") is armed by the tool's name: `armed` gets its bit, and its
// secrets are found by armed_syntax_secret at each of its options on that line.
// `after_fields` when the syntax opens with a field of any text rather than its own words (a
// .pgpass line's "host:port:db:user:"): a key word's value may stand there.
// A feed of lines ("printf 'bob:X\nann:Y\n' | chpasswd") holds a secret a line: [begin, end) is
// the first, `more` the others in order.
struct SyntaxSecret {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool after_fields = false;
  std::vector<std::pair<std::size_t, std::size_t>> more;
};
std::optional<SyntaxSecret> credential_syntax_secret(std::string_view text, std::size_t p, bool line_start,
                                                     bool name_start, std::uint64_t& armed);

// The secret of an armed syntax whose option starts at `p` (after white space), or nothing.
std::optional<SyntaxSecret> armed_syntax_secret(std::string_view text, std::size_t p, std::uint64_t armed);

// The password's name in another language: `word` in lower case and composed (NFC), '_' standing
// for '_' or '-'; `ending` when it may also end a longer word ("Benutzerpasswort", "新密码");
// `everyday` when it is also a word of everyday speech in its language ("parola", "heslo").
struct PasswordWord {
  std::string language;
  std::string word;
  bool ending = false;
  bool everyday = false;
};
const std::vector<PasswordWord>& password_words();

// The words of password_words() that hold a letter beyond ASCII or a blank, spelled as a text
// holds them: in lower case, with a capital first and in capitals (the language's capitals and
// the plain ones: "ŞİFRE", "ŞIFRE"), each composed (NFC) and decomposed (NFD). The words of ASCII
// letters alone are key words of the name rules, which compare without regard to case.
struct PasswordSpelling {
  std::string text;
  bool ending = false;
};
// The spellings whose first byte is `c`.
const std::vector<PasswordSpelling>& password_spellings_starting_with(unsigned char c);

// The names of the rows of each table, in order: for the tests that take each row.
std::vector<std::string> token_format_names();
std::vector<std::string> credential_syntax_names();
// "language word" for each row of password_words().
std::vector<std::string> password_word_names();

}  // namespace tarvo::launcher::scrub_detail
