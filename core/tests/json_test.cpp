// The strict JSON reader and writer: error texts with positions, the object and array forms
// of records, and the two written forms.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tarvo/core/json.hpp"
#include "tarvo/core/json_value.hpp"

namespace tarvo::core {
namespace {

// Read and written only by the names that EnumNames<Colour> gives it below, so its numeric values
// never appear in the text.
enum class Colour { Red, Green, Blue };

// In the object form both keys are required (a missing `count` is an error), and in the array form
// the two values come in the order Record<Inner> lists them.
struct Inner {
  std::string name;
  std::uint32_t count = 0;
  bool operator==(const Inner&) const = default;
};

// Covers each kind of field the reader handles here: sized integers whose range is checked, an
// optional, a nested record, a list, a map, an enum and a bool. The first five are required,
// though the optional may be absent or null; the last three are read with field_or_default and
// keep these initial values when left out.
struct Outer {
  std::uint8_t small = 0;
  std::int64_t signed_value = 0;
  std::optional<std::string> note;
  Inner inner;
  std::vector<std::uint16_t> list;
  std::map<std::string, std::string> links;
  Colour colour = Colour::Green;
  bool flag = true;  // keeps this default when left out
  bool operator==(const Outer&) const = default;
};

// Nests through kids as an object holding an array holding objects, so it can drive the recursion
// limit.
struct Tree {
  std::vector<Tree> kids;
};

}  // namespace

namespace json {
// The name appears in error texts such as "expected struct Tree".
template <>
struct Record<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::make_tuple(field("kids", &Tree::kids));
};
template <>
struct EnumNames<Colour> {
  // The order of the pairs is the order of the list in the "unknown variant" text: `red`, `green`,
  // `blue`.
  static constexpr std::array names = {std::pair{Colour::Red, "red"}, std::pair{Colour::Green, "green"},
                                       std::pair{Colour::Blue, "blue"}};
};
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  // The tuple order is the element order of the array form.
  static constexpr auto fields = std::make_tuple(field("name", &Inner::name), field("count", &Inner::count));
};
template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  // Eight fields, so the array form takes at most eight elements, and an error text reads "struct
  // Outer with 8 elements". The key "signed" differs from the member name, and only the key
  // appears in the text.
  static constexpr auto fields = std::make_tuple(
      field("small", &Outer::small), field("signed", &Outer::signed_value), field("note", &Outer::note),
      field("inner", &Outer::inner), field("list", &Outer::list), field_or_default("links", &Outer::links),
      field_or_default("colour", &Outer::colour), field_or_default("flag", &Outer::flag));
};
}  // namespace json

namespace {

// Returns an empty string when the text unexpectedly parses, so the comparison that follows fails
// as well as the EXPECT_FALSE.
std::string error_of(std::string_view text) {
  auto r = json::parse<Outer>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().text();
}

// The inner record is an object in a and the two-element array ["x",2] in b, so the two forms can
// be mixed at different levels.
TEST(JsonRecord, ObjectAndArrayFormsReadAlike) {
  const auto a = json::parse<Outer>(
      R"({"small":7,"signed":-3,"note":"n","inner":{"name":"x","count":2},"list":[1,2],"links":{"a":"b"},"colour":"red","flag":false})");
  const auto b = json::parse<Outer>(R"([7,-3,"n",["x",2],[1,2],{"a":"b"},"red",false])");
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_TRUE(b.has_value()) << b.error().text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->colour, Colour::Red);
  EXPECT_FALSE(a->flag);
}

TEST(JsonRecord, DefaultsOptionalsAndUnknownKeys) {
  // Leading whitespace and a trailing newline are allowed, and unknown keys are skipped with
  // whatever they hold, both at the top and inside the nested record.
  const auto r = json::parse<Outer>(
      " \t\r\n{\"unknown\":{\"deep\":[1,{\"x\":null}]},\"small\":0,\"signed\":0,\"inner\":{\"name\":\"\",\"count\":0,\"extra\":true},\"list\":[]}\n");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_FALSE(r->note.has_value());
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->colour, Colour::Green);
  // A short array may leave off trailing members that have defaults.
  const auto s = json::parse<Outer>(R"([1,2,null,["n",1],[]])");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_TRUE(s->flag);
  // A map keeps the later value of a repeated key.
  const auto m = json::parse<Outer>(R"([1,2,null,["n",1],[],{"k":"1","k":"2"}])");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->links.at("k"), "2");
}

