// The arguments object a page sends with a command, read for every row of the command table
// (the first input byte picks the row). Decoding is all or nothing: a call either gets one value
// per argument, each the value its key holds in the object as the general JSON reader sees it,
// or is refused naming one of the row's keys.
#include <algorithm>

#include "fuzz_support.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/launcher/commands/dispatcher.hpp"
#include "tarvo/launcher/commands/table.hpp"

using namespace tarvo;

namespace {

// `decoded` read again from what the object holds under the argument's key; `member` is null when
// the key is missing.
template <class T>
void check_same_record(const core::json::Value* member, const launcher::commands::ArgValue& decoded) {
  TARVO_FUZZ_CHECK(member != nullptr);
  auto expected = core::json::parse<T>(core::json::to_compact(*member));
  TARVO_FUZZ_CHECK(expected.has_value());
  TARVO_FUZZ_CHECK(core::json::to_compact(*expected) == core::json::to_compact(std::get<T>(decoded)));
}

void check_value(const launcher::commands::ArgSpec& spec, const core::json::Value* member, const launcher::commands::ArgValue& decoded) {
  using launcher::commands::ArgKind;
  switch (spec.kind) {
    case ArgKind::Text:
      TARVO_FUZZ_CHECK(member != nullptr && member->as_string() != nullptr);
      TARVO_FUZZ_CHECK(std::get<std::string>(decoded) == *member->as_string());
      break;
    case ArgKind::OptionalText: {
      const auto& text = std::get<std::optional<std::string>>(decoded);
      if (member == nullptr || member->is_null()) {
        TARVO_FUZZ_CHECK(!text.has_value());
      } else {
        TARVO_FUZZ_CHECK(member->as_string() != nullptr && text == *member->as_string());
      }
      break;
    }
    case ArgKind::Flag:
      TARVO_FUZZ_CHECK(member != nullptr && member->as_bool() != nullptr);
      TARVO_FUZZ_CHECK(std::get<bool>(decoded) == *member->as_bool());
      break;
    case ArgKind::Number: {
      TARVO_FUZZ_CHECK(member != nullptr);
      auto number = core::json::parse<double>(core::json::to_compact(*member));
      TARVO_FUZZ_CHECK(number.has_value() && *number == std::get<double>(decoded));
      break;
    }
    case ArgKind::Texts: {
      TARVO_FUZZ_CHECK(member != nullptr && member->as_array() != nullptr);
      const auto& texts = std::get<std::vector<std::string>>(decoded);
      const auto& items = *member->as_array();
      TARVO_FUZZ_CHECK(texts.size() == items.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        TARVO_FUZZ_CHECK(items[i].as_string() != nullptr && *items[i].as_string() == texts[i]);
      }
      break;
    }
    case ArgKind::SettingsPatch: check_same_record<launcher::SettingsPatch>(member, decoded); break;
    case ArgKind::ReportInput: check_same_record<launcher::ReportInput>(member, decoded); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = launcher::commands::command_table();
  const auto [which, rest] = fuzz::select(data, size, static_cast<unsigned>(table.size()));
  const auto& row = table[which];
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  auto args = launcher::commands::decode_arguments(row.args, text);
  if (!args) {
    // A refusal names one of the call's arguments, or the whole call.
    TARVO_FUZZ_CHECK(args.error().key.empty() ||
                     std::any_of(row.args.begin(), row.args.end(),
                                 [&](const auto& spec) { return spec.key == args.error().key; }));
    return 0;
  }
  TARVO_FUZZ_CHECK(args->size() == row.args.size());
  if (row.args.empty()) return 0;
  // The same text through the general reader: a call that decodes is a JSON value, and each
  // argument is what that value holds under its key (a key given twice: its later value). Only
  // a number no type holds, under a key no argument names, is taken by the call (which checks
  // only its form) and refused by the general reader (which converts every number).
  const auto whole = core::json::parse<core::json::Value>(text);
  if (!whole) {
    TARVO_FUZZ_CHECK(whole.error().message() == "number out of range");
    return 0;
  }
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    check_value(row.args[i], whole->find(row.args[i].key), (*args)[i]);
  }
  return 0;
}
