#pragma once
// The scrubber's rules, one family a file beside its tables: the key words and how names join
// them, the forms a value takes and where it ends, what a value's words say, the phrase rules,
// values below their key, encoded keys, command lines, tokens, URLs and key blocks. Each takes
// the text and a position and answers the span of a secret, or nothing; the scrubber
// (scrubber.cpp, name_rules.cpp) runs them. Pure functions of the text; any thread.

#include "reading.hpp"
#include "tarvo/launcher/reports/scrub.hpp"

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

// How far the value of a key word runs when it is not in quotes.
enum class ValueForm : std::uint8_t {
  Word,         // up to the first value terminator
  Credentials,  // an authorization header: after its scheme word, to the end of the line
  Line,         // a cookie header (pairs separated by "; "): to the end of the line
  Phrase,       // a password, which may hold blanks: after '=' one token (to white space or its
                // closing quote); after ':' (or '=' and a blank) to the end of the line or the
                // next "name=" or "name:" on it, unless every word is a state, a count or a unit
};

// Where in a name a key word counts.
enum class Joins : std::uint8_t {
  Part,    // the whole name, or after a '_' or '-' in it: "db_password", "X-Api-Key"
  Suffix,  // also glued to the end of a name: "PGPASSWORD", "newpassword"
  LastPart, // only as the last part of a longer name, however it is joined and cased: "DB_PASS",
            // "db_pass", "db-pass", "adminPass" (not after a word of kPassKinds: "render_pass")
};

// How sure a key word is to name a secret.
enum class Strength : std::uint8_t {
  Strong,  // a password or token: any value but a small number or a state word is secret
  Weak,    // a session, key, ticket, licence or signature may also be a plain name or a count
           // ("Key: F5", "session: forest"): only a value that looks made up is secret
  Helper,  // a credential may name the helper that keeps it ("credential: manager"): a value
           // that mixes letters and digits over 6 characters or more, or is long, is secret
  Everyday,  // the password's name in a language where it is also a word of everyday speech
             // ("parola" is also Italian for "word", "heslo" Czech for "slogan"): a value of
             // words of letters ("parola: CASA (4 lettere)", "heslo: zobrazeno") is that speech;
             // one with a digit or a symbol in a word is a password
};

struct KeyWord {
  // Lower case, '_' standing for '_' or '-'; compared without regard to ASCII case.
  std::string_view word;
  ValueForm form;
  Joins joins = Joins::Part;
  Strength strength = Strength::Strong;
  // A PIN or a passcode is a number: four digits or more are as made up as a key's letters and
  // digits ("your PIN is 583920"), where a password's value would have to mix them.
  bool number = false;
};

// How the name at `p` is quoted: not, in '"', or in '\"' (JSON inside a JSON string).
enum class Quoting : std::uint8_t { None, Quote, Escaped };

// "pass" on its own names a password as a quoted key ({"pass": ...}) or before '=' ("pass=");
// "PASS: test_x" is a test's result.
inline constexpr KeyWord kPass = {"pass", ValueForm::Phrase};

// Tools whose password option a command line may carry.
enum class Tool : std::uint8_t {
  None,
  Glued,    // mysql, mysqldump, mariadb, 7z, rar: "-pSECRET"
  Sshpass,  // sshpass: "-p SECRET" or "-pSECRET"
  Sqlcmd,   // sqlcmd, bcp, osql, isql: "-P SECRET" or "-PSECRET"
  Redis,    // redis-cli: "-a SECRET"
  Mongo,    // mongo, mongosh, mongodump, mongorestore, ...: "-p SECRET"
};

// The password's name in other languages that holds a letter beyond ASCII or a blank
// ("contraseña", "mot de passe", "пароль", "密码"; reports/data/password_words.tsv), in the
// spellings a text holds: any of its cases, composed or decomposed.
inline constexpr KeyWord kWidePassword = {"password", ValueForm::Phrase};

// ---- key_words.cpp -----------------------------------------------------------------------------
// The key word a name [begin, end) ends with, or nothing. The dashes of a command-line option
// are no part of the name.
const KeyWord* key_word_ending(std::string_view text, std::size_t begin, std::size_t end);

// The shell's PWD (and a configuration's "pwd: /srv/game") names the working folder: a value
// that starts like a path is no password.
bool pwd_names_folder(std::string_view text, std::size_t name, std::size_t name_end_at, std::size_t value);

