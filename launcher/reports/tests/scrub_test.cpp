// The report text scrubber: which values become "[removed]" and what stays byte for byte.
#include <gtest/gtest.h>

#include "tarvo/launcher/reports/scrub.hpp"

namespace tarvo::launcher {
namespace {

struct Case {
  const char* name;
  std::string_view in;
  std::string_view out;
};

TEST(Scrub, CasesFromTheRules) {
  const Case cases[] = {
      {"bearer with a value", "Authorization: Bearer abc.def-123\n", "Authorization: Bearer [removed]\n"},
      {"bearer at the very end", "Authorization: Bearer ", "Authorization: Bearer "},
      {"capital BEARER, value, then a further word", "BEARER tok3n rest", "BEARER [removed] rest"},
      {"bearer inside a word", "xbearer secret", "xbearer [removed]"},
      {"bearer needs exactly one blank", "bearer  abc", "bearer  abc"},
      {"password with =", "password=hunter2\n", "password=[removed]\n"},
      {"Password with blank colon blank", "Password : hunter2 end", "Password : [removed] end"},
      {"empty value at the line end", "password=\nnext", "password=\nnext"},
      {"= then a blank then a value", "password= hunter2", "password= [removed]"},
      {"JSON member", R"({"token": "abc"})", R"({"token": "[removed]"})"},
      {"JSON value with a blank: the whole string", R"({"secret": "two words"})", R"({"secret": "[removed]"})"},
      {"access_token before &", "https://x/?access_token=abc123&next=1", "https://x/?access_token=[removed]&next=1"},
      {"mytoken is no key word", "mytoken=abc", "mytoken=abc"},
      {"token2 is no key word", "token2=abc", "token2=abc"},
      {"client_secret", "client_secret=abc&x=1", "client_secret=[removed]&x=1"},
      {"access-token: token after a hyphen", "access-token=abc", "access-token=[removed]"},
      {"api-key stays", "api-key=abc", "api-key=abc"},
      {"key word in a sentence", "the token expired", "the token expired"},
      {"tab before =", "token\t=abc", "token\t=abc"},
      {"\"tokens\" is no key word", R"({"tokens": "abc"})", R"({"tokens": "abc"})"},
      {"quoted key word not closed at once", R"("token x": "abc")", R"("token x": "abc")"},
      {"non-ASCII before a key word", "ätoken=abc", "ätoken=[removed]"},
      {"non-ASCII copied unchanged", "Grüße 東京 ✓", "Grüße 東京 ✓"},
      {"key word at the text's end", "token", "token"},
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
      {"a key word whose value is a basic scheme", "password = basic abc def", "password = basic [removed] def"},
      {"a scheme word alone is the value", "token: Bearer", "token: [removed]"},
      {"refresh_token and session token", "refresh_token=a sessiontoken=b", "refresh_token=[removed] sessiontoken=[removed]"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
  }
}

TEST(Scrub, EveryKeyWordInAnyCase) {
  const Case cases[] = {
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
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
  }
}

// Standard secret forms beyond a key word and one value: the secret part goes, what names it stays.
TEST(Scrub, CredentialsInHeadersUrlsAndQuotedValues) {
  const Case cases[] = {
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
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
  }
}

TEST(Scrub, ValueEndFindsTheFirstTerminator) {
  EXPECT_EQ(scrub_value_end("abc def", 0), 3u);
  EXPECT_EQ(scrub_value_end("abc def", 4), 7u);
  EXPECT_EQ(scrub_value_end("a:b=c/d.e?f", 0), 11u);
  EXPECT_EQ(scrub_value_end("", 0), 0u);
}

}  // namespace
}  // namespace tarvo::launcher
