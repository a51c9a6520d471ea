// The arguments object a page sends with a command, read for every row of the command table
// (the first input byte picks the row). Decoding is all or nothing: a call either gets one value
// per argument or is refused naming one of the row's keys.
#include <algorithm>

#include "fuzz_support.hpp"
#include "tarvo/launcher/commands/dispatcher.hpp"
#include "tarvo/launcher/commands/table.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = launcher::commands::command_table();
  const auto [which, rest] = fuzz::select(data, size, static_cast<unsigned>(table.size()));
  const auto& row = table[which];
  auto args = launcher::commands::decode_arguments(row.args, fuzz::as_text(rest.data(), rest.size()));
  if (args) {
    TARVO_FUZZ_CHECK(args->size() == row.args.size());
  } else {
    TARVO_FUZZ_CHECK(std::any_of(row.args.begin(), row.args.end(),
                                 [&](const auto& spec) { return spec.key == args.error().key; }));
  }
  return 0;
}