TEST(JsonRecord, RecordErrorTexts) {
  struct Case {
    std::string_view input;
    std::string_view text;
  };
  // Each column is the 1-based byte of the last character read when the error was found. In
  // {"small":1,"small":2} the repeated key's closing quote is byte 18. A missing field is found at
  // the closing brace, byte 11 of {"small":1}. A bad value is reported at its last byte, so 256
  // ends at 12 and -1 at 11. Too large for the type is an "invalid value", the wrong kind an
  // "invalid type", and -0 counts as floating point. A ninth element is refused as trailing
  // characters at its first byte, 36.
  const Case cases[] = {
      {R"({"small":1,"small":2})", "duplicate field `small` at line 1 column 18"},
      {R"({"small":1})", "missing field `signed` at line 1 column 11"},
      {R"({"small":1,"signed":2,"inner":{"name":"a"},"list":[]})", "missing field `count` at line 1 column 42"},
      {R"([1,2])", "invalid length 2, expected struct Outer with 8 elements at line 1 column 5"},
      {R"({"small":"x"})", "invalid type: string \"x\", expected u8 at line 1 column 12"},
      {R"({"small":256})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"small":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {R"({"small":1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 12"},
      {R"({"small":1e20})", "invalid type: floating point `1e20`, expected u8 at line 1 column 13"},
      {R"({"small":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 11"},
      {R"({"small":null})", "invalid type: null, expected u8 at line 1 column 13"},
      {R"({"small":1,"signed":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {R"({"small":1,"signed":2,"note":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"({"small":1,"signed":2,"inner":[]})",
       "invalid length 0, expected struct Inner with 2 elements at line 1 column 32"},
      {R"({"small":1,"signed":2,"inner":true})", "invalid type: boolean `true`, expected struct Inner at line 1 column 34"},
      {R"({"small":1,"signed":2,"inner":["a",1],"list":{}})", "invalid type: map, expected a sequence at line 1 column 45"},
      {R"({"small":1,"signed":2,"inner":["a",1],"list":[],"colour":"pink"})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 63"},
      {R"("text")", "invalid type: string \"text\", expected struct Outer at line 1 column 6"},
      {R"([1,2,null,["n",1],[],{},"red",true,4])", "trailing characters at line 1 column 36"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.text) << c.input;
}

TEST(JsonSyntax, ErrorTexts) {
  struct Case {
    std::string_view input;
    std::string_view text;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"small\"", "EOF while parsing an object at line 1 column 8"},
      {"{\"small\" 1}", "expected `:` at line 1 column 10"},
      {"{\"small\":1 \"signed\":2}", "expected `,` or `}` at line 1 column 12"},
      {"{\"small\":1,}", "trailing comma at line 1 column 12"},
      {"{small:1}", "key must be a string at line 1 column 2"},
      {"{\"small\":01}", "invalid number at line 1 column 11"},
      {"{\"small\":1.}", "invalid number at line 1 column 12"},
      {"{\"small\":x}", "expected value at line 1 column 10"},
      {"{\"small\":tru}", "expected ident at line 1 column 13"},
      {"{\"note\":\"a\\qb\"}", "invalid escape at line 1 column 12"},
      {"{\"note\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"note\":\"abc", "EOF while parsing a string at line 1 column 12"},
      {"{\"note\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 16"},
      {"{\"note\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"small\":1e999}", "number out of range at line 1 column 14"},
      {"{\"a\":[1,]}", "trailing comma at line 1 column 9"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2,null,[\"n\",1],[]]\n x", "trailing characters at line 2 column 2"},
      {"{\n\"small\": 1,\n\"small\": 2}", "duplicate field `small` at line 3 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.text) << c.input;
}

// A number is refused for its size only where it is read: one under an unknown key is skipped
// by its form, as any other value nobody reads.
TEST(JsonSyntax, ANumberNobodyReadsIsNotRefusedForItsSize) {
  // The values under "unknown" are too large for a numeric type, yet while being skipped they are
  // only checked for form, so the record still reads.
  const auto skipped = json::parse<Inner>(R"({"name":"x","unknown":[1e999,-1e999,1234567890123456789012345],"count":2})");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
  EXPECT_EQ(skipped->count, 2u);
  // The form is still checked: 1e999 ends at byte 16, and the stray x at 17 breaks the object.
  EXPECT_EQ(error_of(R"({"unknown":1e999x})"), "expected `,` or `}` at line 1 column 17");
  // An exponent needs a digit, so the brace at byte 14 ends the number too early.
  EXPECT_EQ(error_of(R"({"unknown":1e})"), "invalid number at line 1 column 14");
  // A Value does read its numbers, so the same 1e999 is refused, at its last byte, column 6.
  EXPECT_EQ(json::parse<json::Value>("[1e999]").error().text(), "number out of range at line 1 column 6");
}

TEST(JsonSyntax, DeepNestingIsRefusedNotCrashed) {
  // A hundred thousand openings. Both the skipped value under an unknown key and a directly read
  // list must stop with an error rather than recurse without end.
  std::string deep(100000, '[');
  EXPECT_FALSE(json::parse<Outer>("{\"x\":" + deep).has_value());
  EXPECT_FALSE(json::parse<std::vector<std::vector<int>>>(deep).has_value());
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "{\"kids\":[";
  // Each "{\"kids\":[" group is nine bytes long and opens two levels. Column 576 is 64 × 9, the
  // bracket that ends the 64th group and opens the 128th level.
  EXPECT_EQ(json::parse<Tree>(nested).error().text(), "recursion limit exceeded at line 1 column 576");
}

// A reader with limits refuses an object or a list at the first key or element past its bound,
// skipped and nested ones included, and reads nothing after it: the position names that key
// or element, and the broken text after it is never reached.
TEST(JsonLimits, PastTheBoundReadingStopsAtTheFirstKeyOrElementBeyond) {
  // object_keys and list_elements bound each single object and list, not the text as a whole.
  const json::Limits limits{.object_keys = 3, .list_elements = 4};
  // The type_identity argument lets each call pick T without naming the lambda's operator
  // template.
  const auto refused = [&]<class T>(std::type_identity<T>, std::string_view text) {
    auto r = json::parse<T>(text, limits);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().text();
  };
  using Texts = std::vector<std::string>;
  using Map = std::map<std::string, std::string>;
  const std::type_identity<Texts> texts;
  const std::type_identity<std::vector<int>> ints;
  const std::type_identity<Map> map;
  const std::type_identity<Outer> outer;
  const std::type_identity<json::Value> value;
  const std::string list_past = "a list of more than 4 elements at line 1 column ";
  const std::string object_past = "an object of more than 3 keys at line 1 column ";
  // Column 18 is the opening quote of the fifth string, the first element past four; the '!' after
  // it is never read.
  EXPECT_EQ(refused(texts, R"(["a","b","c","d","e",!)"), list_past + "18");
  EXPECT_EQ(refused(ints, "[1,2,3,4,\n 5"), "a list of more than 4 elements at line 2 column 2");
  // Column 26 is the opening quote of "d", the fourth key.
  EXPECT_EQ(refused(map, R"({"a":"1","b":"2","c":"3","d":!)"), object_past + "26");
  // The bound also holds for lists nested inside a Value: the fifth element of the inner list is
  // the 5 at column 11.
  EXPECT_EQ(refused(value, R"([[1,2,3,4,5,!)"), list_past + "11");
  EXPECT_EQ(refused(value, R"({"a":{"a":1,"b":2,"c":3,"d":!)"), object_past + "25");
  // A record's unknown keys count, and what it skips is held to the same bounds.
  EXPECT_EQ(refused(outer, R"({"x":1,"y":2,"z":3,"w":!)"), object_past + "20");
  // Under an unknown key, the fifth empty list starts at column 19.
  EXPECT_EQ(refused(outer, R"({"x":[[],[],[],[],[],!)"), list_past + "19");
  EXPECT_EQ(refused(outer, R"({"x":{"p":{"a":1,"b":2,"c":3,"d":!)"), object_past + "30");

  // At the bound: read.
  EXPECT_EQ(json::parse<Texts>(R"(["a","b","c","d"])", limits), (Texts{"a", "b", "c", "d"}));
  EXPECT_TRUE(json::parse<Map>(R"({"a":"1","b":"2","c":"3"})", limits));
  EXPECT_TRUE(json::parse<json::Value>(R"({"x":[1,2,3,4],"y":{"a":1,"b":2,"c":3},"z":[]})", limits));
  // The whole text: every key and element counts, however the nesting spreads them, and so does
  // every level, skipped ones included; at the bounds it is read.
  const json::Limits whole{.members = 6, .depth = 3};
  const auto whole_refused = [&]<class T>(std::type_identity<T>, std::string_view text) {
    auto r = json::parse<T>(text, whole);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().text();
  };
  const std::string members_past = "more than 6 keys and elements in all at line 1 column ";
  const std::string too_deep = "values nested more than 3 deep at line 1 column ";
  // Outer and inner elements all count. [1,2] and its two numbers make three members, and [3,4]
  // makes three more. The third outer list, at column 14, is the seventh member.
  EXPECT_EQ(whole_refused(value, R"([[1,2],[3,4],[5,!)"), members_past + "14");
  EXPECT_EQ(whole_refused(outer, R"({"x":{"a":[1],"b":[2]},"y":[3,!)"), members_past + "29");
  // Seven keys in one object; the seventh, "g", begins at column 50.
  EXPECT_EQ(whole_refused(map, R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":!)"), members_past + "50");
  // The fourth opening bracket, at column 4, is the fourth level.
  EXPECT_EQ(whole_refused(value, "[[[[!"), too_deep + "4");
  // Object, list, object, and then the list at column 12 is a fourth level, although all of it
  // sits under an unknown key.
  EXPECT_EQ(whole_refused(outer, R"({"x":[{"y":[!)"), too_deep + "12");
  // Six members ([[1,2]], [1,2], 1, 2, [3], 3) and three levels, exactly at both bounds.
  EXPECT_TRUE(json::parse<json::Value>("[[[1,2]],[3]]", whole));
  // Three keys plus two elements under "z" make five members, and the object and two lists reach
  // depth 3.
  const auto at_bounds = json::parse<Inner>(R"({"name":"x","count":2,"z":[[1]]})", whole);
  EXPECT_TRUE(at_bounds) << at_bounds.error().text();

  // Without limits, no bound.
  std::string many = "[0";
  // With the default limits, all 100000 elements are read.
  for (int i = 1; i < 100'000; ++i) many += ",0";
  EXPECT_EQ(json::parse<std::vector<int>>(many + "]")->size(), 100'000u);
}

TEST(JsonStrings, EscapesAndUnicodeRoundTrip) {
  const auto s = json::parse<std::string>(R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, "a\"b\\c/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  // The writer escapes the quote, the backslash and control characters, but writes the slash and
  // non-ASCII bytes as they are.
  EXPECT_EQ(json::to_compact(*s), "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(json::to_compact(std::string("\x01\x1f\x7f")), "\"\\u0001\\u001f\x7f\"");
  // Unlike the writer, the reader refuses a string that is not UTF-8 instead of replacing its
  // bytes.
  EXPECT_FALSE(json::parse<std::string>("\"\xFF\"").has_value());
}

// Whatever text the writer is given, what it writes reads back: bytes that are not UTF-8
// become U+FFFD (one per ill-formed sequence), as values and as keys, and valid text around
// them is kept byte for byte.
TEST(JsonWriter, TextThatIsNotUtf8IsWrittenAsTheReaderTakesIt) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"/home/M\xFCller/TarvoGames", "/home/M" + r + "ller/TarvoGames"},  // Latin-1
      {"\xC3", r},                                                        // cut before its end
      {"a\xE2\x82", "a" + r},                                             // cut three-byte sequence
      {"\xC0\xAF", r + r},                                                // over-long form of '/'
      {"\xED\xA0\x80", r + r + r},                                       // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                              // beyond U+10FFFF
      {"\xFF\xFE ok \xC3\xA9", r + r + " ok \xC3\xA9"},
  };
  for (const auto& [raw, shown] : cases) {
    // debug_quoted makes the raw bytes printable in a failure message.
    SCOPED_TRACE(json::debug_quoted(raw));
    // The raw text serves as both key and value, so the replacement is checked on both written
    // paths.
    const std::map<std::string, std::string> record{{raw, raw}};
    for (const std::string& text : {json::to_compact(record), json::to_pretty(record)}) {
      const auto back = json::parse<std::map<std::string, std::string>>(text);
      ASSERT_TRUE(back.has_value()) << back.error().text();
      EXPECT_EQ(*back, (std::map<std::string, std::string>{{shown, shown}}));
    }
  }
}

TEST(JsonWriter, CompactAndPrettyForms) {
  Outer o;
  o.small = 1;
  o.signed_value = -2;
  o.inner = {"n", 3};
  o.list = {4, 5};
  // Every field is written in Record order, with the empty optional as null and the defaulted
  // fields with their values.
  EXPECT_EQ(json::to_compact(o),
            R"({"small":1,"signed":-2,"note":null,"inner":{"name":"n","count":3},"list":[4,5],"links":{},"colour":"green","flag":true})");
  // Each level is indented by two spaces, each colon is followed by a blank, and an empty map is
  // written as {} on one line.
  EXPECT_EQ(json::to_pretty(o),
            "{\n  \"small\": 1,\n  \"signed\": -2,\n  \"note\": null,\n  \"inner\": {\n    \"name\": \"n\",\n"
            "    \"count\": 3\n  },\n  \"list\": [\n    4,\n    5\n  ],\n  \"links\": {},\n  \"colour\": \"green\",\n"
            "  \"flag\": true\n}");
  const auto back = json::parse<Outer>(json::to_pretty(o));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, o);
}

TEST(JsonWriter, FloatsReadBack) {
  for (const double v : {0.0, 1.5, 100.0, 1e20, 1e-7, 0.001, 123456789.125, -2.5}) {
    const std::string text = json::to_compact(v);
    const auto back = json::parse<double>(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, v) << text;
  }
  // A whole-valued double keeps ".0", and the exponent form carries no plus sign.
  EXPECT_EQ(json::to_compact(100.0), "100.0");
  EXPECT_EQ(json::to_compact(1e20), "1e20");
  EXPECT_EQ(json::to_compact(1.8446744073709552e19), "1.8446744073709552e19");
}

}  // namespace
}  // namespace tarvo::core
