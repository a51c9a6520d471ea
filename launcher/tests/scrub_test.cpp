// The report text scrubber: which values become "[removed]" and what stays byte for byte.
#include <gtest/gtest.h>

#include "tarvo/launcher/report/scrub.hpp"

namespace tarvo::launcher {
namespace {

// A label printed when the case fails, the input, and the exact expected output.
struct Case {
  const char* name;
  std::string_view in;
  std::string_view out;
};

TEST(Scrub, CasesFromTheRules) {
  // For example, in "Password : hunter2 end", P may start a rule and "password" matches as a whole
  // word. The blanks around ':' are skipped and the value runs to the next blank, so only hunter2
  // is replaced. In "token: Bearer abc" the key-word rule takes "Bearer" as the value and scanning
  // resumes after it, so "abc" stays. "bearer  abc" stays because the value would begin at a
  // blank, which ends it empty.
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
      {"JSON value with a blank", R"({"secret": "two words"})", R"({"secret": "[removed] words"})"},
      {"access_token before &", "https://x/?access_token=abc123&next=1", "https://x/?access_token=[removed]&next=1"},
      {"mytoken is no key word", "mytoken=abc", "mytoken=abc"},
      {"token2 is no key word", "token2=abc", "token2=abc"},
      {"client_secret is no key word", "client_secret=abc", "client_secret=abc"},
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
      {"a key word takes the next word as its value", "token: Bearer abc", "token: [removed] abc"},
      {"refresh_token and session token", "refresh_token=a sessiontoken=b", "refresh_token=[removed] sessiontoken=[removed]"},
      {"empty text", "", ""},
  };
  // The case name in the message identifies which of the many inputs failed.
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_report_text(c.in), c.out) << c.name;
  }
}

TEST(Scrub, ValueEndFindsTheFirstTerminator) {
  // Starting after the blank, no terminator follows, so the text's size, 7, comes back.
  EXPECT_EQ(scrub_value_end("abc def", 0), 3u);
  EXPECT_EQ(scrub_value_end("abc def", 4), 7u);
  // None of : = / . ? is a terminator, so all 11 bytes form one value.
  EXPECT_EQ(scrub_value_end("a:b=c/d.e?f", 0), 11u);
  // Empty input gives its size, 0, never npos.
  EXPECT_EQ(scrub_value_end("", 0), 0u);
}

}  // namespace
}  // namespace tarvo::launcher