// Whether a spelling of the password's name written beyond ASCII (kWidePassword) may start with
// byte `c`.
bool may_start_wide_key_word(char c);

// The end of such a spelling at `p`, or nothing. A word of a script without spaces (Chinese,
// Japanese, Korean, Thai) may end a longer word ("新密码"); the others stand on their own.
std::optional<std::size_t> wide_key_word_end(std::string_view text, std::size_t p, bool after_removal);

// Whether [begin, end) opens with a word that makes "pass" a kind of pass, on its own or as the
// first part of a name: "shadow", "render_shadow_cascade" (the renderer's passes in "pass:
// shadow", "PASS render_shadow_cascade").
bool names_a_kind_of_pass(std::string_view text, std::size_t begin, std::size_t end);

// ---- value_ends.cpp ----------------------------------------------------------------------------
// The end of an unquoted value that runs to a terminator. A value that is already the marker
// runs past the marker's own ']', so that scrubbing a scrubbed text changes nothing. The
// backslash of an escaped quote ('\"', JSON inside a JSON string) stays with its quote.
std::size_t word_value_end(std::string_view text, std::size_t from);

// The end of a value opened by `quote`: its closing quote (a backslash escapes the next
// character), or the end of the line when it is never closed.
std::size_t quoted_value_end(std::string_view text, std::size_t from, char quote);

// The end of a string value of JSON that is itself inside a JSON string (`\"` opened it): read
// with the outer escapes undone, it ends at its own closing quote; the backslash of the outer
// escape stays outside. A bare '"' ends the outer string, and so the value too.
std::size_t escaped_value_end(std::string_view text, std::size_t from);

// Where the secret starts in a value that begins at `at` (`quote` is its opening quote, or NUL):
// after an authorization scheme and its blanks when the value opens with one, so the scheme
// stays readable; otherwise at `at`. npos for an authorization header that holds a known scheme
// and nothing after it: nothing to remove.
std::size_t secret_start(std::string_view text, std::size_t at, ValueForm form, char quote);

// The end of a password's value right after '=': one token, up to white space, a quote, '&' or
// ';' ("password=hunter2 then ...", "?pass=x&user=y", "Password=x;Database=y"), less the
// closing brackets at its end that it did not open ("(password=hunter2)").
std::size_t token_end(std::string_view text, std::size_t begin);

// ---- yaml_blocks.cpp ---------------------------------------------------------------------------
// A YAML block scalar ("password: |" or "password: >-" and the value on the lines below, more
// indented than the key's line) whose indicator stands at `at`: the span from the first line's
// text to the last line's end. Nothing when `at` holds no indicator or no line follows.
std::optional<SecretSpan> block_scalar(std::string_view text, std::size_t at, std::size_t key_indent);

// Whether `at` holds a block indicator whose comment holds a removal's marker ("password: | #
// [removed]"): the block was judged before that removal, which may have run through its lines
// (a private key in the comment) or taken the start of what made them no block (a key word's
// value that took a private key's first dashes). Its lines stand as that judgement left them,
// and the indicator's line is no value.
bool block_comment_holds_a_removal(std::string_view text, std::size_t at);

// A JSON array of strings at `at` ("set-cookie": ["a=1; Path=/", "b=2"]): the span up to its
// closing bracket, or to the end of the line when it does not close there. The bracket stays:
// after the marker it ends the value, as any terminator would, when the text is scrubbed again.
std::optional<SecretSpan> string_list(std::string_view text, std::size_t at);

// A YAML list on the lines below a key whose ':' ends its line at `at` ("secrets:" and "  - x"
// a line): the span from the first item's value to the end of the last item's line. Items may
// stand as far in as the key itself; the first line that is no item ends the list.
std::optional<SecretSpan> yaml_list(std::string_view text, std::size_t at, std::size_t key_indent);

// A value on the line after a key word and its ':' ("Password:\n  hunter2"): that line holds one
// word, perhaps in quotes and followed by ',' or ';'; or, for a password, the words of a line
// more indented than the key's ("password:\n  correct horse battery staple"). `at` is the end of
// the key's line.
std::optional<SecretSpan> next_line_value(std::string_view text, std::size_t at, const KeyWord& key,
                                          std::size_t key_indent);

// ---- value_words.cpp ---------------------------------------------------------------------------
// Whether the word [begin, end) counts or tells a state, and so is no secret: a number of at
// most three digits, perhaps negative, an ordinal or a measure ("2", "-1", "2nd", "1.9"), or a
// state word.
bool counts(std::string_view text, std::size_t begin, std::size_t end);

