// The report scrubber over texts with secrets planted in them. Whatever surrounds it, a secret
// written after a key word (in each form the scrubber knows) or a JSON Web Token never reaches
// the result, and scrubbing the result again changes nothing.
//   case 0: the input as a text;
//   case 1: [form][terminator][secret length][secret...][prefix and suffix]: the secret (a DEL
//           byte, then the secret's bytes less value terminators) planted after the form's key;
//   case 2: [separator][separator][part lengths x3][parts...][prefix and suffix]: a token.
#include <algorithm>
#include <array>

#include "fuzz_support.hpp"
#include "tarvo/launcher/reports/scrub.hpp"

using namespace tarvo;

namespace {

// What stands before the secret, and what closes it (a quote, a URL's host); `avoid` names bytes
// the secret leaves out where the form's own syntax is made of them (an encoded quote's '%').
// A key word that may also name something plain (a credential's helper) promises to remove only
// a value that looks made up: `made_up` starts the secret with letters mixed with digits, and
// its bytes leave out white space and brackets, which no made-up value holds.
struct Form {
  std::string_view before;
  std::string_view after;
  std::string_view avoid = {};
  bool made_up = false;
};
constexpr std::string_view kMadeUp = "a1b2c3d4e5f6";
constexpr std::array<Form, 121> kForms = {{
    {"password=", ""},
    {"Password : ", ""},
    {"db_password = ", ""},
    {"--password=", ""},
    {"AWS_SECRET_ACCESS_KEY=", ""},
    {"secret_key:\t", ""},
    {"private-key=", ""},
    {"session_token=", ""},
    {"auth_token: ", ""},
    {"token\t= ", ""},
    {"X-Api-Key: ", ""},
    {"api-key:", ""},
    {"passwd=", ""},
    {"pwd=", ""},
    {"passphrase:\t", ""},
    {"password%3D", ""},
    {"Authorization: Bearer ", ""},
    {"Proxy-Authorization: Basic\t", ""},
    {"bearer\t", ""},
    {"BEARER ", ""},
    {"Cookie: ", ""},
    {"{\"id_token\":\"", "\""},
    {"{\"password\":\t\"", "\""},
    {"\"client_secret\" : '", "'"},
    {"access_token=", ""},
    {"?api_key=", ""},
    {"refreshToken: ", ""},
    {"https://player:", "@cdn.example/x"},
    {"PGPASSWORD=", ""},
    {"SSHPASS=", ""},
    {"DB_PASS=", ""},
    {"game --password ", ""},
    {"['--token', '", "']"},
    {"machine example.com login player password ", ""},
    {"body=\"{\\\"password\\\":\\\"", "\\\"}\""},
    {"db:\n  password: >-\n    ", ""},
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n", "\n-----END PGP PRIVATE KEY BLOCK-----"},
    {"< set-cookie: ", ""},
    {"{\"set-cookie\": [\"", "\"]}"},
    // Games' and services' own forms.
    {"{'user': 'bob', 'password': '", "'}"},
    {"<Password>", "</Password>"},
    {"<entry name=\"password\">", "</entry>"},
    {"<add key=\"ApiKey\" value=\"", "\"/>"},
    {"{\"pass\":\"", "\"}"},
    {"rcon_password \"", "\""},
    {"game.exe +password ", ""},
    {"$h = {password => '", "'}"},
    {"password:\n  ", "\n"},
    {"https://b.example/o?X-Amz-Credential=", "&X-Amz-Date=1", "\v[", true},
    {"DefaultEndpointsProtocol=https;AccountKey=", ""},
    {"sshpass -p ", ""},
    {"mysql -u root -p", ""},
    {"net use Z: /password:", ""},
    {"[12:00] machine h login player password ", ""},
    {"https://discord.com/api/webhooks/", ""},
    {"curl -u player:", ""},
    // A key's value that is a block: a private key on the key's line, a YAML block whose
    // indicator line carries a comment or follows a lone CR.
    {"private_key: -----BEGIN PRIVATE KEY-----\n", "\n-----END PRIVATE KEY-----"},
    {"{\"private_key\": \"-----BEGIN RSA PRIVATE KEY-----\n", "\n-----END RSA PRIVATE KEY-----\n\"}"},
    {"password: | # Authorization: Bearer ", "\n  hunter2\n"},
    {"key: | # note\n  ", "\n"},
    {"token: >- # ghp_0123456789abcdefghijABCDEFGHIJ012345\n  ", "\n"},
    {"  step 3\rpassword: |\n  ", "\n"},
    {"  step 3\rsecret: |\r  ", "\r"},
    // Families of engines, services and tools.
    {"exchange_code=", ""},
    {"-AUTH_PASSWORD=", " -AUTH_TYPE=exchangecode"},
    {"GET /callback?code=", "&state=x"},
    {"auth_code=", ""},
    {"{\"device_code\":\"", "\"}"},
    {"q=%7B%22password%22%3A%22", "%22%7D", "%"},
    {"{\\u0022password\\u0022:\\u0022", "\\u0022}", "\\"},
    {"&quot;token&quot;: &quot;", "&quot;"},
    {"sqlcmd -S db -U sa -P ", ""},
    {"sqlcmd -S db -U sa -P", ""},
    {"redis-cli -h cache -a ", ""},
    {"mongosh -u admin -p ", ""},
    {"Passwort=", ""},
    {"mot_de_passe: ", ""},
    {"[{\"domain\":\".example.com\",\"name\":\"sid\",\"value\":\"", "\",\"httpOnly\":true}]"},
    {"secrets:\n  - ", "\n"},
    {"app:\n  tokens:\n  - a1b2c3\n  - ", "\n  name: x\n"},
    {"{\"passwords\": [\"", "\"]}"},
    {"[ui] password=", " save_login=1"},
    {"https://user:", "@token=5[removed]e:2@n"},
    {"https://user:", "@h/x?token=5[removed]e:2@n"},
    // The shapes logs give a line: colour codes, any white space after '=', a time stamp before
    // a level, full-width letters and spaces; a value after a verb; the forms tools write.
    {"\x1b[31mpassword\x1b[0m: ", ""},
    {"\x1b[32mtoken=", "\x1b[0m"},
    {"pass\x1b[1mword=\f", ""},
    {"api_key=\v", ""},
    {"secret=\r", ""},
    // A word of letters or a removal glued to it would make "PASS:" a test's result: a blank
    // ends the secret's word.
    {"2026-12-16 02:00:00 INFO PASS: ", " "},
    {"\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93\xEF\xBD\x97\xEF\xBD\x8F\xEF\xBD\x92\xEF\xBD\x84=", ""},
    {"password\xE3\x80\x80\xEF\xBC\x9A\xE3\x80\x80", ""},
    {"[INFO] access_token is ", ""},
    {"db_password was: ", ""},
    {"[auth] user_password is now set to ", ""},
    {"dbpass=", ""},
    {"SET PASSWORD FOR 'bob'@'%' = PASSWORD('", "');"},
    {"convertto-securestring \"", "\" -asplaintext -force"},
    {"$s = '", "' | ConvertTo-SecureString -AsPlainText -Force"},
    {"printf '%s' \"", "\" | docker login --password-stdin"},
    {"docker login -u me --password-stdin <<< '", "'"},
    {"podman login -u me -p ", " quay.io"},
    {"CONNECT TO scott IDENTIFIED BY ", ";"},
    // A terminal's other sequences around and inside a key word, an encoded key, an address's
    // query, the logins of remote desktops and accounts.
    {"pass\x1b[1Cword=", ""},
    {"\x1b]8;;https://help.example/pw\x1b\\password\x1b]8;;\x1b\\=", ""},
    {"\x1b]8;;https://cdn.example/s?token=", "\x1b\\saves\x1b]8;;\x1b\\"},
    {"GET /login?%70assword=", "&x=1"},
    {"wss://chat.example/socket?auth=", "&room=lobby", "\v[", true},
    {"xfreerdp /u:bob /p:", " /v:host"},
    // An option after the command's name: text glued to the name would make another command.
    {"echo 'bob:", "' | chpasswd -c SHA512"},
    {"useradd -m -p ", " bob"},
    {"gh auth login --with-token <<< ", ""},
    // A key word that says whose secret it is; an address's password holding a quote, a proxy's
    // without a scheme; a remote desktop's, a share's and a chpasswd feed's passwords.
    {"password for user 'bob': ", ""},
    {"the token for account \"ann\" = ", ""},
    {"your PIN is ", " ", "\v[", true},
    {"https://bob:x'", "@cdn.example/x"},
    // A proxy's password without a scheme holds no blank, the ideographic space (which starts
    // with 0xE3) among them: "12:00 bob@host:22" is a time.
    {"proxy=bob:", "@proxy.example:8080 ", "\xE3"},
    {"rdesktop -u bob -p ", " host"},
    {"net use Z: \\\\nas\\games ", " /user:bob"},
    {"printf 'bob:x\\nann:", "\\n' | chpasswd -e"},
    {"wss://chat.example/socket?room=1&auth=", "&x=1", "\v[", true},
}};

constexpr std::array<std::string_view, 14> kTerminators = {"", " ", "\n", "\r\n", "\t", "&", ";", ",", ")",
                                                           "\"", "'", "<", "]", "}"};

constexpr char kMark = '\x7f';

// A secret holds no escape: the escape would begin a terminal's control sequence, which reads as
// nothing together with the bytes it takes (the '@' after a URL's password, say).
bool ends_a_value(char c) {
  return launcher::scrub_value_end(std::string_view(&c, 1), 0) == 0 || c == '/' || c == '?' || c == '#' ||
         c == kMark || c == '\x1b';
}

// The scrubbed text, checked to come back unchanged when scrubbed again.
std::string scrubbed_once(std::string_view text) {
  std::string once = launcher::scrub_report_text(text);
  // Each removal replaces at least one byte by the marker.
  TARVO_FUZZ_CHECK(once.size() <= 9 * text.size() + 9);
  TARVO_FUZZ_CHECK(launcher::scrub_report_text(once) == once);
  return once;
}

// The surroundings of a planted secret, without the marking byte.
std::string without_mark(std::span<const std::uint8_t> bytes) {
  std::string text(fuzz::as_text(bytes.data(), bytes.size()));
  std::replace(text.begin(), text.end(), kMark, '.');
  return text;
}

void planted_after_key_word(std::span<const std::uint8_t> in) {
  if (in.size() < 3) return;
  const Form& form = kForms[in[0] % kForms.size()];
  const std::string_view terminator = kTerminators[in[1] % kTerminators.size()];
  const std::size_t length = std::min<std::size_t>(in[2], in.size() - 3);
  std::string secret(1, kMark);
  if (form.made_up) secret += kMadeUp;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(in[3 + i]);
    if (!ends_a_value(c) && form.avoid.find(c) == std::string_view::npos) secret += c;
  }
  const std::string around = without_mark(in.subspan(3 + length));
  const std::size_t half = around.size() / 2;
  // A line feed before the key: it starts a name, whatever the prefix ends with.
  const std::string text = around.substr(0, half) + "\n" + std::string(form.before) + secret + std::string(form.after) +
                           std::string(terminator) + around.substr(half);
  TARVO_FUZZ_CHECK(scrubbed_once(text).find(kMark) == std::string::npos);
}

constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::array<std::string_view, 8> kSeparators = {"", " ", "\n", "=", ":", "\"", "(", "/"};

void planted_token(std::span<const std::uint8_t> in) {
  if (in.size() < 5) return;
  std::string token = "eyJ";
  std::size_t at = 5;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) token += '.';
    // The second part is never empty; the third may be (an unsigned token).
    const std::size_t length = std::min<std::size_t>(in[2 + part] % 64 + (part == 1 ? 1 : 0), in.size() - at);
    for (std::size_t i = 0; i < length; ++i) token += kBase64Url[in[at + i] % kBase64Url.size()];
    if (part == 1 && length == 0) token += 'A';
    at += length;
  }
  const std::string around = without_mark(in.subspan(at));
  const std::size_t half = around.size() / 2;
  const std::string text = around.substr(0, half) + std::string(kSeparators[in[0] % kSeparators.size()]) + token +
                           std::string(kSeparators[in[1] % kSeparators.size()]) + around.substr(half);
  const std::string once = scrubbed_once(text);
  // The token may stand in the surroundings too; only its planted copy must go.
  if (around.find(token) == std::string::npos) TARVO_FUZZ_CHECK(once.find(token) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 3);
  switch (which) {
    case 0: (void)scrubbed_once(fuzz::as_text(rest.data(), rest.size())); break;
    case 1: planted_after_key_word(rest); break;
    case 2: planted_token(rest); break;
  }
  return 0;
}
