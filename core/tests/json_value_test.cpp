// Values of any JSON shape through the one reader and writer, and the lossy UTF-8 reading
// that collected texts go through.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tarvo/core/json_value.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/utf8.hpp"

namespace tarvo::core {
namespace {

using json::Value;

TEST(JsonValue, ReadsEveryShapeAndWritesItBackWithKeysInByteOrder) {
  const auto v = json::parse<Value>(R"( {"b": [1, -2, 2.5, true, null, "x\n"], "a": {"error": false}, "é": {}} )");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(json::to_compact(*v), R"({"a":{"error":false},"b":[1,-2,2.5,true,null,"x\n"],"é":{}})");
  EXPECT_EQ(json::to_pretty(*v), "{\n  \"a\": {\n    \"error\": false\n  },\n  \"b\": [\n    1,\n    -2,\n    2.5,\n"
                                  "    true,\n    null,\n    \"x\\n\"\n  ],\n  \"é\": {}\n}");
  const Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->find("error"), nullptr);
  const bool* error = a->find("error")->as_bool();
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(*error);
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(a->find("error")->find("x"), nullptr);
  // A repeated key keeps its later value.
  EXPECT_EQ(json::to_compact(json::parse<Value>(R"({"k":1,"k":"two"})").value()), R"({"k":"two"})");
  EXPECT_EQ(json::to_compact(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonValue, SyntaxErrorsCarryTheReadersTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": tru}", "expected ident at line 1 column 10"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto v = json::parse<Value>(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text(), c.error) << c.text;
  }
}

TEST(Utf8Replacing, EachIllFormedPartBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain é ✓ 😀", "plain é ✓ 😀"},
      {"\xff", r},
      {"a\x80\x80z", "a" + r + r + "z"},
      {"\xe2\x82", r},                  // a cut three-byte character
      {"\xe2\x82z", r + "z"},
      {"\xf0\x9f\x98", r},              // a cut four-byte character
      {"\xed\xa0\x80", r + r + r},      // a surrogate is not a character
      {"\xc0\xaf", r + r},              // an overlong form
      {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvo::core