bool counts_or_tells_a_state(std::string_view text, std::size_t begin, std::size_t end);

// Whether [begin, end) looks made up, as keys and tokens are, rather than a name or a word: no
// white space, and letters mixed with digits over at least `least` characters, or 20 or more.
// No bracket either: a value that holds the marker of a removal inside it must be judged as
// it was before that removal, and was no key then. Words joined by '-' or '.', with a version's
// numbers among them, are a name ("GPL-3.0-or-later", "Apache-2.0"), however long.
bool looks_made_up(std::string_view text, std::size_t begin, std::size_t end, std::size_t least);

// Whether [begin, end) looks made up for key word `key`: as looks_made_up has it, or for a key
// word whose secret is a number, four to twelve digits.
bool made_up_for(const KeyWord& key, std::string_view text, std::size_t begin, std::size_t end, std::size_t least);

// Whether the value [begin, end) of key word `key` is to be removed: it neither counts nor
// tells a state, and a weak key word's value looks made up.
bool value_is_secret(std::string_view text, std::size_t begin, std::size_t end, const KeyWord& key);

// Whether an unquoted value that runs to the end of its line [begin, end) opens with a word that
// counts or tells a state, followed by more text: the line goes on about something else
// ("Authorization: none given, ..."). For a cookie or a header's credentials only.
bool opens_with_a_state(std::string_view text, std::size_t begin, std::size_t end);

// Whether a word [begin, end) of a value says nothing secret: a state or result word, a small
// number (perhaps with its unit glued to it: "40%", "35ms"), a unit, a mask or punctuation.
// Brackets, quotes and a comma or full stop around it do not count.
bool says_nothing_secret(std::string_view text, std::size_t begin, std::size_t end);

// Whether every word of the value [begin, end) says nothing secret: "changed successfully",
// "1.9 ms", "pending (retry 2)". A passphrase has a word of its own ("correct horse ...").
bool every_word_says_nothing_secret(std::string_view text, std::size_t begin, std::size_t end);

// Whether [begin, end) opens with two words in title case, letters alone: "The Hidden Cave".
bool opens_with_a_title(std::string_view text, std::size_t begin, std::size_t end);

// ---- phrases.cpp -------------------------------------------------------------------------------
// Whether the word at `at` names the next value of a line: a name and '=' and a value, or ':'
// and white space, right after it ("took=35ms", "SSAO_PASS: 0.4").
bool names_a_value(std::string_view text, std::size_t at);

// The end of a password's value after ':' that starts at `begin`: the end of its line, or the
// last word before a word that names the next value on it ("password: x took=35ms").
// The words are split at white space as every_word_says_nothing_secret splits them: each step
// passes one byte of white space or one whole word, so the scan always moves on (a form feed or
// a vertical tab between words is white space too, not a word of no length).
// A "name:" after words that all say nothing secret, with no ',' or ';' after them, is a word of
// the phrase, not the next field: a passphrase may open with a state word ("password: correct
// horse: x"); "SHADOW_PASS: 1.9 ms, SSAO_PASS: 0.4 ms" lists two fields.
// No word that starts `most` bytes or more after `begin` belongs to the phrase.
std::size_t phrase_end(std::string_view text, std::size_t begin, std::size_t most = std::string_view::npos);

// Whether the key at `p` follows an opening bracket on its line: "(pass: hunter3)".
bool opened_before(std::string_view text, std::size_t p);

// Whether "pass" at `p`, followed by ':', names a password: not the second word of a name
// ("Render pass: Shadow", "Season pass: 2"), unless that word ends a log's prefix
// ("02:00:00 PASS: x"). Its value is judged too (see pass_value_reads_as_a_result).
bool pass_names_a_password(std::string_view text, std::size_t p);

// Whether the value [begin, end) of "pass" on its own after ':' reads as a result rather than a
// password. "pass" names a test's, a renderer's or a game's pass as often as a password, so its
// value must look like one: a value that opens with a count or a state ("14 (11 completed)",
// "12/12 tests"), with the name of a thing ("save_load_roundtrip (0.2 s)", "test_inventory_stack")
// or with one word of letters followed only by words that say nothing secret ("shadow 2.1 ms")
// is a result. A word alone ("PASS: x"), letters mixed with digits or symbols ("hunter3") or a
// phrase ("correct horse") is a password.
bool pass_value_reads_as_a_result(std::string_view text, std::size_t begin, std::size_t end);

