#pragma once
// Masks secret values (bearer tokens, passwords, API keys, access tokens) in texts that go into
// a problem report, before they become archive entries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// Replaces every secret value it recognises with "[removed]" and copies everything else byte
// for byte. The rules, tried in this order at each position:
//  - a key word (token, password, passwd, pwd, passphrase, secret, apikey, api_key, secret_key,
//    private_key, authtoken, ... any case, '-' for '_') ending a name, as the whole name or
//    after a '_' or '-' in it ("db_password", "X-Api-Key", "AWS_SECRET_ACCESS_KEY"), optionally
//    in quotes, then blanks or tabs, ':', '=' or "%3D", blanks or tabs and a non-empty value. A
//    value in quotes ('"' or '\'') runs to its closing quote, blanks and all; one that opens with
//    an authorization scheme (Bearer, Basic) keeps the scheme and loses what follows. Passwords,
//    passphrases and the headers "Cookie" / "Set-Cookie" lose the rest of their line (a JSON
//    member's unquoted literal only up to a terminator); the header "Authorization" keeps its
//    scheme word and loses the rest of its line;
//  - "bearer" and one blank or tab (any case, also inside a word) followed by a value;
//  - a JSON Web Token ("eyJ..." and two more base64url parts joined by '.') anywhere;
//  - a PEM private-key block ("-----BEGIN ... PRIVATE KEY-----" through its END line, or to the
//    end of a text that cuts it off), whole;
//  - the password of "scheme://user:password@host" (the user stays).
// An unquoted value otherwise runs up to the first scrub_value_end terminator. A scrubbed text
// comes back unchanged. Linear in the text's length; never fails. Called by the report builder
// on its worker thread for logs, crash texts, crash-report texts and the diagnostic survey; any
// thread may call it.
std::string scrub_report_text(std::string_view text);

// The index of the first value terminator (tab, LF, FF, CR, blank, '"', '&', '\'', ')', ',',
// ';', '<', '>', ']', '}') at or after `from`, or text.size() when there is none.
std::size_t scrub_value_end(std::string_view text, std::size_t from);

}  // namespace tarvo::launcher
