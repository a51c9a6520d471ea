// The report text scrubber: which values become "[removed]" and what stays byte for byte.
#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../src/scrub/tables.hpp"
#include "tarvo/launcher/reports/scrub.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

using namespace std::string_view_literals;

struct Case {
  const char* name;
  std::string_view in;
  std::string_view out;
};

constexpr Case kRuleCases[] = {
    {"bearer with a value", "Authorization: Bearer abc.def-123\n", "Authorization: Bearer [removed]\n"},
    {"bearer at the very end", "Authorization: Bearer ", "Authorization: Bearer "},
    {"capital BEARER, value, then a further word", "BEARER tok3n rest", "BEARER [removed] rest"},
    {"bearer needs exactly one blank", "bearer  abc", "bearer  abc"},
    {"password with =", "password=hunter2\n", "password=[removed]\n"},
    {"Password with blank colon blank", "Password : hunter2\nend", "Password : [removed]\nend"},
    {"empty value at the line end", "password=\nnext", "password=\nnext"},
    {"= then a blank then a value", "password= hunter2", "password= [removed]"},
    {"JSON member", R"({"token": "abc"})", R"({"token": "[removed]"})"},
    {"JSON value with a blank: the whole string", R"({"secret": "two words"})", R"({"secret": "[removed]"})"},
    {"access_token before &", "https://x/?access_token=abc123&next=1", "https://x/?access_token=[removed]&next=1"},
    {"mytoken is no key word", "mytoken=abc", "mytoken=abc"},
    {"token2 is no key word", "token2=abc", "token2=abc"},
    {"client_secret", "client_secret=abc&x=1", "client_secret=[removed]&x=1"},
    {"access-token: token after a hyphen", "access-token=abc", "access-token=[removed]"},
    {"api-key", "api-key=abc", "api-key=[removed]"},
    {"key word in a sentence", "the token expired", "the token expired"},
    {"tab before =", "token\t=abc", "token\t=[removed]"},
    {"\"tokens\" is no key word", R"({"tokens": "abc"})", R"({"tokens": "abc"})"},
    {"quoted key word not closed at once", R"("token x": "abc")", R"("token x": "abc")"},
    {"non-ASCII before a key word", "ätoken=abc", "ätoken=[removed]"},
    {"non-ASCII copied unchanged", "Grüße 東京 ✓", "Grüße 東京 ✓"},
    {"key word at the text's end", "token", "token"},
    {"bearer inside a word", "xbearer secret1", "xbearer secret1"},
    {"value ends at the text's end", "apikey:xyz", "apikey:[removed]"},
    {"colon slash dot question stay in a value", "secret=a:b/c.d?e=f g", "secret=[removed] g"},
    {"vertical tab stays in a value", "secret=a\vb c", "secret=[removed] c"},
    {"value in quotes with blanks only after", "token: \"", "token: \""},
    {"only blanks after the separator", "token =   ", "token =   "},
    {"case kept in what is copied", "AccessToken = Abc", "AccessToken = [removed]"},
    {"every terminator ends a value",
     "token=a\tx token=b\nx token=c\fx token=d\rx token=e x token=f\"x token=g&x token=h'x token=i)x "
     "token=j,x token=k;x token=l<x token=m>x token=n]x token=o}x",
     "token=[removed]\tx token=[removed]\nx token=[removed]\fx token=[removed]\rx token=[removed] x "
     "token=[removed]\"x token=[removed]&x token=[removed]'x token=[removed])x token=[removed],x "
     "token=[removed];x token=[removed]<x token=[removed]>x token=[removed]]x token=[removed]}x"},
    {"a key word whose value is a bearer scheme", "token: Bearer abc", "token: Bearer [removed]"},
    {"a key word whose value is a basic scheme", "secret = basic abc def", "secret = basic [removed] def"},
    {"a scheme word alone is the value", "token: Bearer", "token: [removed]"},
    {"refresh_token and session token", "refresh_token=a sessiontoken=b", "refresh_token=[removed] sessiontoken=[removed]"},
    {"empty text", "", ""},
};

constexpr Case kKeyWordCases[] = {
    {"authorizedtoken", "AuthorizedToken=v1 x", "AuthorizedToken=[removed] x"},
    {"authtoken", "authtoken: v2", "authtoken: [removed]"},
    {"accesstoken", R"({"accessToken":"v3"})", R"({"accessToken":"[removed]"})"},
    {"access_token", "access_token=v4&a=1", "access_token=[removed]&a=1"},
    {"refreshtoken", "REFRESHTOKEN = v5", "REFRESHTOKEN = [removed]"},
    {"refresh_token", R"("refresh_token": "v6")", R"("refresh_token": "[removed]")"},
    {"sessiontoken", "sessionToken=v7;", "sessionToken=[removed];"},
    {"token", "token=v8", "token=[removed]"},
    {"password", "Password: v9", "Password: [removed]"},
    {"secret", "secret=v10", "secret=[removed]"},
    {"apikey", "apiKey=v11", "apiKey=[removed]"},
    {"api_key", "?api_key=v12&b=2", "?api_key=[removed]&b=2"},
    {"client_secret", R"({"client_secret": "v13"})", R"({"client_secret": "[removed]"})"},
    {"clientsecret", "clientSecret: v14", "clientSecret: [removed]"},
    {"authorization", "Authorization: v15", "Authorization: [removed]"},
    {"cookie", "Cookie: v16", "Cookie: [removed]"},
};

// Standard secret forms beyond a key word and one value: the secret part goes, what names it stays.
constexpr Case kCredentialCases[] = {
    {"basic credentials", "> Authorization: Basic dXNlcjpwYXNz\r\n", "> Authorization: Basic [removed]\r\n"},
    {"a proxy's basic credentials", "Proxy-Authorization: basic dXNl cjE=\nnext", "Proxy-Authorization: basic [removed]\nnext"},
    {"any scheme keeps its name", "authorization: token ghp_abc", "authorization: token [removed]"},
    {"a header in JSON", R"({"Authorization": "Basic dXNl=", "n": 1})", R"({"Authorization": "Basic [removed]", "n": 1})"},
    {"a basic header without credentials", "Authorization: Basic \n", "Authorization: Basic \n"},
    {"a cookie header, every pair", "Cookie: sid=abc; theme=dark\r\nHost: x", "Cookie: [removed]\r\nHost: x"},
    {"a set-cookie header", "< Set-Cookie: sid=abc; Path=/; HttpOnly\n", "< Set-Cookie: [removed]\n"},
    {"a cookie in JSON", R"({"cookie": "a=1; b=2", "x": 1})", R"({"cookie": "[removed]", "x": 1})"},
    {"user and password in a URL", "GET https://player:hunter2@cdn.example/x", "GET https://player:[removed]@cdn.example/x"},
    {"an @ inside the password", "ftp://u:p@ss@host:21/", "ftp://u:[removed]@host:21/"},
    {"a URL in quotes", R"(url="https://a:b@h")", R"(url="https://a:[removed]@h")"},
    {"a user without a password stays", "https://someone@host/", "https://someone@host/"},
    {"an empty password stays", "https://someone:@host/", "https://someone:@host/"},
    {"a port and an @ in the path stay", "http://127.0.0.1:8080/a@b?c=d@e", "http://127.0.0.1:8080/a@b?c=d@e"},
    {"a quoted value with blanks", R"({"password": "correct horse battery"})", R"({"password": "[removed]"})"},
    {"an escaped quote inside", R"({"password": "a\"b c", "n": 1})", R"({"password": "[removed]", "n": 1})"},
    {"a value in apostrophes", "password: 'two words' end", "password: '[removed]' end"},
    {"an unclosed quote ends with the line", "password: \"abc def\nnext", "password: \"[removed]\nnext"},
    {"an empty quoted value", R"({"token": ""})", R"({"token": ""})"},
};

