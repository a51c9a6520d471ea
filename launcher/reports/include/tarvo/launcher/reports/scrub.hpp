#pragma once
// Masks secret values (bearer tokens, passwords, API keys, access tokens) in texts that go into
// a problem report, before they become archive entries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// Replaces every secret value it recognises with "[removed]" and copies everything else byte
// for byte. The rules, tried in this order at each position:
//  - access tokens of a form their services document (reports/data/token_formats.tsv: prefix,
//    alphabet and length; GitHub, Slack, Stripe, AWS key ids, Google, a chat bot's three parts,
//    ...), whole, whatever stands before them or after the letters of a word its service glues
//    to it (a messenger bot's API address: ".../bot<token>/sendMessage" keeps "bot");
//  - a secret where a tool, a protocol or a credential file writes one without a key word
//    (reports/data/credential_syntaxes.tsv: "IDENTIFIED BY '...'", "ConvertTo-SecureString
//    '...' -AsPlainText", "+login NAME PASSWORD", "+sv_setsteamaccount TOKEN", ";jsessionid=...",
//    "echo PASSWORD | docker login", "'PASSWORD' | ConvertTo-SecureString", a .pgpass line,
//    "rdesktop -p PASSWORD", "net use Z: \\nas\games PASSWORD", every line of a feed that
//    printf, echo or a here-string gives chpasswd ("printf 'bob:x\nann:y\n' | chpasswd"), ...;
//    SQL's bare password only in a statement that creates, alters, grants or connects to its user
//    or role ("CREATE USER", "ALTER ROLE", "CONNECT TO"), a quoted one after any "IDENTIFIED BY";
//    a one-letter option's case counts, a longer one's does not; a word that runs into a quote
//    at the syntax's end wraps the secret, which is the quoted text: "= PASSWORD('x')"). A protocol's or a console's command ("PASS x", "login NAME x",
//    "AUTH x") is taken at the line's start, also after the prefix a log puts there: dates and
//    times, a level, tags in brackets and a direction marker ("[chat] < PASS x", "> login kai
//    x"); a test runner's "PASS test_save_load" (a name of words whose first or last is "test")
//    is no password. A secret whose quote its line does not close runs to the line's end;
//  - a key word (token, password, passwd, pwd, pw, pass, passphrase, secret, apikey, api_key,
//    secret_key, private_key, credential(s), cookie, authorization, passcode, PIN (a number of
//    four to twelve digits, or a made-up value: "PIN: Waypoint" is a map's), one-time codes
//    (exchange_code, auth_code, authorization_code, code_verifier, device_code), the password's
//    name in other languages (reports/data/password_words.tsv: Passwort, mot de passe, parolă,
//    contraseña, пароль, 암호, ...; any case, composed or decomposed, a no-break space before
//    ':' as French writes it; where the word is also one of everyday speech, "parola", "heslo",
//    a value of words of letters alone is that speech) and the weaker key,
//    auth, session, sessionid, ticket, license, signature, sig; any case, '-' for '_') ending a
//    name, as the whole name or after a '_', a '-' or a small letter before a capital
//    ("db_password", "X-Amz-Signature", "AccountKey", "sessionId"); password, passwd and
//    passphrase also glued to the end of a name ("PGPASSWORD"), "pass" as the last part of a
//    longer name however it is joined and cased ("DB_PASS", "db_pass", "db-pass", "adminPass",
//    "DBPASS", "dbpass"; not after a word that makes it a kind of pass: "render_pass",
//    "battlePass", "subpass", nor in "BYPASS", "compass") or on its own before '=', in quotes or before ':' (not as the second word of a
//    name, "Render pass:"; after ':' a value that opens with a count, a state or a name of words,
//    or a word followed by a measure, is a result: "PASS: save_load (0.2 s)", "pass: 12/12
//    tests", "pass: shadow 2.1 ms"; a value that names a kind of pass, "pass: shadow"; the word
//    before may end a log's prefix, "02:00:00 PASS: x"); a JSON key spelled with escapes ("p\u0061ssword",
//    "\u5bc6\u7801"). The name may stand in quotes
//    ('"', '\'' or, inside a JSON string, '\"', or quotes that an encoding hides: "%22",
//    "\u0022", "\x22", "&quot;"); then come blanks or tabs, ':', '=', "=>" or
//    "%3D", white space (blanks, tabs; after '=' also a form feed or a vertical tab) and a
//    non-empty value, or the value on the next line after a ':' at the end of a line or after
//    '=' and a lone CR (that line holding that one word). Other forms: an XML element
//    ("<Password>x</Password>", '<entry name="password">x</entry>'), an attribute after a quoted
//    name ('key="ApiKey" value="x"'), and a value after blanks: a quoted one, one after a
//    setting's name ("sv_password x", "+password x"), or one that looks made up; after "is" or
//    "was" ("user_password is x") the value follows the verb, and so it does after the words that
//    say whose secret it is, whatever the key word: "of" or "for", perhaps "user" or "account",
//    and a name, quoted or not, then a verb, ':' or '=' ("the password of bob is x", "Password
//    for user 'bob': x"; after ':' or '=' the whole is a label, as a setting's name is). A value in
//    quotes runs to its closing quote, blanks and all; one that opens with an authorization
//    scheme (Bearer, Basic) keeps the scheme and loses what follows; a JSON list of strings loses
//    its strings; after ':' a YAML block indicator ('|' or '>') keeps the indicator and loses the
//    lines below that are more indented than the key's, and a YAML list below the key (also
//    below a plural of a strong key word: "secrets:", "tokens:") loses its items; a private key
//    block as the value goes whole. A value on the lines below its key is removed when the scan
//    reaches it, so the rest of the key's line (a comment) is scanned first. A lone CR ends a
//    line as LF does. A password's value ends where its form ends: right after '=' it is one
//    token, to white space, a quote, '&' or ';' ("password=x then ..." keeps the sentence);
//    after ':' (or '=' and a blank) it is the rest of the line, up to a later "name=" or
//    "name:" on it ("password: x took=35ms"; a "name:" after words that all say nothing secret
//    is a word of the phrase: "password: correct horse: x"), and on the line below its key a line more
//    indented than the key's. After ':' every strong key word's value goes as a password's does
//    ("secret: blue monkey sunrise" whole), unless it opens with a count or a state; and a game's
//    "Secret:" followed by two capitalised words names a hidden place or an achievement ("Secret:
//    The Hidden Cave unlocked" stays), while a phrase in small letters goes. The headers
//    "Cookie" / "Set-Cookie" lose the rest of their line (a JSON member's unquoted literal only
//    up to a terminator); the header "Authorization"
//    keeps its scheme word and loses the rest of its line. Not secrets: a value that is a number
//    of at most three digits, an ordinal or a measure ("2", "2nd", "1.9"), a state word (true,
//    false, null, none, ok, enabled, expired, ...), or a mask (one character repeated three times
//    or more: "****", "xxxx"; a mask word in brackets: "[REDACTED]", "<hidden>"); an option's
//    value that counts ("--pass 3"); a password's value whose every word is a state or result
//    word, a small number, a unit or punctuation ("changed successfully", "1.9 ms"; but "correct horse battery staple",
//    "true love forever" go); a header or cookie whose first word is a state ("pending (retry
//    2)"); a weak key
//    word's value that does not look made up (letters mixed with digits over 12 characters or
//    more, or 20 characters or more: "Key: F5", "Session: forest"; words joined by '-' or '.'
//    with a version's numbers are a name: "license: GPL-3.0-or-later"), a credential's value
//    that names its helper ("credential: manager"; 6 characters mixed suffice there); a name
//    right after '/' or '\' (a piece of a path: "/etc/passwd: ..."), a name that counts ("max_token",
//    "min-password"), and a "pwd" whose value is a folder ("PWD=/home/...");
//  - a command-line option ("-" or "--") whose name ends in a key word, then blanks and a value
//    that is no option: the value, to the next white space or its closing quote; also in an
//    argument list ("'--token', 'abc'"); tools' password options: "-pSECRET" on a line that
//    names mysql, mysqldump, mariadb, 7z or rar, sshpass's "-p SECRET", sqlcmd's (bcp, osql,
//    isql) "-P SECRET", redis-cli's "-a SECRET", mongosh's "-p SECRET", the password after a
//    user name in "-u user:password" / "--user" / smbclient's "-U user%password", and a Windows
//    switch after white space ("/password:SECRET");
//  - in a .netrc entry (a line that starts with "machine" or "default", the word "machine"
//    after a log line's prefix, or the entry's lines below) that named its login: the word
//    after "password";
//  - the base64 lines under a PuTTY key file's "Private-Lines: N";
//  - OAuth's "code=" in a URL's query or fragment; a cookie's "value" in an object of a cookie
//    export (one with "name" and "domain", "httpOnly", "hostOnly", "sameSite" or
//    "expirationDate");
//  - "Basic" and base64 that decodes to printable "user:password";
//  - the word "bearer" (not the end of a longer word, any case) and one blank or tab, followed by
//    a value that looks like a token (not only letters, or 20 characters or more; no small
//    number or ordinal);
//  - a JSON Web Token ("eyJ..." and two more base64url parts joined by '.') anywhere;
//  - a private-key block ("-----BEGIN ... PRIVATE KEY...-----", PGP's "PRIVATE KEY BLOCK", SSH2's
//    "---- BEGIN ... PRIVATE KEY ----") through its END line, or to the end of a text that cuts
//    it off, whole;
//  - in a URL, the password of "scheme://user:password@host" (the user stays; the password may
//    hold a blank or a quote), and a proxy's "user:password@host:port" written without a
//    scheme; a user part that is itself a token ("https://TOKEN@host/"; a removal in the host
//    leaves the password read up to the first '@'), and a webhook's key: the path after a
//    segment "webhooks", "webhook" or "webhookb2", or the whole path on a "hooks." host.
// The rules read the text with a full-width ':', '=', '_', letter or digit as its ASCII self
// ("密码：x", "ｐａｓｓｗｏｒｄ=x"), the ideographic space as a blank, and without zero-width
// characters, soft hyphens ("pass\u200Bword") and a terminal's colour codes (ESC '[', digits and ';',
// 'm': in "\x1b[31mpassword\x1b[0m: x"); the result keeps the text's own bytes outside what it
// removes, and a removal that ends on a wider character takes all of its bytes.
// An unquoted value otherwise runs up to the first scrub_value_end terminator. A value that is
// already the marker stays as it stands. One pass removes all that a second would: a scrubbed
// text comes back unchanged. Linear in the text's length; never fails. Called by the report
// builder on its worker thread for logs, crash texts, crash-report texts and the diagnostic
// survey; any thread may call it.
std::string scrub_report_text(std::string_view text);

// The index of the first value terminator (tab, LF, FF, CR, blank, '"', '&', '\'', ')', ',',
// ';', '<', '>', ']', '}') at or after `from`, or text.size() when there is none.
std::size_t scrub_value_end(std::string_view text, std::size_t from);

}  // namespace tarvo::launcher