// Whether [begin, end) is a name of two or more words of letters joined by '_', '.', '/', ':' or
// '-': a test's, a function's or a file's ("save_load_roundtrip", "io.load").
bool names_a_thing(std::string_view text, std::size_t begin, std::size_t end);

// ---- key_word_value.cpp ------------------------------------------------------------------------
// The words a sentence joins a key word to its value with, at `at`: a verb ("is", "was", "has
// been"), perhaps a word of time after it ("now", "still") and a change's participle and "to"
// ("set to", "changed to"), or such a participle alone; a ':' right after the last word goes
// with them ("was: X"). Their end, or nothing when no verb stands there.
std::optional<std::size_t> verb_phrase_end(std::string_view text, std::size_t at);

// The words after a key word that say whose secret it is, at `at`: "of" or "for", perhaps "user"
// or "account", and a name, quoted or not ("of bob", "for user 'bob'", "for account \"ann\""),
// then a ':' or '=', or a verb as verb_phrase_end reads it. Where the value may start, and
// whether a verb joined it; nothing when no such words stand there.
struct OwnerPhrase {
  std::size_t end = 0;
  bool verb = false;
};
std::optional<OwnerPhrase> owner_phrase_end(std::string_view text, std::size_t at);

// The text of an element or of the content after a tag at `from` ("<Password>x</Password>",
// '<entry name="password">x</entry>'): up to the next '<' or the end of the line.
std::optional<SecretSpan> element_text(std::string_view text, std::size_t from, const KeyWord& key);

// A key-word match for the name [p, end), quoted as `quoting` (with `quote`), on a line indented
// by `key_indent`; `command` tells that the name is a setting given on a command line or a
// console ("+password x", "rcon_password x"). The secret's start and end, or nothing when the
// rule does not apply.
std::optional<SecretSpan> key_word_value(std::string_view text, std::size_t p, std::size_t end, Quoting quoting,
                                         char quote, std::size_t key_indent, bool command,
                                         const KeyWord* known = nullptr);

// ---- key_blocks.cpp ----------------------------------------------------------------------------
// The lines of a PuTTY key file's "Private-Lines: N" at [p, end): up to N lines of base64 below
// it, the span from the first to the end of the last. A line that is no base64 (the marker, once
// scrubbed) ends them.
std::optional<SecretSpan> putty_private_lines(std::string_view text, std::size_t p, std::size_t end);

// A private key at `p`: a PEM or OpenPGP armour line "-----BEGIN <label>-----" whose label holds
// "PRIVATE KEY" ("RSA PRIVATE KEY", "PGP PRIVATE KEY BLOCK"), or the SSH2 form
// "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----". The end of its block, through the line that
// ends it ("END <label>"), or the end of the text when the block was cut off.
std::optional<std::size_t> private_key_block(std::string_view text, std::size_t p);

// ---- encoded_keys.cpp --------------------------------------------------------------------------
// The quote of a key written in an encoding that hides its quotes: URL encoding ('%22password%22'
// in a query that carries JSON), a JSON or script escape ('\u0022password\u0022'), an HTML
// entity ('&quot;password&quot;'). The name [p, end) holds the encoded quote's digits when they
// are name characters: `key` is set to where the key itself starts.
std::string_view encoded_quote(std::string_view text, std::size_t p, std::size_t end, std::size_t& key);

// A member whose key [key, end) is a key word in encoded quotes `quote`: the value after the
// closing quote and ':' or '=' (raw or URL-encoded), up to its own closing quote, or for an
// unquoted value up to a terminator or the next encoded character.
std::optional<SecretSpan> encoded_member(std::string_view text, std::size_t key, std::size_t end,
                                         std::string_view quote);

// A JSON key whose letters are written as escapes ("p\u0061ssword", "\u0070ass",
// "\u5bc6\u7801") in quotes that open at `p`: the key as its letters read (UTF-8, ASCII letters
// in lower case), and the index of its closing quote. Nothing when the key holds no escape, an
// escape of no character of its own (NUL, half of a surrogate pair) or is long.
std::optional<std::pair<std::string, std::size_t>> escaped_key(std::string_view text, std::size_t p);

// ---- urls.cpp ----------------------------------------------------------------------------------
// OAuth's authorization code in a redirect URL's query or fragment ("?code=...&state=..."): the
// name [p, end) is "code" right after '?', '&' or '#'.
std::optional<SecretSpan> query_code(std::string_view text, std::size_t p, std::size_t end);

