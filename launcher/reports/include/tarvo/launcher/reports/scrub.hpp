#pragma once
// Masks secret values (bearer tokens, passwords, API keys, access tokens) in texts that go into
// a problem report, before they become archive entries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// Replaces every secret value it recognises with "[removed]" and copies everything else byte
// for byte. Three rules, tried in this order at each position:
//  - "bearer " (any case, exactly one blank, also inside a word) followed by a value;
//  - a key word (authtoken, access_token, password, secret, apikey, client_secret, ... any case)
//    standing as a whole word, optionally in quotes, then blanks, ':' or '=', blanks and a
//    non-empty value. A value in quotes ('"' or '\'') runs to its closing quote, blanks and all;
//    one that opens with an authorization scheme (Bearer, Basic) keeps the scheme and loses what
//    follows. The headers "Authorization" (any scheme word is kept) and "Cookie" / "Set-Cookie"
//    lose the rest of their line;
//  - the password of "scheme://user:password@host" (the user stays).
// An unquoted value otherwise runs up to the first scrub_value_end terminator. Linear in the
// text's length; never fails. Called by the report builder on its worker thread for logs, crash
// texts, crash-report texts and the diagnostic survey; any thread may call it.
std::string scrub_report_text(std::string_view text);

// The index of the first value terminator (tab, LF, FF, CR, blank, '"', '&', '\'', ')', ',',
// ';', '<', '>', ']', '}') at or after `from`, or text.size() when there is none.
std::size_t scrub_value_end(std::string_view text, std::size_t from);

}  // namespace tarvo::launcher