// Secret forms that a name, white space, an encoding or a format of its own carries.
constexpr Case kSecretFormCases[] = {
    {"db_password", "db_password=hunter2\n", "db_password=[removed]\n"},
    {"session_token", "session_token=s-1 next", "session_token=[removed] next"},
    {"auth_token", "auth_token: a1;", "auth_token: [removed]"},
    {"AWS_SECRET_ACCESS_KEY", "AWS_SECRET_ACCESS_KEY=wJalr/K7MDENG\n", "AWS_SECRET_ACCESS_KEY=[removed]\n"},
    {"secret_key", "secret_key=sk1 x", "secret_key=[removed] x"},
    {"private_key", "private_key: pk1 x", "private_key: [removed]"},
    {"id_token in JSON", R"({"id_token":"eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"})", R"({"id_token":"[removed]"})"},
    {"X-Api-Key header", "X-Api-Key: k-123\r\n", "X-Api-Key: [removed]\r\n"},
    {"api-key", "api-key: k-456 x", "api-key: [removed]"},
    {"a command-line option", "--password=hunter2 --verbose", "--password=[removed] --verbose"},
    {"passwd", "passwd=p1\n", "passwd=[removed]\n"},
    {"pwd", "PWD=p2\n", "PWD=[removed]\n"},
    {"passphrase", "passphrase: correct horse\n", "passphrase: [removed]\n"},
    {"a tab after the separator", "password:\thunter2\n", "password:\t[removed]\n"},
    {"a tab between key and separator", "token\t= x y", "token\t= [removed] y"},
    {"a tab in JSON", "{\"password\":\t\"x\"}", "{\"password\":\t\"[removed]\"}"},
    {"bearer and a tab", "bearer\tabc1 def", "bearer\t[removed] def"},
    {"a header's scheme and a tab", "Authorization: Bearer\tabc", "Authorization: Bearer\t[removed]"},
    {"URL-encoded =", "login?user=a&password%3Dhunter2%26x", "login?user=a&password%3D[removed]"},
    {"URL-encoded = in lower case", "token%3dabc&x=1", "token%3d[removed]&x=1"},
    {"an unquoted password keeps no word", "password: horse battery staple\nnext", "password: [removed]\nnext"},
    {"a JSON number after a quoted password", R"({"password": 12345678, "n": 1})", R"({"password": [removed], "n": 1})"},
    {"a bare JWT", "got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-_0 ok", "got [removed] ok"},
    {"an unsigned JWT", "t=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. ok", "t=[removed] ok"},
    {"an encrypted JWT", "x eyJh.eyJi.iv.data.tag, y", "x [removed], y"},
    {"eyJ without two more parts stays", "eyJhbGci.only and eyJx..y", "eyJhbGci.only and eyJx..y"},
    {"a PEM private key",
     "key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAAK==\n-----END RSA PRIVATE KEY-----\nafter",
     "key:\n[removed]\nafter"},
    {"a PKCS#8 private key", "-----BEGIN PRIVATE KEY-----\nMC4C\n-----END PRIVATE KEY-----", "[removed]"},
    {"a private key cut off", "x\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn", "x\n[removed]"},
    {"a certificate stays", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
     "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
    {"password_file is no secret", "password_file=/etc/p x", "password_file=/etc/p x"},
    {"a NUL after a header's scheme", "Authorization: Bearer \0a]b\nx"sv, "Authorization: Bearer [removed]\nx"},
    {"a token as a URL's user", "https://eyJa.eyJb.c:pw@host/", "https://[removed]:[removed]@host/"},
    {"a marker stays as it is", "password=[removed]\ntoken=[removed] bearer [removed]",
     "password=[removed]\ntoken=[removed] bearer [removed]"},
    {"a value that starts with the marker keeps what follows it", "token=[removed]abc d", "token=[removed]abc d"},
};

// Secrets as logs, configuration dumps, shells and crash texts write them: the secret goes, the
// rest of the line stays readable.
constexpr Case kLogForms[] = {
    // JSON inside a JSON string, as a log line quotes a request body.
    {"escaped JSON", R"(body="{\"password\":\"hunter2\",\"user\":\"p\"}")",
     R"(body="{\"password\":\"[removed]\",\"user\":\"p\"}")"},
    {"escaped JSON with blanks", R"("{\"access_token\": \"abc def\", \"expires_in\": 3600}")",
     R"("{\"access_token\": \"[removed]\", \"expires_in\": 3600}")"},
    {"an escaped quote inside escaped JSON", R"("{\"password\":\"a\\\"b c\"}" x)", R"("{\"password\":\"[removed]\"}" x)"},
    {"escaped JSON number", R"("{\"token\":12345678}")", R"("{\"token\":[removed]}")"},
    // .netrc entries, on one line or one word a line.
    {"netrc line", "machine api.example.com login player password hunter2\nnext",
     "machine api.example.com login player password [removed]\nnext"},
    {"netrc entry over lines", "machine h\n  login u\n  password p4ss;word\nmachine g", "machine h\n  login u\n  password [removed]\nmachine g"},
    {"netrc default entry", "default login anonymous password me@example.com", "default login anonymous password [removed]"},
    // Command lines and argument lists.
    {"option and a blank", "Command line: game --password hunter2 --fullscreen", "Command line: game --password [removed] --fullscreen"},
    {"token option", "args: --token abc123 -v", "args: --token [removed] -v"},
    {"single-dash option", "Mirandel.exe -authToken xyz -screen-width 1920", "Mirandel.exe -authToken [removed] -screen-width 1920"},
    {"option with a quoted value", "--db-password \"two words\" next", "--db-password \"[removed]\" next"},
    {"argument list", "argv: ['game', '--api-key', 'k-123', '--verbose']", "argv: ['game', '--api-key', '[removed]', '--verbose']"},
    {"argument list in JSON", R"(["--secret","s1","-v"])", R"(["--secret","[removed]","-v"])"},
    // Names that end in a key word without a separator, and short forms.
    {"PGPASSWORD", "PGPASSWORD=hunter2 psql", "PGPASSWORD=[removed] psql"},
    {"SSHPASS", "SSHPASS=hunter2\n", "SSHPASS=[removed]\n"},
    {"DB_PASS", "DB_PASS=hunter2\n", "DB_PASS=[removed]\n"},
    {"MYSQL_PWD", "MYSQL_PWD=hunter2\n", "MYSQL_PWD=[removed]\n"},
    {"newPassword in JSON", R"({"newPassword": "x y"})", R"({"newPassword": "[removed]"})"},
    {"dotted property", "spring.datasource.password=hunter2\n", "spring.datasource.password=[removed]\n"},
    {"a PWD that is no folder", "PWD=hunter2\n", "PWD=[removed]\n"},
    // YAML block scalars: the value on the lines below, more indented than its key.
    {"folded block", "db:\n  password: >\n    hunter2\n    more\n  host: x\n", "db:\n  password: >\n    [removed]\n  host: x\n"},
    {"literal block with an empty line", "token: |-\r\n  line1\r\n\r\n  line2\r\nnext: 1", "token: |-\r\n  [removed]\r\nnext: 1"},
    {"block indicator with a comment", "secret: |2 # kept\n   s\nx: 1", "secret: |2 # kept\n   [removed]\nx: 1"},
    // Private keys in other armours.
    {"PGP private key", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF\n=Ab1c\n-----END PGP PRIVATE KEY BLOCK-----\nafter",
     "[removed]\nafter"},
    {"SSH2 private key", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: k\nP2/56w\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\nx",
     "[removed]\nx"},
    {"PuTTY private lines",
     "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 1\nAAAAC3Nz\nPrivate-Lines: 2\nAAAAIFh0\nQm9i+/==\nPrivate-MAC: 01ab\n",
     "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 1\nAAAAC3Nz\nPrivate-Lines: 2\n[removed]\nPrivate-MAC: 01ab\n"},
    // Access keys known by their prefix, with no key word before them.
    {"GitHub token", "cloning with ghp_0123456789abcdefghijABCDEFGHIJ012345 done", "cloning with [removed] done"},
    {"GitHub OAuth token", "x gho_16C7e42F292c6912E7710c838347Ae178B4a y", "x [removed] y"},
    {"GitHub fine-grained token",
     "github_pat_11ABCDEFG0123456789abc_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456 ok", "[removed] ok"},
    {"Slack bot token", "slack: xoxb-1234567890-0987654321-AbCdEfGhIjKl", "slack: [removed]"},
    {"Stripe live key", "stripe=sk_live_4eC39HqLyjWDarjtT1zdp7dc", "stripe=[removed]"},
    {"Stripe restricted key", "(rk_live_51Hx0123456789abcdEF)", "([removed])"},
    {"AWS access key id", "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\n", "aws_access_key_id = [removed]\n"},
    {"AWS temporary key id", "\"ASIAY34FZKBOKMUTVV7A\"", "\"[removed]\""},
    // Credentials in URLs, cookies and basic authorization.
    {"database URL", "connect postgres://app:s3cr3t@db.internal:5432/game", "connect postgres://app:[removed]@db.internal:5432/game"},
    {"URL with an empty user", "redis://:pw@cache:6379/0", "redis://:[removed]@cache:6379/0"},
    {"proxy URL in an environment", "HTTPS_PROXY=http://me:p%40ss@proxy:3128", "HTTPS_PROXY=http://me:[removed]@proxy:3128"},
    {"cookie header", "> Cookie: session=abc; csrftoken=def\r\n", "> Cookie: [removed]\r\n"},
    {"set-cookie in lower case", "< set-cookie: __Secure-sid=abc; Secure; HttpOnly\n", "< set-cookie: [removed]\n"},
    {"set-cookie list in JSON", R"({"set-cookie": ["sid=abc; Path=/", "x=1"], "n": 1})", R"({"set-cookie": [removed]], "n": 1})"},
    {"cookie option", "curl --cookie sid=abc https://x/", "curl --cookie [removed] https://x/"},
    {"basic header in a command", "curl -H 'Authorization: Basic dXNlcjpodW50ZXIy'", "curl -H 'Authorization: Basic [removed]"},
    {"basic credentials alone", "proxy auth Basic dXNlcjpodW50ZXIy, retrying", "proxy auth Basic [removed], retrying"},
};

// Secrets as games, game servers, cloud services and command-line tools write them: a key word
// and its value in any common syntax, credentials in a URL's query or user part, a tool's
// password option, a webhook's key. The value goes, the rest of the line stays.
constexpr Case kGameAndServiceForms[] = {
    // A key word and its value: quotes of either kind, XML, hash arrows, blanks, the next line.
    {"a dict in single quotes", "{'user': 'bob', 'password': 'x'}", "{'user': 'bob', 'password': '[removed]'}"},
    {"an XML element", "<Password>hunter2</Password>", "<Password>[removed]</Password>"},
    {"an XML element named by an attribute", "<Setting Name=\"Password\">hunter2</Setting>",
     "<Setting Name=\"Password\">[removed]</Setting>"},
    {"an XML attribute after a key", "<add key=\"ApiKey\" value=\"abc123def456\"/>", "<add key=\"ApiKey\" value=\"[removed]\"/>"},
    {"pass as a JSON key", R"({"pass":"x"})", R"({"pass":"[removed]"})"},
    {"pass before =, one token", "pass=hunter2 &user=bob", "pass=[removed] &user=bob"},
    {"a console setting and a quoted value", "rcon_password \"x\"\n", "rcon_password \"[removed]\"\n"},
    {"a console setting and a word", "sv_password hunter2\n", "sv_password [removed]\n"},
    {"a setting on a game's command line", "game.exe +password x +map de_dust", "game.exe +password [removed] +map de_dust"},
    {"a hash arrow", "my %h = ('password' => 'hunter2');", "my %h = ('password' => '[removed]');"},
    {"a symbol's hash arrow", "{:password => \"hunter2\"}", "{:password => \"[removed]\"}"},
    {"the value on the next line", "password:\n  hunter2\nnext: 1", "password:\n  [removed]\nnext: 1"},
    {"a made-up value after a blank", "secret x9y8z7w6v5 ok", "secret [removed] ok"},
    // The other key words, alone or ending a name ("license_key", "AccountKey", "sessionId").
    {"credential", "credential: abc123def", "credential: [removed]"},
    {"credentials", "credentials=user:pw123&x=1", "credentials=[removed]&x=1"},
    {"auth", "auth=abc123def456", "auth=[removed]"},
    {"ticket", "ticket=TGT-123-abcdef", "ticket=[removed]"},
    {"sessionId", "sessionId=abc123def456", "sessionId=[removed]"},
    {"session_id", "session_id: abc123def456", "session_id: [removed]"},
    {"JSESSIONID", "JSESSIONID=0123456789ABCDEF0123", "JSESSIONID=[removed]"},
    {"license_key", "license_key=ABCD-EFGH-1234-5678", "license_key=[removed]"},
    {"a subscription key header", "Ocp-Apim-Subscription-Key: 0123456789abcdef0123456789abcdef\r\n",
     "Ocp-Apim-Subscription-Key: [removed]\r\n"},
    {"a connection string's AccountKey", "DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=abc123+/==;EndpointSuffix=x",
     "DefaultEndpointsProtocol=https;AccountName=acc;AccountKey=[removed];EndpointSuffix=x"},
    // A URL's query and user part.
    {"a signed URL's credential and signature",
     "https://b.s3.example/o?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20261212&X-Amz-Signature=0a1b2c3d4e5f",
     "https://b.s3.example/o?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=[removed]&X-Amz-Signature=[removed]"},
    {"a shared access signature", "https://a.example/c?sv=2026&sig=0a1b2c3d4e5f6a7b&se=2026", "https://a.example/c?sv=2026&sig=[removed]&se=2026"},
    {"an API key in a query", "https://maps.example/api?key=AIzaSyA1234567890abcdefghijklmnopqrstuv&q=1",
     "https://maps.example/api?key=[removed]&q=1"},
    {"a Google API key alone", "using AIzaSyA1234567890abcdefghijklmnopqrstuv now", "using [removed] now"},
    {"an access key as a URL's user", "https://ghp_0123456789abcdefghijABCDEFGHIJ012345@github.com/org/repo.git",
     "https://[removed]@github.com/org/repo.git"},
    {"a token as a URL's user", "https://sometoken123456@host.example/x", "https://[removed]@host.example/x"},
    {"a percent-encoded key in a query", "GET /login?%70assword=Kettle99&x=1 /save?user=kai&%70%61ss=Kettle99",
     "GET /login?%70assword=[removed]&x=1 /save?user=kai&%70%61ss=[removed]"},
    {"a WebSocket address's query", "wss://chat.example/socket?auth=Kettle99&room=lobby",
     "wss://chat.example/socket?auth=[removed]&room=lobby"},
    {"a URL password holding a blank", "GET https://player:Kettle 99@cdn.example/x ok",
     "GET https://player:[removed]@cdn.example/x ok"},
    // Webhooks.
    {"a chat webhook", "https://discord.com/api/webhooks/123456789012345678/AbCdEf0123456789?wait=true",
     "https://discord.com/api/webhooks/[removed]?wait=true"},
    {"a hooks host", "https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX",
     "https://hooks.slack.com/[removed]"},
    {"an office webhook", "https://x.webhook.office.com/webhookb2/a-b@c-d/IncomingWebhook/0123abcd/e-f",
     "https://x.webhook.office.com/webhookb2/[removed]"},
    // Command-line tools' password options.
    {"sshpass", "sshpass -p hunter2 ssh player@host", "sshpass -p [removed] ssh player@host"},
    {"mysql's glued password", "mysql -u root -phunter2 game", "mysql -u root -p[removed] game"},
    {"curl's user", "curl -u bob:hunter2 https://x/", "curl -u bob:[removed] https://x/"},
    {"smbclient's user", "smbclient //srv/s -U bob%hunter2", "smbclient //srv/s -U bob%[removed]"},
    {"a Windows switch", "net use Z: \\\\srv\\share /user:bob /password:hunter2", "net use Z: \\\\srv\\share /user:bob /password:[removed]"},
    {"openssl's passin", "openssl rsa -in k.pem -passin pass:hunter2 -out x", "openssl rsa -in k.pem -passin [removed] -out x"},
    {"a .netrc line after a log prefix", "[2026-12-12 09:30:00] machine api.example.com login player password hunter2",
     "[2026-12-12 09:30:00] machine api.example.com login player password [removed]"},
};

// A key word's value that is a block of its own: a private key on the key's line and below it,
// a YAML block whose indicator line carries a comment, lines that a lone CR ends. The comment is
// scanned as any text; the block goes whole.
constexpr Case kBlockValueForms[] = {
    {"a private key after a key word",
     "private_key: -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\nkqhkiG9w0BAQ==\n-----END PRIVATE KEY-----\nport: 1\n",
     "private_key: [removed]\nport: 1\n"},
    {"a private key in JSON with real line breaks",
     "{\"private_key\": \"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAAK==\n-----END RSA PRIVATE KEY-----\n\", \"n\": 1}",
     "{\"private_key\": \"[removed]\n\", \"n\": 1}"},
    {"a private key after an option's =", "--key=-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY----- -v",
     "--key=[removed] -v"},
    {"a JWT in a password block's comment",
     "password: | # eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl\n  hunter2\nport: 1\n",
     "password: | # [removed]\n  [removed]\nport: 1\n"},
    {"an access key in a block's comment", "secret: >- # ghp_0123456789abcdefghijABCDEFGHIJ012345\n  hunter2\nx: 1",
     "secret: >- # [removed]\n  [removed]\nx: 1"},
    {"a header in a block's comment", "token: | # Authorization: Bearer abc123def456\n  hunter2\nx: 1",
     "token: | # Authorization: Bearer [removed]\n  [removed]\nx: 1"},
    {"a JWT in a weak key's block comment", "key: | # eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\n  k-1\nx: 1",
     "key: | # [removed]\n  [removed]\nx: 1"},
    {"a JWT in an ordinary block's comment", "notes: | # eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\n  fine\n",
     "notes: | # [removed]\n  fine\n"},
    {"a key word in a block's comment", "password: | # password:\n  hunter2\n  more\nx: 1",
     "password: | # password:\n  [removed]\nx: 1"},
    {"a lone CR before a block key", "  step 3\rpassword: |\n  hunter2\n", "  step 3\rpassword: |\n  [removed]\n"},
    {"two block keys on one line", "key: > #key: > # eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln\n  k-1\nx: 1",
     "key: > #key: > # [removed]\n  [removed]\nx: 1"},
    {"lone CRs only", "  step 3\rpassword: |\r  hunter2\rport: 1", "  step 3\rpassword: |\r  [removed]\rport: 1"},
};

// Secret forms of the engines, SDKs, launchers, databases and web services that games embed, each
// family with a realistic value.
constexpr Case kFamilyForms[] = {
    // One-time codes that a login trades for tokens.
    {"an exchange code on a launcher's command line",
     "Game.exe -AUTH_LOGIN=unused -AUTH_PASSWORD=0a1b2c3d4e5f60718293a4b5c6d7e8f9 -AUTH_TYPE=exchangecode",
     "Game.exe -AUTH_LOGIN=unused -AUTH_PASSWORD=[removed] -AUTH_TYPE=exchangecode"},
    {"exchange_code", "exchange_code=9f8e7d6c5b4a39281706f5e4d3c2b1a0 -epicenv=Prod",
     "exchange_code=[removed] -epicenv=Prod"},
    {"exchangeCode in JSON", R"({"exchangeCode":"9f8e7d6c5b4a","expiresIn":300})", R"({"exchangeCode":"[removed]","expiresIn":300})"},
    {"an OAuth code in a redirect URL", "GET /callback?code=4/0AX4XfWhAbCdEf123-xyz&scope=openid&state=s1 HTTP/1.1",
     "GET /callback?code=[removed]&scope=openid&state=s1 HTTP/1.1"},
    {"an OAuth code after other parameters", "redirect: http://127.0.0.1:51234/?state=s1&code=AQBxyz98765",
     "redirect: http://127.0.0.1:51234/?state=s1&code=[removed]"},
    {"an OAuth code in a fragment", "https://app.example/cb#code=SplxlOBeZQQYbYS6WxSbIA&state=x",
     "https://app.example/cb#code=[removed]&state=x"},
    {"auth_code", "auth_code=AbC123xyz789&grant_type=authorization_code", "auth_code=[removed]&grant_type=authorization_code"},
    {"authorization_code and code_verifier", "authorization_code: Zm9vYmFy code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r",
     "authorization_code: [removed] code_verifier=[removed]"},
    {"a device code", R"({"device_code":"GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS","user_code":"WDJB-MJHT"})",
     R"({"device_code":"[removed]","user_code":"WDJB-MJHT"})"},
    // JSON whose quotes an encoding hides.
    {"a URL-encoded JSON password", "POST /login?body=%7B%22user%22%3A%22bob%22%2C%22password%22%3A%22hunter2%21%22%7D&x=1",
     "POST /login?body=%7B%22user%22%3A%22bob%22%2C%22password%22%3A%22[removed]%22%7D&x=1"},
    {"a URL-encoded JSON token with encoded blanks", "d=%7B%22access_token%22%3A%20%22abc%20def%22%7D",
     "d=%7B%22access_token%22%3A%20%22[removed]%22%7D"},
    {"a URL-encoded JSON number", "d=%7B%22pass%22%3A12345678%2C%22n%22%3A1%7D", "d=%7B%22pass%22%3A[removed]%2C%22n%22%3A1%7D"},
    {"escaped quotes as \\u0022", R"(body: "{\u0022password\u0022:\u0022hunter2\u0022,\u0022n\u0022:1}")",
     R"(body: "{\u0022password\u0022:\u0022[removed]\u0022,\u0022n\u0022:1}")"},
    {"escaped quotes as \\x22", R"(s = '{\x22token\x22: \x22abc def\x22}')", R"(s = '{\x22token\x22: \x22[removed]\x22}')"},
    {"HTML-escaped JSON", "data-config=\"{&quot;apiKey&quot;:&quot;k-0123456789abcdef&quot;}\"",
     "data-config=\"{&quot;apiKey&quot;:&quot;[removed]&quot;}\""},
    // Database and cache tools' password options.
    {"sqlcmd's -P", "sqlcmd -S db.local -U sa -P Hunter2! -Q \"SELECT 1\"", "sqlcmd -S db.local -U sa -P [removed] -Q \"SELECT 1\""},
    {"sqlcmd's glued -P", "sqlcmd -S db -U sa -PHunter2!", "sqlcmd -S db -U sa -P[removed]"},
    {"bcp's -P", "bcp Game.dbo.Scores out s.dat -S db -U sa -P hunter2 -c", "bcp Game.dbo.Scores out s.dat -S db -U sa -P [removed] -c"},
    {"redis-cli's -a", "redis-cli -h cache -p 6379 -a s3cr3t ping", "redis-cli -h cache -p 6379 -a [removed] ping"},
    {"mongosh's -p", "mongosh --host db -u admin -p hunter2 --authenticationDatabase admin",
     "mongosh --host db -u admin -p [removed] --authenticationDatabase admin"},
    // The password's name in other languages.
    {"Passwort", "Passwort=geheim123\n", "Passwort=[removed]\n"},
    {"Benutzerkennwort", "Benutzerkennwort: Sommer2026\n", "Benutzerkennwort: [removed]\n"},
    {"mot_de_passe", "mot_de_passe = soleil42 ;", "mot_de_passe = [removed] ;"},
    {"contrasena and senha", R"({"contrasena":"sol123","senha":"lua456"})", R"({"contrasena":"[removed]","senha":"[removed]"})"},
    {"wachtwoord, heslo, salasana", "wachtwoord=a1 heslo=b2 salasana=c3", "wachtwoord=[removed] heslo=[removed] salasana=[removed]"},
    // Cookie exports of browsers, web views and tools.
    {"a cookie export",
     R"([{"domain":".example.com","hostOnly":false,"httpOnly":true,"name":"sid","path":"/","value":"s%3Aabc123.def456"}])",
     R"([{"domain":".example.com","hostOnly":false,"httpOnly":true,"name":"sid","path":"/","value":"[removed]"}])"},
    {"a cookie export with the value first", R"({"name": "session", "value": "eyJ1c2VyIjoxfQ", "domain": "x.example", "secure": true})",
     R"({"name": "session", "value": "[removed]", "domain": "x.example", "secure": true})"},
    {"a cookie export over lines", "{\n  \"name\": \"__cf_bm\",\n  \"value\": \"Xyz.123-abc\",\n  \"sameSite\": \"None\"\n}",
     "{\n  \"name\": \"__cf_bm\",\n  \"value\": \"[removed]\",\n  \"sameSite\": \"None\"\n}"},
    // Lists under a plural of a key word.
    {"a YAML list under secrets", "secrets:\n  - hunter2\n  - s3cr3t-2\nport: 1\n", "secrets:\n  - [removed]\nport: 1\n"},
    {"a YAML list as far in as its key", "app:\n  tokens:\n  - abc123\n  - def456\n  name: x\n", "app:\n  tokens:\n  - [removed]\n  name: x\n"},
    {"a YAML list under password", "password:\n  - hunter2\n", "password:\n  - [removed]\n"},
    {"a JSON list under passwords", R"({"passwords": ["a b", "c"], "n": 1})", R"({"passwords": [removed]], "n": 1})"},
    // A six-digit number is a PIN or a password, not a count.
    {"a number of six digits", "password=123456\n", "password=[removed]\n"},
    {"a number of four digits", "pin password: 2468 x\n", "pin password: [removed]\n"},
};

// A secret's value ends where its form ends: after ':' a password is the rest of its line (a
// passphrase goes whole), after '=' one token (the player's sentence after it stays), and the
// next "name=" on a line starts a value of its own.
constexpr Case kValueEnds[] = {
    {"a passphrase", "password: correct horse battery staple\nnext", "password: [removed]\nnext"},
    {"a passphrase opening with a state word", "password: true love forever", "password: [removed]"},
    {"a passphrase opening with ok", "password: ok go team", "password: [removed]"},
    {"a passphrase opening with none", "password: none of your business", "password: [removed]"},
    {"a passphrase opening with set", "password: set to summer2024", "password: [removed]"},
    {"a passphrase opening with a small number", "password: 12 monkeys army", "password: [removed]"},
    {"pass in a contact's brackets", "me@example.org (pass: hunter3)", "me@example.org (pass: [removed])"},
    {"a passphrase on the line below", "password:\n  correct horse battery staple\nport: 1",
     "password:\n  [removed]\nport: 1"},
    {"the player's sentence after a password",
     "The map froze at 40% loading. I logged in with password=hunter2 then opened the map and it froze. Since 1.1.0 "
     "it happens every time, on the castle level only.",
     "The map froze at 40% loading. I logged in with password=[removed] then opened the map and it froze. Since "
     "1.1.0 it happens every time, on the castle level only."},
    {"the fields after a password", "login ok password=hunter2 level=castle fps=60",
     "login ok password=[removed] level=castle fps=60"},
    {"a password in brackets", "(password=hunter2) next", "(password=[removed]) next"},
    {"a connection string's next field", "Server=db;Password=hunter2;Database=game", "Server=db;Password=[removed];Database=game"},
    {"a password after ':' up to the next field", "[auth] password: hunter2 took=35ms region=eu",
     "[auth] password: [removed] took=35ms region=eu"},
    {"a masked value and a secret on one line", "password=******** token=abc123", "password=******** token=[removed]"},
};

// Secrets that no key word names, or whose key word is spelled otherwise: a SQL statement, a
// PowerShell line, a chat bot's token, a JSON key in escapes, a key word with a letter beyond
// ASCII, a console's login line, a session id in a URL's path.
constexpr Case kNamedForms[] = {
    {"SQL IDENTIFIED BY", "CREATE USER 'game'@'%' IDENTIFIED BY 'S3cret pass';", "CREATE USER 'game'@'%' IDENTIFIED BY '[removed]';"},
    {"PowerShell's secure string", "$p = ConvertTo-SecureString 'Hunter2!' -AsPlainText -Force",
     "$p = ConvertTo-SecureString '[removed]' -AsPlainText -Force"},
    {"a chat bot's token", "bot.run(\"MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.abcdefghijklmnopqrstuvwxyz0123456789AB\")",
     "bot.run(\"[removed]\")"},
    {"a JSON key in escapes", R"({"p\u0061ssword":"hunter2","n":1})", R"({"p\u0061ssword":"[removed]","n":1})"},
    {"a JSON key whose first letter is an escape", R"({"\u0070ass": "hunter2"})", R"({"\u0070ass": "[removed]"})"},
    {"a key word with a letter beyond ASCII", "contraseña=hunter2 usuario=bob", "contraseña=[removed] usuario=bob"},
    {"key words in other scripts", "Пароль: hunter2\nhasło=abc123\n密码: qwerty1", "Пароль: [removed]\nhasło=[removed]\n密码: [removed]"},
    {"a console's login line", "login bob hunter2\n", "login bob [removed]\n"},
    {"steamcmd's login", "steamcmd +login bob hunter2 +app_update 740 +quit", "steamcmd +login bob [removed] +app_update 740 +quit"},
    {"a session id in a URL's path", "GET /shop/cart;jsessionid=0AB12CD34?item=3", "GET /shop/cart;jsessionid=[removed]?item=3"},
    {"a token among a syntax's fields", "SET PASSWORD FOR 'b'@'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln' = 'w';",
     "SET PASSWORD FOR 'b'@'[removed]' = '[removed]';"},
    {"a token right after an escape and a bracket", "x \x1b[eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln y", "x \x1b[[removed] y"},
    {"a known token as a login's name", "+login ghp_0123456789abcdefghijABCDEFGHIJ012345 x", "+login [removed] [removed]"},
    // A bare password in each statement that names its user or role; no other word of the
    // statement (a CONNECT privilege, a quoted literal) may be what finds it.
    {"a grant's bare password", "GRANT SELECT ON scores TO kai IDENTIFIED BY Kettle99;",
     "GRANT SELECT ON scores TO kai IDENTIFIED BY [removed];"},
    {"a role's bare password when it is altered", "ALTER ROLE auditor IDENTIFIED BY Kettle99;",
     "ALTER ROLE auditor IDENTIFIED BY [removed];"},
    {"a role's bare password when it is set", "SET ROLE auditor IDENTIFIED BY Kettle99",
     "SET ROLE auditor IDENTIFIED BY [removed]"},
    // Logins of remote desktops, accounts and a code host's client.
    {"a remote desktop's /p:", "xfreerdp /u:bob /p:Kettle99 /v:host", "xfreerdp /u:bob /p:[removed] /v:host"},
    {"a password line fed to chpasswd", "echo 'bob:Kettle99' | chpasswd\necho \"kai:Kettle 99\" | chpasswd",
     "echo 'bob:[removed]' | chpasswd\necho \"kai:[removed]\" | chpasswd"},
    {"an account's password option", "useradd -p Kettle99 bob", "useradd -p [removed] bob"},
    {"a code host's token as a here-string", "gh auth login --with-token <<< Kettle99token",
     "gh auth login --with-token <<< [removed]"},
    {"a here-string's secret before a quote", "run: \"docker login --password-stdin <<< Kettle99\"\n"
     "sh -c \"docker login --password-stdin <<< Kettle99\" && echo ok",
     "run: \"docker login --password-stdin <<< [removed]\"\nsh -c \"docker login --password-stdin <<< [removed]\" && echo ok"},
    // A token glued to a command's word is removed where it stands: the word ends there, as it
    // does once the token is gone, and the command's secret goes in the same pass.
    {"a token glued to a registry login",
     "docker logineyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln --password-stdin <<< 'Kettle99'",
     "docker login[removed] --password-stdin <<< '[removed]'"},
    {"a token glued to a secure string's command", "'Kettle99' | ConvertTo-SecureStringeyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
     "'[removed]' | ConvertTo-SecureString[removed]"},
    {"a private key glued to a registry login",
     "docker login-----BEGIN PRIVATE KEY-----\nMC4C\n-----END PRIVATE KEY----- -p Kettle99",
     "docker login[removed] -p [removed]"},
    {"a backslash before a piped secret's closing quote, a quote later on the line",
     "$s = 'Kettle99\\' | ConvertTo-SecureString -AsPlainText -Force; Write-Host 'done'",
     "$s = '[removed]' | ConvertTo-SecureString -AsPlainText -Force; Write-Host 'done'"},
    {"a password wrapped in a function, in double quotes", "SET PASSWORD FOR 'bob'@'%' = PASSWORD(\"Kettle99\");",
     "SET PASSWORD FOR 'bob'@'%' = PASSWORD(\"[removed]\");"},
};

// A key word ends a name however the name is joined and cased; the value rules still keep what
// is no secret. A protocol's or a console's command after a log line's prefix; a token where its
// service puts it; a strong key word's phrase after ':'; an open quote's value to the line's end.
constexpr Case kSpellingsAndPlaces[] = {
    {"pass ending a snake name in small letters", "db_pass=Kettle99", "db_pass=[removed]"},
    {"pass ending a kebab name", "db-pass: Kettle99", "db-pass: [removed]"},
    {"pass ending a camel name", "adminPass=Kettle99 next", "adminPass=[removed] next"},
    {"pass ending a Pascal name", "DbPass = Kettle99", "DbPass = [removed]"},
    {"pass ending a dotted name", "db.pass=Kettle99", "db.pass=[removed]"},
    {"pw in a URL's query", "GET /login?user=kai&pw=Kettle99&next=1", "GET /login?user=kai&pw=[removed]&next=1"},
    {"a password's value ends at '&' after '='", "GET /login?pass=Kettle99&next=1", "GET /login?pass=[removed]&next=1"},
    {"a two-character value is no mask", "password=$$", "password=[removed]"},
    {"IRC's PASS after a tag and a direction", "[chat] < PASS oauth:abcdefghijklmnopqrstuvwxyz0123\n",
     "[chat] < PASS [removed]\n"},
    {"FTP's PASS after a tag and a direction", "[ftp] > PASS Kettle99", "[ftp] > PASS [removed]"},
    {"a console's login after a direction", "> login kai Kettle99", "> login kai [removed]"},
    {"IMAP's LOGIN after a time, a level and a tag", "12:00:01.234 INFO [imap] a001 LOGIN kai Kettle99",
     "12:00:01.234 INFO [imap] a001 LOGIN kai [removed]"},
    {"Redis's AUTH after a date and time", "2026-12-15 13:40:00 [cache] >> AUTH Kettle99",
     "2026-12-15 13:40:00 [cache] >> AUTH [removed]"},
    {"a bot's token in its API address",
     "POST https://api.telegram.org/bot7012345678:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0/sendMessage ok",
     "POST https://api.telegram.org/bot[removed]/sendMessage ok"},
    {"a game server's account token", "./srcds_run -game csgo +sv_setsteamaccount 0123456789ABCDEF0123456789ABCDEF -port 27015",
     "./srcds_run -game csgo +sv_setsteamaccount [removed] -port 27015"},
    {"secret's phrase after ':'", "secret: blue monkey sunrise", "secret: [removed]"},
    {"client_secret's phrase after ':'", "client_secret: blue monkey sunrise\nnext", "client_secret: [removed]\nnext"},
    {"a token's phrase after ':' up to the next field", "API_KEY: abc123 def456 user=kai", "API_KEY: [removed] user=kai"},
    {"secret's one word after '='", "secret=blue monkey", "secret=[removed] monkey"},
    {"an open quote after IDENTIFIED BY", "CREATE USER bob IDENTIFIED BY 'hunter2", "CREATE USER bob IDENTIFIED BY '[removed]"},
    {"an open quote that a line feed ends", "CREATE USER bob IDENTIFIED BY 'hunter2\nnext line",
     "CREATE USER bob IDENTIFIED BY '[removed]\nnext line"},
    {"an open quote after ConvertTo-SecureString", "$p = ConvertTo-SecureString 'hunter2 -AsPlainText -Force",
     "$p = ConvertTo-SecureString '[removed]"},
    {"an open quote after a key word", "password='hunter2", "password='[removed]"},
    {"the password in Romanian", "parol\u0103: hunter2", "parol\u0103: [removed]"},
    {"the password in Korean", "\uc554\ud638: hunter2", "\uc554\ud638: [removed]"},
    {"the password in French as written", "Mot de passe\u00a0: hunter2\nmot de passe : hunter2",
     "Mot de passe\u00a0: [removed]\nmot de passe : [removed]"},
    {"decomposed contrase\u00f1a", "contrasen\u0303a=hunter2 usuario=bob", "contrasen\u0303a=[removed] usuario=bob"},
    {"decomposed \u015fifre", "s\u0327ifre: hunter2", "s\u0327ifre: [removed]"},
    {"a protocol's command after an ISO time, tabs and a double direction",
     "2026-12-15T13:40:00Z\t[ftp]\t<< PASS Kettle99", "2026-12-15T13:40:00Z\t[ftp]\t<< PASS [removed]"},
    {"pass ending names in other cases", "DB-Pass: Kettle99\ndb.Pass=Kettle99", "DB-Pass: [removed]\ndb.Pass=[removed]"},
    {"a bot's token in its file address",
     "GET https://api.telegram.org/file/bot7012345678:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0/photos/a.jpg",
     "GET https://api.telegram.org/file/bot[removed]/photos/a.jpg"},
    {"a tab after secret's ':' and words in capitals", "secret:\tblue monkey\nPAROL\u0102: x1\nMOT DE PASSE : x2",
     "secret:\t[removed]\nPAROL\u0102: [removed]\nMOT DE PASSE : [removed]"},
    {"a console's login after a level with its colon", "[12:00] INFO: login kai Kettle99", "[12:00] INFO: login kai [removed]"},
    {"one capitalised word is no title", "Secret: Blue monkey sunrise\nsecret: The quick fox", "Secret: [removed]\nsecret: [removed]"},
    {"an open quote with a quote of the other kind in it", "ConvertTo-SecureString 'ab\"c", "ConvertTo-SecureString '[removed]"},
    {"an open quote after an option's syntax", "keytool -storepass 'Kettle99", "keytool -storepass '[removed]"},
    // Separators, escapes and invisible characters as other scripts and copies write them.
    {"a full-width colon after the password in Chinese", "密码：Zq7zhfw", "密码：[removed]"},
    {"a full-width colon after the password in Japanese", "パスワード：Zq7jafw", "パスワード：[removed]"},
    {"a full-width equals sign", "密码＝Zq7zhfw x\npassword＝Zq7 y", "密码＝[removed] x\npassword＝[removed] y"},
    {"the password in Chinese as a JSON key in escapes", R"({"\u5bc6\u7801":"Zq7zhfw","n":1})",
     R"({"\u5bc6\u7801":"[removed]","n":1})"},
    {"the password in Japanese as a JSON key in escapes", R"({"\u30d1\u30b9\u30ef\u30fc\u30c9": "Zq7jafw"})",
     R"({"\u30d1\u30b9\u30ef\u30fc\u30c9": "[removed]"})"},
    {"a zero-width space inside a key word", "pass\u200Bword: Zq7zw\napi\u200B_key=Zq7 \u00ADtoken=Zq8",
     "pass\u200Bword: [removed]\napi\u200B_key=[removed] \u00ADtoken=[removed]"},
    {"pass glued to a name in capitals", "DBPASS=Zq7pass\nBYPASS=Zq7 COMPASS=north", "DBPASS=[removed]\nBYPASS=Zq7 COMPASS=north"},
    {"a word after pass's colon at a line's start", "PASS: x\npass: hunter3 (a note)", "PASS: [removed]\npass: [removed]"},
    {"a passphrase that opens with a state word before a colon", "password: correct horse: x", "password: [removed]"},
    {"a password piped into docker login", "echo x | docker login --password-stdin", "echo [removed] | docker login --password-stdin"},
    {"a secure string after its switches", "ConvertTo-SecureString -AsPlainText -Force 'x'",
     "ConvertTo-SecureString -AsPlainText -Force '[removed]'"},
    {"an everyday word for the password before a word with a digit", "[cfg] parola: Casa2026\nheslo=b2",
     "[cfg] parola: [removed]\nheslo=[removed]"},
    // A log's prefix in each of its forms, the spaces before ':' and the capitals as a language
    // writes them.
    {"a protocol's command after a five-character time", "12:00 PASS Kettle99", "12:00 PASS [removed]"},
    {"a protocol's command after a level with its colon", "WARN: PASS Kettle99", "WARN: PASS [removed]"},
    {"the password in French before a narrow no-break space", "mot de passe\u202f: hunter2", "mot de passe\u202f: [removed]"},
    {"an open quote that a line feed ends before the syntax's rest", "ConvertTo-SecureString 'hunter2\nnext",
     "ConvertTo-SecureString '[removed]\nnext"},
    {"a key word's value across a .pgpass line's fields", "--password=hunter2:5432:db:user:pw\ndb:5432:game:bob:Kettle99",
     "--password=[removed]\ndb:5432:game:bob:[removed]"},
    {"the password in Turkish in its language's capitals", "\u015e\u0130FRE: hunter2", "\u015e\u0130FRE: [removed]"},
};

// A secret in the shapes a log gives its lines (colour codes a terminal's log keeps, any white
// space after the separator, the full-width letters and spaces of Chinese and Japanese text), in
// the forms a tool or a protocol writes it, and where a rule cannot tell where a value ends: the
// marker stands where the secret was, never beside it.
constexpr Case kLogShapes[] = {
    {"a form feed after '='", "password=\fhunter2 x\nnext", "password=\f[removed]\nnext"},
    {"a vertical tab after '='", "token=\vabc123 x", "token=\v[removed] x"},
    {"a lone CR after '=' (a line rewritten in place)", "api_key=\rabc123\nnext", "api_key=\r[removed]\nnext"},
    {"a blank and a form feed after a full-width '='", "password\uFF1D \fhunter2", "password\uFF1D \f[removed]"},
    {"a CRLF after '=' ends an empty value", "api_key=\r\nabc123", "api_key=\r\nabc123"},
    {"a colour code before the key word", "\x1b[32mtoken=abc123\x1b[0m\n", "\x1b[32mtoken=[removed]\x1b[0m\n"},
    {"colour codes around the key word", "\x1b[31mpassword\x1b[0m: hunter2", "\x1b[31mpassword\x1b[0m: [removed]"},
    {"a colour code inside the key word", "pass\x1b[1mword=hunter2 x", "pass\x1b[1mword=[removed] x"},
    {"a colour code between the separator and the value", "api_key=\x1b[33mabc123\x1b[0m x", "api_key=\x1b[33m[removed]\x1b[0m x"},
    {"a coloured time stamp and level before PASS:", "\x1b[2m2026-12-16 02:00:00\x1b[0m \x1b[32mINFO\x1b[0m PASS: Kettle99",
     "\x1b[2m2026-12-16 02:00:00\x1b[0m \x1b[32mINFO\x1b[0m PASS: [removed]"},
    {"a time stamp before PASS:", "2026-12-16 02:00:00 PASS: Kettle99", "2026-12-16 02:00:00 PASS: [removed]"},
    {"a value after 'is'", "user_password is hunter2", "user_password is [removed]"},
    {"a value after 'is' behind a level", "[INFO] access_token is abc123", "[INFO] access_token is [removed]"},
    {"a value after 'was'", "db_password was Kettle99 x", "db_password was [removed]"},
    // Whichever verb joins them, its words stay with the key word.
    {"a value after 'was' and a colon", "old password was: Kettle99", "old password was: [removed]"},
    {"a value after 'is now'", "password is now Kettle99", "password is now [removed]"},
    {"a value after 'is set to'", "password is set to Kettle99\nnext", "password is set to [removed]\nnext"},
    {"a value after 'has been changed to'", "[auth] Your password has been changed to Kettle99",
     "[auth] Your password has been changed to [removed]"},
    {"a made-up value after 'is' in a sentence", "the password is hunter2", "the password is [removed]"},
    {"a password wrapped in a function", "SET PASSWORD FOR 'bob'@'%' = PASSWORD('Kettle99');",
     "SET PASSWORD FOR 'bob'@'%' = PASSWORD('[removed]');"},
    {"pass glued to a name in small letters", "dbpass=Kettle99 rootpass: Kettle99\nmypass=x",
     "dbpass=[removed] rootpass: [removed]\nmypass=[removed]"},
    {"a secure string in small letters", "convertto-securestring \"Kettle99\" -asplaintext -force",
     "convertto-securestring \"[removed]\" -asplaintext -force"},
    {"a secure string fed by a pipe", "$s = 'Kettle99' | ConvertTo-SecureString -AsPlainText -Force",
     "$s = '[removed]' | ConvertTo-SecureString -AsPlainText -Force"},
    {"a secure string's switches in the other order", "ConvertTo-SecureString -Force -AsPlainText 'Kettle99'",
     "ConvertTo-SecureString -Force -AsPlainText '[removed]'"},
    {"a registry login fed by printf", "printf '%s' \"Kettle99\" | docker login --password-stdin",
     "printf '%s' \"[removed]\" | docker login --password-stdin"},
    {"a registry login fed a here-string", "docker login --password-stdin <<< 'Kettle99'",
     "docker login --password-stdin <<< '[removed]'"},
    {"another registry client's -p", "podman login -u me -p Kettle99 quay.io", "podman login -u me -p [removed] quay.io"},
    {"Oracle's CONNECT", "CONNECT TO scott IDENTIFIED BY Kettle99", "CONNECT TO scott IDENTIFIED BY [removed]"},
    {"a role's bare password", "CREATE ROLE admin IDENTIFIED BY x", "CREATE ROLE admin IDENTIFIED BY [removed]"},
    {"a password in double quotes in a statement naming no user",
     "ADMINISTER KEY MANAGEMENT SET KEYSTORE OPEN IDENTIFIED BY \"Kettle 99\";",
     "ADMINISTER KEY MANAGEMENT SET KEYSTORE OPEN IDENTIFIED BY \"[removed]\";"},
    {"full-width Latin letters", "\uFF50\uFF41\uFF53\uFF53\uFF57\uFF4F\uFF52\uFF44=Kettle99 x",
     "\uFF50\uFF41\uFF53\uFF53\uFF57\uFF4F\uFF52\uFF44=[removed] x"},
    // The alphabet's last letters too, small and capital.
    {"full-width Latin letters up to z", "\uFF41\uFF55\uFF54\uFF48\uFF4F\uFF52\uFF49\uFF5A\uFF41\uFF54\uFF49\uFF4F\uFF4E_code=Zq7abc123 x",
     "\uFF41\uFF55\uFF54\uFF48\uFF4F\uFF52\uFF49\uFF5A\uFF41\uFF54\uFF49\uFF4F\uFF4E_code=[removed] x"},
    {"full-width Latin capitals up to Z", "\uFF21\uFF35\uFF34\uFF28\uFF2F\uFF32\uFF29\uFF3A\uFF21\uFF34\uFF29\uFF2F\uFF2E_CODE=Zq7abc123 x",
     "\uFF21\uFF35\uFF34\uFF28\uFF2F\uFF32\uFF29\uFF3A\uFF21\uFF34\uFF29\uFF2F\uFF2E_CODE=[removed] x"},
    {"ideographic spaces around a full-width colon", "password\u3000\uFF1A\u3000Kettle99", "password\u3000\uFF1A\u3000[removed]"},
    {"a value that ends on a full-width '='", "password=Kettle99\uFF1D\nnext", "password=[removed]\nnext"},
    {"a value that ends on a full-width ':'", "token=abc123\uFF1A\nnext", "token=[removed]\nnext"},
    // A terminal's other control sequences read as nothing too, their bytes kept: a cursor move,
    // an erased line, a character set's choice, a saved cursor, a hyperlink around or inside the
    // key word; a hyperlink's address is read as a text of its own.
    {"a cursor move inside the key word", "pass\x1b[1Cword=Kettle99 x", "pass\x1b[1Cword=[removed] x"},
    {"an erased line before the key word", "\r\x1b[Ktoken=abc123 x", "\r\x1b[Ktoken=[removed] x"},
    {"escapes of two and three bytes", "\x1b(Bpass\x1b" "7word=Kettle99 x", "\x1b(Bpass\x1b" "7word=[removed] x"},
    {"a hyperlink around the key word", "\x1b]8;;https://help.example/pw\x1b\\password\x1b]8;;\x1b\\=Kettle99 x",
     "\x1b]8;;https://help.example/pw\x1b\\password\x1b]8;;\x1b\\=[removed] x"},
    {"a hyperlink inside the key word", "pass\x1b]8;;https://help.example\x07word\x1b]8;;\x07: Kettle99",
     "pass\x1b]8;;https://help.example\x07word\x1b]8;;\x07: [removed]"},
    {"a token in a hyperlink's address", "\x1b]8;;https://cdn.example/s?token=abc123\x1b\\saves\x1b]8;;\x1b\\ x",
     "\x1b]8;;https://cdn.example/s?token=[removed]\x1b\\saves\x1b]8;;\x1b\\ x"},
    {"a percent-encoded key in a hyperlink's address", "\x1b]8;;https://cdn.example/s?%74oken=abc123\x07saves",
     "\x1b]8;;https://cdn.example/s?%74oken=[removed]\x07saves"},
};

// A key word that says whose secret it is before its value, one rule whatever the key word;
// addresses whose password holds a quote or that name no scheme; logins that give a password
// after a share's name, as an option, or a line each in a feed; a weak key word after a query's
// first parameter.
constexpr Case kOwnersAddressesAndLogins[] = {
    {"a PIN after 'is'", "your PIN is 583920", "your PIN is [removed]"},
    {"a password of a named user after 'is'", "the password of bob is Kettle99", "the password of bob is [removed]"},
    {"a password for a named user after ':'", "password for bob: Kettle99\nnext", "password for bob: [removed]\nnext"},
    {"a password for a quoted user after 'user' and 'is'", "Password for user 'bob' is Kettle99",
     "Password for user 'bob' is [removed]"},
    {"a URL password holding a quote", "GET https://bob:X'y@cdn.example/x ok", "GET https://bob:[removed]@cdn.example/x ok"},
    {"a token in the name that says whose secret it is",
     "password for user 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln' is Kettle99", "password for user '[removed]' is [removed]"},
    {"a URL password holding a quote, then an '@' or a vertical tab",
     "https://bob:X'y@@cdn.example/x\nhttps://bob:X'\vy@cdn.example/x",
     "https://bob:[removed]@cdn.example/x\nhttps://bob:[removed]@cdn.example/x"},
    {"whose password on a line below a .netrc entry", "machine h login u\npassword for bob: Kettle99",
     "machine h login u\npassword for bob: [removed]"},
    {"a proxy's user and password without a scheme",
     "proxy=bob:Kettle99@proxy.example:8080\n[net] using proxy bob:Zq7abc@10.0.0.2:3128/",
     "proxy=bob:[removed]@proxy.example:8080\n[net] using proxy bob:[removed]@10.0.0.2:3128/"},
    {"a remote desktop's -p", "rdesktop -u bob -p Kettle99 host", "rdesktop -u bob -p [removed] host"},
    {"every line of a chpasswd feed", "printf 'bob:Kettle99\\nann:Zq7abc\\n' | chpasswd",
     "printf 'bob:[removed]\\nann:[removed]\\n' | chpasswd"},
    {"a chpasswd feed in double quotes and as a word",
     "echo \"bob:Kettle99\" | chpasswd -c SHA512\necho bob:Kettle99 | chpasswd",
     "echo \"bob:[removed]\" | chpasswd -c SHA512\necho bob:[removed] | chpasswd"},
    {"a share's password before its user", "net use Z: \\\\nas\\games Kettle99 /user:bob",
     "net use Z: \\\\nas\\games [removed] /user:bob"},
    {"a weak key word after a query's first parameter", "wss://chat.example/socket?room=1&auth=F5x9k2Lq",
     "wss://chat.example/socket?room=1&auth=[removed]"},
};

// Lines where a key word is followed by a small number, a state word or prose: no secret.
constexpr std::string_view kOrdinaryLines[] = {
    // Whose secret a key word names, with a state after it; addresses and logins with none.
    "password is set to expire in 3 days",
    "Password for bob is required",
    "Password for user 'bob' is about to expire",
    "password for bob: changed successfully",
    "the key of the door is wrong",
    "Secret for Ann: The Hidden Cave",
    "connecting to cdn.example:8080 as bob",
    "ssh bob@host.example:22 and git@github.com:org/repo.git",
    "rdesktop -u bob -g 1920x1080 host",
    "net use Z: \\\\nas\\games /persistent:yes",
    "db_password was rejected 3 times by srv9x",
    // The shapes of this round: prose and names where a rule found a value.
    "[auth] user identified by steam id 7656119",
    "docker login --password-stdin registry.example.com",
    "[render] pass\uFF1Ashadow",
    "PASS render_shadow_cascade",
    "Password: changed, user: kai",
    "user_password is too short",
    "password is now required at every start",
    "old password was: rejected",
    "the password is set to expire in 3 days",
    "[auth] auth_token is now valid",
    "\x1b[31mpassword\x1b[0m: changed successfully",
    "\x1b]0;Mirandel: password reset\x07ready \x1b[2K\x1b[1Cdone",
    "Secret: 2 of 7 areas",
    "Flag bearer 2nd squad",
    "remember_password=true",
    "save_password=false",
    "{\"password\": null, \"remember\": true}",
    "Key: 5 pressed",
    "HotKey=F5",
    "session: 3",
    "Session: forest",
    "Session: Forest_01 (2 players)",
    "Session 2nd of 3 started",
    "license: accepted",
    "License=GPL-3.0",
    "auth: ok",
    "auth_mode=offline",
    "ticket 1234 opened",
    "signature valid",
    "press any key to continue",
    "Secret area found: the key opens the gate",
    "{\"sessionCount\": 12, \"ticketId\": 4711}",
    "password_length=8",
    "the token 2 of 3",
    "<Password></Password>",
    "Sig[0].Name=Application Name",
    "docker run -u 1000:1000 image",
    "ssh -p 2222 player@host",
    "mysql -u root -p game",
    // A state word or a small number followed by more of the line.
    "[ui] remember_password=true save_login=1",
    "render pass=3 took 2 ms",
    "SHADOW_PASS: 1.9 ms, SSAO_PASS: 0.4 ms",
    "authorization: pending (retry 2)",
    "Password: changed successfully",
    "Authorization: none given, using the guest account",
    "password: 8 characters at least",
    "{\"name\":\"volume\",\"value\":\"0.8\"}",
    "GET /status?code=200&x=1",
    "wss://chat.example/socket?room=lobby&session=forest&key=F5",
    "http://localhost:8080 then mail bob@host.example",
    "progress 50%25, %41 of %42 done",
    "Secrets:\nfound 3 of 7",
    "{\"tokens\": 12}",
    "docker run -p 8080:80 image",
    "redis-cli -h cache -a",
    // Words that all tell a state, a count, a unit or a result; masks that stand for a secret.
    "Password: changed successfully, 2 attempts left",
    "password: too short (8 characters at least)",
    "SHADOW_PASS: 1.9 ms",
    "render pass=3",
    "[auth] login ok user=bob password=******** took=35ms region=eu",
    "password: ****",
    "{\"password\": \"\u2022\u2022\u2022\u2022\"}",
    "password=\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 saved",
    "Season pass: active",
    // The word before "pass" names the pass, whatever its value reads as.
    "Render pass: Outline",
    "Season pass: Premium",
    "Boarding pass: Gate B12",
    "PASS: scrub_test",
    // Near the credential syntaxes and token formats, but none of them.
    "login bob failed",
    "login screen opened",
    "+login anonymous +app_update 740 +quit",
    "net user bob /delete",
    "net user bob *",
    "zipped -P 8080 files",
    "unzip -P",
    "unzip -p saves.zip notes.txt",
    "ssh-keygen -t ed25519 -n player@host -f id_game",
    "docker login -u bob --password-stdin",
    "useradd -m -s /bin/bash bob",
    "xfreerdp /u:bob /v:host /size:1920x1080",
    "echo done | chpasswd",
    "gh auth login --web",
    "IDENTIFIED BY",
    "ConvertTo-SecureString -AsPlainText -Force",
    "a;jsession=1",
    "fe80::1",
    "12:30:45 started",
    "ghp_0123456789abcdefghijABCDEFGHIJ01234",
    "ghp_0123456789abcdefghijABCDEFGHIJ0123456",
    "AKIAIOSFODNN7EXAMPL",
    "sk-not-a-key",
    "version 1.2.3.4567 of MTIzNDU2.Njc4.OTA",
    "123456789:short",
    "SG.abc.def",
    "Contraseña incorrecta",
    "Hasło: 3 attempts left",
    // Ordinary lines near the rules for names, prefixes and phrases.
    "PASS test_save_load",
    "[test] PASS tests/io_test.py::test_load",
    "[achievement] Secret: The Hidden Cave unlocked",
    "Secret: The Hidden Cave",
    "--pass 3 --quality high",
    "license: GPL-3.0-or-later",
    "credential: manager",
    "password=[REDACTED]",
    "render_pass=3",
    "renderPass=forward",
    "[12:00] login screen opened",
    "> login bob failed",
    "[test] FAIL test_save_load\n[test] PASS test_save_load (3 ms)",
    "seasonPass=active battle_pass=premium RenderPass=Forward",
    "bypass=Kettle99 compass=north BYPASS=Kettle99 encompass: Kettle99 overpass=Kettle99",
    // Results, passes and everyday words after "pass:" and the password's name in other
    // languages; a sentence about SQL.
    "[test] PASS: save_load_roundtrip (0.2 s)",
    "12:00:01 [INFO] PASS: test_inventory_stack",
    "[render] pass: shadow 2.1 ms",
    "pass: 12/12 tests",
    "[football] pass: 14 (11 completed)",
    "[quiz] parola: CASA (4 lettere)",
    "[ui] heslo: zobrazeno",
    "IDENTIFIED BY clause missing in migration 12",
    "COMPASS=north\nBYPASS=1",
};

// Inputs that once took a second pass to scrub fully: a removal inside a name, a value that a
// removal cut, a marker where a value stands, a pending password before a later removal.
constexpr std::string_view kTwoPassInputs[] = {
    // An escape before a removal: the marker's bracket must not read as a colour code's.
    "pass  \x1b-----BEGIN RSA PRIVATE KEY-----key",
    "token=x \x1b[-----BEGIN RSA PRIVATE KEY-----y",
    "x \x1b[eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln y",
    // A private key in a YAML block indicator's comment: the block is what follows the key's END.
    "key:> #----BEGIN RSA PRIVATE KEY----\nEND RSA PRIVATE KEY\n s",
    "AKIAIOSFODNN7EXAMPLE----BEGIN PRIVATE KEY----",
    "AKIAIOSFODNN7EXAMPLEeyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
    "machine h logineyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln password hunter2",
    "machineeyJ.e. login password p",
    "machine\nlogineyJ.0. password -",
    "-sshpass ----BEGIN PGP PRIVATE KEY BLOCK----END PGP PRIVATE KEY BLOCK-s",
    "key:----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-2",
    "----BEGIN RSA PRIVATE KEY----\n END RSA PRIVATE KEY-passwd:|\n  s\n n",
    "passwd pPGPASSWORD=x",
    "Key SECRET_ACCESS_KEY=w\n",
    "xoxb-12password 2forbc",
    "KEY=\"xoxb-234567890- ",
    "Key:eyJ.0.[",
    "-token :\nu",
    "-Key : zT_ACCESS_KEYsshpasw",
    "mysql'-password c",
    "-u ----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-:c",
    "-u \\\"password\"=:\\\"",
    "-U :PASS=y\"",
    "-U \"Bearer %,",
    "-u Private-Lines:2\ney",
    "-U PWD=s:/",
    "https://ok3nabcdef12@PWD:@h/",
    "x://y://hooks./.Credential=/webhook//",
    "https://----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-/webhook//",
    "machine login----BEGIN RSA PRIVATE KEY----\nEND RSA PRIVATE KEY-password t",
    "https://:----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-x@h/",
    "s:///----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-/webhook/E",
    "://----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-:2@",
    "://WiIxIn0.siEX@eyJ.e.:",
    "x{\"password\":\"abc\"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz012345",
    "a token=x\"ghp_0123456789abcdefghijABCDEFGHIJ012345",
    "body=\"{\\\"token\\\":\\\"a\\\",\\\"password\\\":\\\"x\\\"}\"",
    "https://user:pw@token=5[removed]e:2@n",
    "https://----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-@webhooks/webhooks/@",
    "https://5----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-@e:2/webhooks/password=# ",
    "passord:N pass:a",
    "MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.amnopqrstuvwxyz0123456789AB\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C:p",
    "MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.aijklmnopqrstuvwxyz0123456789AB-----BEGIN PRIVATE KEY----",
    "login n \";jsessionid=B\"4",
    "ApiKey:# eyJ.A.=h",
    "pass passwd:N'",
    "ghp_0123456789abcdefghijABCDEFGHIJ01234h logiN E R",
    "pass:Key:eyJ.:hKey:eyJ.:hratw",
    // A private key after "Bearer" in a block indicator's comment: it goes whole, as the block's
    // reading takes it.
    "key:> #Bearer ----BEGIN PRIVATE KEY----\n \x16",
    // Two private keys, the first in a block indicator's comment, the second running through the
    // block's lines: the indicator's line is no value once they are gone.
    "pass:| #----BEGIN RSA PRIVATE KEY----\nEND RSA PRIVATE KEY-@----BEGIN PRIVATE KEY----\n p",
    // A key word's value in a block indicator's comment that takes a private key's first dashes.
    "key:> #ApiKey 5----BEGIN PRIVATE KEY----\n -",
    // A token as the name that says whose secret it is, before a value that is none.
    "_Pass for eyJ.A.- is s",
    "Passord for eyJ.4.=\x01",
    // A private key inside what a second reading takes for a proxy's password.
    "https:d//5----BEGIN RSA PRIVATE KEY----END RSA PRIVATE KEY-@e:2/webhooks",
};

// Ordinary diagnostics that look like a secret's neighbours and must reach the report whole.
constexpr std::string_view kKept[] = {
    "PWD=/home/player/Games\n",
    "{\"PWD\": \"C:\\\\Games\\\\Mirandel\"}",
    "open /etc/passwd: Permission denied\n",
    "C:\\secrets\\token: not found",
    "the cupbearer gave the king a cup\n",
    "the bearer of the ring rides north\n",
    "max_token: 4096\n",
    "{\"max_tokens\": 4096, \"num_token\": 2, \"min-password\": 8}",
    "Render pass: Shadow\nrender_pass=forward\nPASS: scrub_test\n",
    "Basic settings loaded\nWWW-Authenticate: Basic realm=\"game\"\n",
    "Password incorrect for player\nmachine learning model password reset page\n",
    "--no-password --verbose\n",
    "git@github.com:org/repo.git https://someone@host/",
    "ghp_short AKIA1234 xoxb- sk_live_",
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQEN\n-----END PGP PUBLIC KEY BLOCK-----\n",
    "Private-Lines: 2\nnot base64!\n",
};

// Texts on which the scan once stood still and the scrub never ended: white space other than a
// blank (a form feed, a vertical tab) in a value read word by word.
constexpr Case kOnceEndless[] = {
    {"a form feed alone after secret's colon", "secret: \f", "secret: \f"},
    {"a form feed inside an API key's phrase", "api_key: a\fb", "api_key: [removed]"},
    {"a form feed before the next field after a password", "password: $\fb: x", "password: [removed]\fb: x"},
    {"a form feed before the next field after a token", "token: $\fb: x", "token: [removed]\fb: x"},
    {"a vertical tab between a passphrase's words", "passphrase: correct\vhorse\nnext", "passphrase: [removed]\nnext"},
    {"a form feed after a key word in another script", "\xE5\xAF\x86\xE7\xA0\x81: a\fb", "\xE5\xAF\x86\xE7\xA0\x81: [removed]"},
};

// `text` scrubbed in a child process, or nothing when the child gave no answer within a bound
// far above any text's time here: a scan that never ends fails its test instead of holding the
// whole run.
std::optional<std::string> scrubbed_in_a_child(std::string_view text) {
  constexpr auto kBound = std::chrono::seconds(30);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string out = scrub_report_text(text);
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t wrote = ::write(ends[1], out.data() + at, out.size() - at);
      if (wrote <= 0) ::_exit(1);
      at += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string out;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (child > 0 && !ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got < 0) break;
    if (got == 0) ended = true;
    out.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  ::close(ends[0]);
  if (child <= 0) return std::nullopt;
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return out;
}

TEST(Scrub, EndsOnWhiteSpaceOtherThanBlanksInAValue) {
  for (const auto& c : kOnceEndless) {
    const auto out = scrubbed_in_a_child(c.in);
    if (!out) {
      ADD_FAILURE() << c.name << ": the scrub gave no answer within 30 s";
      continue;
    }
    EXPECT_EQ(*out, c.out) << c.name;
    EXPECT_EQ(scrubbed_in_a_child(*out), *out) << c.name;
  }
}

TEST(Scrub, CasesFromTheRules) {
  for (const auto& c : kRuleCases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, EveryKeyWordInAnyCase) {
  for (const auto& c : kKeyWordCases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, CredentialsInHeadersUrlsAndQuotedValues) {
  for (const auto& c : kCredentialCases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, SecretFormsInNamesWhiteSpaceEncodingsAndFormats) {
  for (const auto& c : kSecretFormCases) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, SecretsInTheFormsLogsWriteThem) {
  for (const auto& c : kLogForms) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, SecretsOfGamesAndServicesInEveryCommonSyntax) {
  for (const auto& c : kGameAndServiceForms) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, AValueThatIsABlockGoesWholeAndTheKeysLineIsScanned) {
  for (const auto& c : kBlockValueForms) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, SecretFamiliesOfEnginesServicesAndTools) {
  for (const auto& c : kFamilyForms) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

// A URL's password stays secret however the host after it was cut by a removal, also when a
// literal marker stands there ("...token=5[removed]e:2@n").
TEST(Scrub, AUrlsPasswordGoesWhateverARemovalLeftInItsHost) {
  EXPECT_EQ(scrub_report_text("https://user:pw@token=5[removed]e:2@n"), "https://user:[removed]@token=[removed]]e:2@n");
  EXPECT_EQ(scrub_report_text("https://user:pw@h/x?token=5[removed]e:2@n"),
            "https://user:[removed]@h/x?token=[removed]]e:2@n");
  // A removed password in the user part: the URL goes on after it, to the webhook's key.
  EXPECT_EQ(scrub_report_text("https://bot:[removed]@discord.com/api/webhooks/123456789012345678/AbCdEf0123456789"),
            "https://bot:[removed]@discord.com/api/webhooks/[removed]");
}

TEST(Scrub, ASecretGoesInTheShapesALogGivesItAndTheMarkerStandsWhereItWas) {
  for (const auto& c : kLogShapes) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

// Each strong key word's value goes in every shape a log gives a line: colour codes before, around
// and inside the key word, a time stamp and a level before it, and every white space after ':'
// and '=' (their full-width forms, ideographic spaces, form feeds, vertical tabs, a lone CR).
TEST(Scrub, AKeyWordsValueGoesInEveryShapeOfALogLine) {
  constexpr std::string_view kKeys[] = {
      "password", "Password", "PASSWD", "pwd", "passphrase", "token", "access_token", "refreshToken", "auth_token",
      "api_key", "X-Api-Key", "apikey", "secret", "client_secret", "secret_key", "private_key", "credentials",
      "DB_PASS", "dbpass", "PGPASSWORD", "Passwort", "exchange_code", "device_code"};
  constexpr std::string_view kSeparators[] = {
      ": ", ":\t", ":\f", ":\v", ":\r", " : ", "=", "= ", "=\t", "=\f", "=\v", "=\r", " = ", "\uFF1D", "\uFF1A ",
      "\u3000\uFF1A\u3000", "=\x1b[1m"};
  constexpr std::string_view kPrefixes[] = {"", "2026-12-16 02:00:00 INFO ", "[12:00:01] [WARN] ", "\x1b[32m",
                                            "\x1b[2m2026-12-16T02:00:00Z\x1b[0m \x1b[33mWARN\x1b[0m "};
  constexpr std::string_view kSecret = "Zq7hunter2";
  for (const std::string_view key : kKeys) {
    // The key as it stands, in a colour of its own, and with a colour code inside it.
    const std::string coloured = "\x1b[1;31m" + std::string(key) + "\x1b[0m";
    const std::string split = std::string(key.substr(0, 2)) + "\x1b[4m" + std::string(key.substr(2));
    // A cursor move inside it, a hyperlink around it.
    const std::string moved = std::string(key.substr(0, 1)) + "\x1b[1C" + std::string(key.substr(1));
    const std::string linked = "\x1b]8;;https://help.example/k\x1b\\" + std::string(key) + "\x1b]8;;\x1b\\";
    for (const std::string& spelled : {std::string(key), coloured, split, moved, linked}) {
      for (const std::string_view separator : kSeparators) {
        for (const std::string_view prefix : kPrefixes) {
          const std::string line = std::string(prefix) + spelled + std::string(separator) + std::string(kSecret) + "\n";
          const std::string once = scrub_report_text(line);
          EXPECT_EQ(once.find(kSecret), std::string::npos) << ::testing::PrintToString(line);
          EXPECT_EQ(scrub_report_text(once), once) << ::testing::PrintToString(line);
        }
      }
    }
  }
}

TEST(Scrub, KeyWordsInEverySpellingProtocolsAfterPrefixesAndTokensWhereServicesPutThem) {
  for (const auto& c : kSpellingsAndPlaces) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, SecretsNoKeyWordNames) {
  for (const auto& c : kNamedForms) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, ASecretsValueEndsWhereItsFormEnds) {
  for (const auto& c : kValueEnds) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, AKeyWordNamingWhoseSecretItIsAddressesAndLogins) {
  for (const auto& c : kOwnersAddressesAndLogins) EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
}

TEST(Scrub, AKeyWordBeforeANumberAStateOrProseIsNoSecret) {
  for (const std::string_view line : kOrdinaryLines) EXPECT_EQ(scrub_report_text(line), line);
  // Nor in the shapes a log gives them: a time stamp and a level before, colour codes around.
  for (const std::string_view prefix : {"2026-12-16 02:00:00 INFO ", "\x1b[2m2026-12-16 02:00:00\x1b[0m \x1b[32mINFO\x1b[0m "}) {
    for (const std::string_view line : kOrdinaryLines) {
      const std::string shaped = std::string(prefix) + std::string(line);
      EXPECT_EQ(scrub_report_text(shaped), shaped);
    }
  }
}

TEST(Scrub, OnePassRemovesAllThatASecondWould) {
  for (const std::string_view text : kTwoPassInputs) {
    const std::string once = scrub_report_text(text);
    EXPECT_EQ(scrub_report_text(once), once) << text;
  }
}

TEST(Scrub, OrdinaryDiagnosticsStayWhole) {
  for (const std::string_view text : kKept) EXPECT_EQ(scrub_report_text(text), text);
}

TEST(Scrub, ScrubbingTwiceChangesNothing) {
  for (const std::span<const Case> table :
       {std::span<const Case>(kRuleCases), std::span<const Case>(kKeyWordCases), std::span<const Case>(kCredentialCases),
        std::span<const Case>(kSecretFormCases), std::span<const Case>(kLogForms),
        std::span<const Case>(kGameAndServiceForms), std::span<const Case>(kBlockValueForms),
        std::span<const Case>(kFamilyForms), std::span<const Case>(kValueEnds), std::span<const Case>(kNamedForms),
        std::span<const Case>(kSpellingsAndPlaces), std::span<const Case>(kLogShapes),
        std::span<const Case>(kOwnersAddressesAndLogins)}) {
    for (const auto& c : table) {
      const std::string once = scrub_report_text(c.in);
      EXPECT_EQ(scrub_report_text(once), once) << c.name;
    }
  }
}

// ---- the tables of token formats and credential syntaxes, a test per row ------------------

struct Example {
  std::string line;
  std::string scrubbed;
};

// The rows of a table file that are neither empty nor comments, split at tabs.
std::vector<std::vector<std::string>> table_rows(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> rows;
  const std::string text = test::read_file(file);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, feed - at);
    at = feed + 1;
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string> columns;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      columns.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    rows.push_back(std::move(columns));
  }
  return rows;
}

std::map<std::string, Example> examples(std::string_view file) {
  std::map<std::string, Example> out;
  for (const auto& row : table_rows(std::filesystem::path(TARVO_TEST_DATA_DIR) / file)) {
    if (row.size() == 3) out[row[0]] = Example{row[1], row[2]};
  }
  return out;
}

// Every row of each data file is read by the scrubber: none is left out for a fault in it.
TEST(ScrubTables, EveryRowOfTheDataFilesIsRead) {
  const std::filesystem::path data = std::filesystem::path(TARVO_TEST_DATA_DIR) / ".." / ".." / "data";
  std::vector<std::string> names;
  for (const auto& row : table_rows(data / "token_formats.tsv")) names.push_back(row[0]);
  EXPECT_EQ(scrub_detail::token_format_names(), names);
  names.clear();
  for (const auto& row : table_rows(data / "credential_syntaxes.tsv")) names.push_back(row[0]);
  EXPECT_EQ(scrub_detail::credential_syntax_names(), names);
  // And each row that has an example is still a row: a row gone from a table loses its own test.
  for (const std::string_view file : {"token_examples.tsv", "syntax_examples.tsv"}) {
    const auto rows = file == "token_examples.tsv" ? scrub_detail::token_format_names() : scrub_detail::credential_syntax_names();
    for (const auto& [name, example] : examples(file)) {
      EXPECT_TRUE(std::find(rows.begin(), rows.end(), name) != rows.end()) << file << ": " << name << " is no row of its table";
    }
  }
  names.clear();
  for (const auto& row : table_rows(data / "password_words.tsv")) names.push_back(row[0] + " " + row[1]);
  EXPECT_EQ(scrub_detail::password_word_names(), names);
}

// The row's example line comes back with its secret removed and everything else as it was, and
// scrubbing again changes nothing.
void expect_example_scrubbed(std::string_view file, const std::string& row) {
  const auto all = examples(file);
  const auto found = all.find(row);
  ASSERT_NE(found, all.end()) << "no example for " << row;
  EXPECT_EQ(scrub_report_text(found->second.line), found->second.scrubbed);
  EXPECT_EQ(scrub_report_text(found->second.scrubbed), found->second.scrubbed);
}

std::string test_name(const ::testing::TestParamInfo<std::string>& row) {
  std::string name = row.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A token of the row's form goes wherever it stands, with no key word before it.
class TokenFormatRow : public ::testing::TestWithParam<std::string> {};
TEST_P(TokenFormatRow, ATokenOfThisFormGoes) { expect_example_scrubbed("token_examples.tsv", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, TokenFormatRow, ::testing::ValuesIn(scrub_detail::token_format_names()), test_name);

// A secret in the row's syntax goes, whatever key word stands before it (none does here).
class CredentialSyntaxRow : public ::testing::TestWithParam<std::string> {};
TEST_P(CredentialSyntaxRow, ASecretInThisSyntaxGoes) { expect_example_scrubbed("syntax_examples.tsv", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, CredentialSyntaxRow, ::testing::ValuesIn(scrub_detail::credential_syntax_names()),
                         test_name);

// ---- the password's name in other languages, a test per row ---------------------------------

// `text` in normal form `form` (ICU's NFC or NFD instance).
std::string normal_form(const std::string& text, const UNormalizer2* form) {
  UErrorCode error = U_ZERO_ERROR;
  std::u16string wide(text.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &error);
  std::u16string out(4 * static_cast<std::size_t>(length) + 4, u'\0');
  const int32_t out_length = unorm2_normalize(form, wide.data(), length, out.data(), static_cast<int32_t>(out.size()), &error);
  std::string utf8(4 * static_cast<std::size_t>(out_length) + 4, '\0');
  int32_t utf8_length = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, out.data(), out_length, &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  utf8.resize(static_cast<std::size_t>(utf8_length));
  return utf8;
}

// `word` with its first letter a capital, as `language` writes it.
std::string capitalised(const std::string& word, const std::string& language) {
  const auto lead = static_cast<unsigned char>(word.front());
  const std::size_t first = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  UErrorCode error = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(language.c_str(), 0, &error);
  std::string out(16, '\0');
  const int32_t length = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), word.data(),
                                              static_cast<int32_t>(first), &error);
  ucasemap_close(map);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  out.resize(static_cast<std::size_t>(length));
  return out + word.substr(first);
}

// The row's word, in small letters and with a capital first, composed and decomposed, names a
// password: before ':' its phrase goes up to the next field, before '=' its one token.
class PasswordWordRow : public ::testing::TestWithParam<std::size_t> {};
TEST_P(PasswordWordRow, TheWordInBothNormalFormsNamesAPassword) {
  const std::filesystem::path data = std::filesystem::path(TARVO_TEST_DATA_DIR) / ".." / ".." / "data";
  const auto rows = table_rows(data / "password_words.tsv");
  ASSERT_LT(GetParam(), rows.size());
  const auto& row = rows[GetParam()];
  std::string word = row[1];
  std::replace(word.begin(), word.end(), '_', '-');
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
  ASSERT_TRUE(U_SUCCESS(error));
  // A word that is also one of everyday speech ("parola", "heslo"): a phrase of words of letters
  // is that speech; a word with a digit makes it a password.
  const bool everyday = row.size() > 3 && row[3] == "everyday";
  const std::string phrase = everyday ? "K3ttle 99" : "Kettle 99";
  for (const std::string& spelled : {word, capitalised(word, row[0])}) {
    for (const UNormalizer2* form : {nfc, nfd}) {
      const std::string key = normal_form(spelled, form);
      SCOPED_TRACE(key);
      EXPECT_EQ(scrub_report_text("[cfg] " + key + ": " + phrase + " port=27015\n"), "[cfg] " + key + ": [removed] port=27015\n");
      if (everyday) {
        EXPECT_EQ(scrub_report_text("[quiz] " + key + ": Kettle (6 letters)"), "[quiz] " + key + ": Kettle (6 letters)");
      }
      EXPECT_EQ(scrub_report_text(key + "=Kettle99 next"), key + "=[removed] next");
      // In a sentence, not before a separator, the word names nothing.
      EXPECT_EQ(scrub_report_text(key + " Kettle 99"), key + " Kettle 99");
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, PasswordWordRow, ::testing::Range<std::size_t>(0, scrub_detail::password_word_names().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                           const std::string name = scrub_detail::password_word_names()[row.param];
                           return name.substr(0, name.find(' ')) + "_" + std::to_string(row.param);
                         });

TEST(Scrub, ValueEndFindsTheFirstTerminator) {
  EXPECT_EQ(scrub_value_end("abc def", 0), 3u);
  EXPECT_EQ(scrub_value_end("abc def", 4), 7u);
  EXPECT_EQ(scrub_value_end("a:b=c/d.e?f", 0), 11u);
  EXPECT_EQ(scrub_value_end("", 0), 0u);
}

}  // namespace
}  // namespace tarvo::launcher