// A URL's "user:password@" at the "://" at `p`: the password's span, or nothing. The user info
// ends at the last '@' before the host ends.
std::optional<SecretSpan> url_password(std::string_view text, std::size_t p);

// A proxy's "user:password@host:port" written without a scheme ("bob:X@proxy.example:8080", as
// a proxy setting stands in a configuration or a log), at the ':' at `p` after its user: the
// password's span, or nothing. `no_address_until` is where an earlier call's scan stopped
// without finding one: a ':' before it is passed over at once, so that a long word of many ':'
// is read once.
std::optional<SecretSpan> proxy_password(std::string_view text, std::size_t p, std::size_t& no_address_until);

// A webhook's URL at the "://" at `p` carries its own key: the path after a segment "webhooks"
// ("webhook", "webhookb2"), or the whole path on a "hooks." host; the span to the path's end
// (the query, a ':' or a value terminator). Nothing when there is none.
std::optional<SecretSpan> webhook_key(std::string_view text, std::size_t p);

// ---- command_lines.cpp -------------------------------------------------------------------------
// A command-line option [p, end) that names a secret and takes its value as the next argument:
// "--password hunter2", "-token abc", or an argument list's "'--password', 'hunter2'". The
// value's span, or nothing; a next argument that is itself an option is no value.
std::optional<SecretSpan> option_value(std::string_view text, std::size_t p, std::size_t end);

// The value of a .netrc "password" at [p, end): the next word.
std::optional<SecretSpan> netrc_password(std::string_view text, std::size_t p, std::size_t end);

Tool tool_named(std::string_view text, std::size_t p, std::size_t end);

// The password of a tool's option at the name [p, end) after a `tool` named on the line: glued
// to its letter ("-pSECRET", "-PSECRET") or as the next argument ("-p SECRET", "-P SECRET",
// "-a SECRET"), as each tool takes it.
std::optional<SecretSpan> tool_password(std::string_view text, std::size_t p, std::size_t end, Tool tool);

// The password in a user option at the name [p, end): the part after ':' (or smbclient's '%')
// of "curl -u user:password", "smbclient -U user%password"; a user and group id
// ("-u 1000:1000") is no password.
std::optional<SecretSpan> user_option_password(std::string_view text, std::size_t p, std::size_t end);

// A Windows tool's switch at the name [p, end) right after a '/' that follows white space:
// "/password:SECRET", "/p:..." aside.
std::optional<SecretSpan> switch_password(std::string_view text, std::size_t p, std::size_t end);

// ---- tokens.cpp --------------------------------------------------------------------------------
// Whether [p, end) is an access key of a documented form (the token formats' table), found
// without a key word.
bool is_known_token(std::string_view text, std::size_t p, std::size_t end);

// "Basic " and the base64 of "user:password" at the name "basic" [p, end): the credentials'
// span. Decoding tells credentials from a sentence ("basic settings"): they decode to printable
// ASCII with a ':' in it, a word almost never does.
std::optional<SecretSpan> basic_credentials(std::string_view text, std::size_t p, std::size_t end);

// A bare "bearer" is followed by a token, not by a word of a sentence ("the bearer of"): the
// value holds something other than letters, or is long.
bool looks_like_token(std::string_view text, std::size_t begin, std::size_t end);

// A JSON Web Token at `p`: three base64url parts joined by '.', the first (its header) starting
// "eyJ" ('{"' encoded), the second not empty; an unsigned token's empty third part and further
// parts (an encrypted token has five) belong to it. The end of the token, or nothing; `first_end`
// is set to the end of the first part: no later "eyJ" inside it can start a token.
std::optional<std::size_t> json_web_token(std::string_view text, std::size_t p, std::size_t& first_end);

// ---- log_lines.cpp -----------------------------------------------------------------------------
// Where a line's own text starts after a log's prefix (see log_prefix_piece_end), from the
// line's first byte that is no blank.
std::size_t after_log_prefix(std::string_view text, std::size_t from);

// Whether [begin, end) names a test, as a test runner's "PASS test_save_load" does: two or more
// words of letters, joined by '_', '.', '/', ':' or '-', the first or the last "test" or "tests".
bool names_a_test(std::string_view text, std::size_t begin, std::size_t end);

}  // namespace tarvo::launcher::scrub_detail
