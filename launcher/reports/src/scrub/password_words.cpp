// The password's name in other languages (reports/data/password_words.tsv) and every spelling a
// text holds of it (cases, composed and decomposed, by ICU), read once on first use. Called by
// the key words (key_words.cpp) and the tests that take each row; any thread.
#include "tables.hpp"
#include "table_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "scrub_table_data.hpp"

namespace tarvo::launcher::scrub_detail {

namespace {

using namespace table_rows;

// `text` (UTF-8) in normal form `form`; the text as it is when ICU refuses it.
std::string normalized(const std::string& text, const UNormalizer2* form) {
  UErrorCode error = U_ZERO_ERROR;
  // A UTF-8 sequence of k bytes never becomes more than k UTF-16 units, so the text's byte count
  // plus one for ICU's terminator is room enough.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &error);
  if (U_FAILURE(error)) return text;
  // Normalizing may lengthen the text; when four units per input unit are still too few, ICU
  // reports an error and the text comes back unchanged.
  std::u16string out(4 * static_cast<std::size_t>(length) + 4, u'\0');
  const int32_t out_length =
      unorm2_normalize(form, wide.data(), length, out.data(), static_cast<int32_t>(out.size()), &error);
  if (U_FAILURE(error)) return text;
  // One UTF-16 unit becomes at most three UTF-8 bytes, so four per unit leaves a margin.
  std::string utf8(4 * static_cast<std::size_t>(out_length) + 4, '\0');
  int32_t utf8_length = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, out.data(), out_length, &error);
  if (U_FAILURE(error)) return text;
  utf8.resize(static_cast<std::size_t>(utf8_length));
  return utf8;
}

// `text` in capitals as `locale` writes them ("" for the plain rules).
std::string upper(const std::string& text, const char* locale) {
  UErrorCode error = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(locale, 0, &error);
  if (U_FAILURE(error)) return text;
  // Capitals can take more bytes than the letter they replace ("ß" becomes "SS"). When three times
  // the input is too small, the error check below returns the text as it was.
  std::string out(3 * text.size() + 4, '\0');
  const int32_t length = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &error);
  ucasemap_close(map);
  if (U_FAILURE(error)) return text;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The byte count of the first UTF-8 character, read from its lead byte and never past the text's
// end: a lead of 0xC3 gives 2, an ASCII byte 1.
std::size_t first_char_bytes(const std::string& text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size());
}

// `words` keeps every accepted row in file order. `by_first` files each spelling under its first
// byte, so a scan looks only at the spellings that can start where it stands.
struct PasswordTable {
  std::vector<PasswordWord> words;
  std::array<std::vector<PasswordSpelling>, 256> by_first{};
};

const PasswordTable& password_table() {
  // A function-local static is built once, even when several threads ask for it first at the same
  // time.
  static const PasswordTable table = [] {
    PasswordTable t;
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
    for (const auto& row : rows_of(generated::kPasswordWords)) {
      // Rows with fewer than three fields, an empty word, or a kind other than "word" or "ending"
      // are skipped. A fourth field of "everyday" marks the word.
      if (row.size() < 3 || row[1].empty() || (row[2] != "word" && row[2] != "ending")) continue;
      PasswordWord word{std::string(row[0]), std::string(row[1]), row[2] == "ending", row.size() > 3 && row[3] == "everyday"};
      const bool ascii_name = std::all_of(word.word.begin(), word.word.end(), [](char c) { return is_name(c); });
      // Words made only of ASCII name characters get no spellings here. If either normalizer could
      // not be had, no word gets any.
      if (!ascii_name && U_SUCCESS(error)) {
        const std::string lower_word = normalized(word.word, nfc);
        const std::size_t first = first_char_bytes(lower_word);
        const std::string locale = word.language;
        // The word is spelled four ways: as normalized, with its first character capitalized as
        // its language writes it, all in capitals by its language, and all in capitals by the root
        // rules, which differ for a language such as Turkish.
        std::vector<std::string> cases = {lower_word, upper(lower_word.substr(0, first), locale.c_str()) + lower_word.substr(first),
                                          upper(lower_word, locale.c_str()), upper(lower_word, "")};
        for (const std::string& spelled : cases) {
          // Each way is kept in NFC and in NFD. That gives up to eight spellings, and duplicates
          // are dropped.
          for (const UNormalizer2* form : {nfc, nfd}) {
            std::string text = normalized(spelled, form);
            auto& list = t.by_first[static_cast<unsigned char>(text.front())];
            const bool known = std::any_of(list.begin(), list.end(), [&](const PasswordSpelling& s) { return s.text == text; });
            if (!known) list.push_back({std::move(text), word.ending});
          }
        }
      }
      t.words.push_back(std::move(word));
    }
    // The longest first: "mot de passe" before a shorter word it starts with.
    for (auto& list : t.by_first) {
      // The stable sort keeps the file's order among spellings of the same length.
      std::stable_sort(list.begin(), list.end(),
                       [](const PasswordSpelling& a, const PasswordSpelling& b) { return a.text.size() > b.text.size(); });
    }
    return t;
  }();
  return table;
}

}  // namespace

const std::vector<PasswordWord>& password_words() { return password_table().words; }

const std::vector<PasswordSpelling>& password_spellings_starting_with(unsigned char c) {
  return password_table().by_first[c];
}

std::vector<std::string> password_word_names() {
  std::vector<std::string> names;
  // Each name is the language, a space, then the word: "pl hasło".
  for (const PasswordWord& word : password_words()) names.push_back(word.language + " " + word.word);
  return names;
}

}  // namespace tarvo::launcher::scrub_detail
