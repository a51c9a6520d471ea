// The dispatcher's own rules over a real Launcher: exact names, argument kinds and their
// refusals, the order of lookups and decoding, both record arguments, missing shared objects,
// and which window may call what.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "command_layer.hpp"
#include "session_env.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/commands/permissions.hpp"
#include "tarvo/launcher/commands/table.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/pet/pet.hpp"

namespace tarvo::launcher::commands {
namespace {

using test::err;
using test::ok;

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    launcher_ = fixture_.start();
    layer_.register_all(launcher_, fixture_.data());
  }

  // Start at login and the desktop shortcut write into the session's folders.
  test::TempSession session_;
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  test::CommandLayer layer_{fixture_.app};
};

TEST(CommandTable, NamesAreUniqueAndEveryRowIsWhole) {
  std::set<std::string_view> names;
  for (const CommandRow& row : command_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_NE(row.body, nullptr) << row.name;
    EXPECT_EQ(find_command(row.name), &row);
  }
}

TEST_F(Dispatch, EveryNameDispatchesAndNearMissesDoNot) {
  for (const CommandRow& row : command_table()) {
    std::promise<void> answered;
    bool known = layer_.dispatcher->dispatch(Call{std::string(row.name), "not json", "main"},
                                             [&answered](bool, std::string) { answered.set_value(); });
    // Garbage arguments: commands with arguments refuse, the others run; either way one answer.
    EXPECT_TRUE(known) << row.name;
    EXPECT_EQ(answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << row.name;
  }
  for (const std::string near : {"Bootstrap", "bootstrap ", " bootstrap", "start", "bootstrap\n", "BOOTSTRAP", ""}) {
    EXPECT_FALSE(layer_.dispatcher->dispatch(Call{near, "{}", "main"}, [](bool, std::string) {})) << near;
    EXPECT_EQ(layer_.call(near), err("command " + near + " not found"));
  }
  // A long name is echoed cut to its first 64 characters.
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += "\u00e9";
  for (const auto& [name, shown] : {std::pair{std::string(64, 'x'), std::string(64, 'x')},
                                    std::pair{std::string(1'000'000, 'x'), std::string(64, 'x') + "\u2026"},
                                    std::pair{accents + "\u00e9", accents + "\u2026"}}) {
    EXPECT_EQ(layer_.call(name), err("command " + shown + " not found")) << name.size();
  }
}

TEST_F(Dispatch, ArgumentKindsDecodeAndRefuseByTheirTable) {
  struct Case {
    const char* command;
    const char* args;
    test::Answer answer;
  };
  const std::string game_id = "invalid argument `gameId` of command start_update: ";
  const std::string title = "invalid argument `title` of command pick_folder: ";
  const std::string on = "invalid argument `on` of command pet_dragging: ";
  const std::string x = "invalid argument `x` of command pet_hitbox: ";
  const std::string ids = "invalid argument `ids` of command mark_tickets_seen: ";
  const Case cases[] = {
      // text
      {"start_update", "{}", err(game_id + "missing required key `gameId`")},
      {"start_update", R"({"gameId":null})", err(game_id + "invalid type: null, expected a string")},
      {"start_update", R"({"gameId":5})", err(game_id + "invalid type: integer `5`, expected a string")},
      {"start_update", R"({"gameId":"nope","extra":[1,{"a":2}]})", err("unknown game 'nope'")},
      {"start_update", "[]", err(game_id + "missing required key `gameId`")},
      {"start_update", "{\"gameId\":", err(game_id + "EOF while parsing a value")},
      // optional text: missing and null are none
      {"pick_folder", "{}", ok("null")},
      {"pick_folder", R"({"title":null})", ok("null")},
      {"pick_folder", R"({"title":"Pick","x":1})", ok("null")},
      {"pick_folder", R"({"title":true})", err(title + "invalid type: boolean `true`, expected a string")},
      {"pick_folder", R"({"title":"Pick","start":"/games/New"})", ok("null")},
      {"pick_folder", R"({"start":7})", err("invalid argument `start` of command pick_folder: invalid type: integer `7`, expected a string")},
      // flag
      {"pet_dragging", R"({"on":true})", ok("null")},
      {"pet_dragging", "{}", err(on + "missing required key `on`")},
      {"pet_dragging", R"({"on":null})", err(on + "invalid type: null, expected a boolean")},
      {"pet_dragging", R"({"on":1})", err(on + "invalid type: integer `1`, expected a boolean")},
      // number: whole and fractional numbers alike
      {"pet_hitbox", R"({"x":1,"y":-2,"w":0,"h":2.5})", ok("null")},
      {"pet_hitbox", R"({"y":1,"w":1,"h":1})", err(x + "missing required key `x`")},
      {"pet_hitbox", R"({"x":"1","y":1,"w":1,"h":1})", err(x + R"(invalid type: string "1", expected f64)")},
      {"pet_hitbox", R"({"x":null,"y":1,"w":1,"h":1})", err(x + "invalid type: null, expected f64")},
      // list of texts
      {"mark_tickets_seen", R"({"ids":[]})", ok("[]")},
      {"mark_tickets_seen", "{}", err(ids + "missing required key `ids`")},
      {"mark_tickets_seen", R"({"ids":null})", err(ids + "invalid type: null, expected a sequence")},
      {"mark_tickets_seen", R"({"ids":["a",1]})", err(ids + "invalid type: integer `1`, expected a string")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layer_.call(c.command, c.args), c.answer) << c.command << " " << c.args;
  }
}

// Whatever a command accepts may end up in settings.json or tickets.json, so every text has a
// limit, counted in characters and checked before the body runs: one long text can never make
// a record its reader refuses.
TEST_F(Dispatch, TextsBeyondTheirLimitAreRefusedBeforeTheBody) {
  const auto text = [](std::size_t chars, std::string_view one = "a") {
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) out += one;
    return out;
  };
  const auto with = [](std::string_view args, std::string_view value) {
    std::string out(args);
    out.replace(out.find("@"), 1, value);
    return out;
  };
  struct Case {
    const char* command;
    const char* args;  // "@" stands for the text
    std::string value;
    const char* key;
    std::string reason;  // empty: accepted
  };
  const std::string over_names = "longer than 256 characters";
  const std::string over_paths = "longer than 4096 characters";
  const Case cases[] = {
      {"set_channel", R"({"gameId":"mirandel","channel":"@"})", text(1'000'000), "channel", over_names},
      {"set_pinned_build", R"({"gameId":"mirandel","buildId":"@"})", text(257), "buildId", over_names},
      {"start_update", R"({"gameId":"@"})", text(257), "gameId", over_names},
      {"pick_folder", R"({"title":"@"})", text(256, "\u00e9"), "title", ""},  // 512 bytes, 256 characters
      {"pick_folder", R"({"title":"@"})", text(257, "\u00e9"), "title", over_names},
      {"choose_install_dir", R"({"gameId":"mirandel","path":"/@","start":false})", text(4096), "path", over_paths},
      {"move_install", R"({"gameId":"mirandel","path":"/@"})", text(4096), "path", over_paths},
      {"open_url", R"({"url":"https://@"})", text(4096), "url", over_paths},
      {"mark_tickets_seen", R"({"ids":["R-1","@"]})", text(257), "ids", over_names},
      {"mark_tickets_seen", R"({"ids":["R-1@"]})", text(100, "\",\"R-1"), "ids", "a list of more than 100 elements"},
      {"answer_ticket", R"({"ticketId":"R-1","text":"@","attachLogs":false})", text(2001), "text",
       "longer than 2000 characters"},
      {"report_problem", R"({"gameId":"mirandel","input":{"category":"crash","description":"@"}})",
       text(1'000'000), "input", "`description` is longer than 2000 characters"},
      {"report_problem", R"({"gameId":"mirandel","input":{"category":"crash","contact":"@"}})", text(201), "input",
       "`contact` is longer than 200 characters"},
      {"report_problem", R"({"gameId":"mirandel","input":{"category":"@"}})", text(257), "input",
       "`category` is longer than 256 characters"},
      {"update_settings", R"({"patch":{"language":"@"}})", text(257), "patch", "`language` is longer than 256 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.value.size()));
    const test::Answer answer = layer_.call(c.command, with(c.args, c.value));
    if (c.reason.empty()) {
      EXPECT_TRUE(answer.resolved) << answer.text;
    } else {
      EXPECT_EQ(answer, err(fmt::format("invalid argument `{}` of command {}: {}", c.key, c.command, c.reason)));
    }
  }
  EXPECT_EQ(launcher_->settings(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(fixture_.data() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(fixture_.data() / "tickets.json"));
  // A list at its limit is taken.
  const test::Answer marked = layer_.call("mark_tickets_seen", with(R"({"ids":["R-1@"]})", text(99, "\",\"R-1")));
  EXPECT_TRUE(marked.resolved) << marked.text;
}

// Objects and lists are bounded while the arguments are read, not after: a call with thousands
// of keys or ids (within the length every call is held to) is refused at the first one past the
// bound. What follows that point is never read, as the broken text after it shows: a reader that
// went on would answer with its syntax.
TEST_F(Dispatch, ObjectsAndListsPastTheirBoundAreRefusedWhileReading) {
  // {"gameId":"nope","k0":0,...} with `count` keys after gameId, then `then`.
  const auto keys = [](std::size_t count, std::string_view then = "}") {
    std::string out = R"({"gameId":"nope")";
    for (std::size_t i = 0; i < count; ++i) out += fmt::format(R"(,"k{}":{})", i, i);
    return out + std::string(then);
  };
  // "R-0","R-1",... with `count` texts.
  const auto texts = [](std::size_t count) {
    std::string out = R"("R-0")";
    for (std::size_t i = 1; i < count; ++i) out += fmt::format(R"(,"R-{}")", i);
    return out;
  };
  // Excess in the call's own keys or under a key no argument names is the call's, not the
  // argument's that happens to come first; excess in an argument's own value is that argument's.
  const std::string call = "invalid arguments of command start_update: ";
  const std::string game_id = "invalid argument `gameId` of command start_update: ";
  const std::string list = "invalid argument `ids` of command mark_tickets_seen: ";
  struct Case {
    const char* command;
    std::string args;
    test::Answer answer;
  };
  const Case cases[] = {
      {"start_update", keys(60'000), err(call + "an object of more than 64 keys")},
      {"start_update", keys(64, ",]]"), err(call + "an object of more than 64 keys")},
      {"cancel_job", keys(997), err("invalid arguments of command cancel_job: an object of more than 64 keys")},
      {"start_update", keys(63), err("unknown game 'nope'")},  // 64 keys in all: taken
      {"start_update", keys(0, R"(,"extra":[)" + texts(101) + "]}"), err(call + "a list of more than 100 elements")},
      {"start_update", keys(0, R"(,"extra":{"a":)" + keys(64) + "}}"), err(call + "an object of more than 64 keys")},
      {"start_update", R"({"gameId":)" + keys(64, "}}"), err(game_id + "an object of more than 64 keys")},
      {"start_update", R"({"gameId":[)" + texts(101) + "]}", err(game_id + "a list of more than 100 elements")},
      {"mark_tickets_seen", R"({"ids":[)" + texts(60'000) + "]}", err(list + "a list of more than 100 elements")},
      {"mark_tickets_seen", R"({"ids":[)" + texts(101) + ",}}", err(list + "a list of more than 100 elements")},
      {"update_settings", R"({"patch":)" + keys(64, "}}"),
       err("invalid argument `patch` of command update_settings: an object of more than 64 keys")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layer_.call(c.command, c.args), c.answer) << c.command << " " << c.args.substr(0, 80);
  }
  EXPECT_EQ(launcher_->settings(), Settings{});
}

// The whole call is bounded too, as it is read: its length, all its keys and elements and its
// depth, so that nesting within the bounds of each object and list (100 lists of 100 lists...)
// cannot build millions of members. Each bound stands well above the largest call the pages
// make, which is taken; an unknown key is skipped by its form only.
TEST_F(Dispatch, TheWholeCallIsBoundedWhileReading) {
  // `width` lists of `width` lists ... `levels` deep, around `leaf`.
  const auto lists = [](std::size_t width, int levels, const std::string& leaf) {
    std::string out = leaf;
    for (int level = 0; level < levels; ++level) {
      std::string wider = "[" + out;
      for (std::size_t i = 1; i < width; ++i) wider += "," + out;
      out = wider + "]";
    }
    return out;
  };
  // The same with objects of `width` keys.
  const auto objects = [](std::size_t width, int levels) {
    std::string out = "0";
    for (int level = 0; level < levels; ++level) {
      std::string wider = "{";
      for (std::size_t i = 0; i < width; ++i) wider += fmt::format(R"({}"k{}":{})", i == 0 ? "" : ",", i, out);
      out = wider + "}";
    }
    return out;
  };
  const auto extra = [](const std::string& value) { return R"({"gameId":"nope","extra":)" + value + "}"; };
  const std::string call = "invalid arguments of command start_update: ";
  const std::string game_id = "invalid argument `gameId` of command start_update: ";
  const std::string unknown_game = "unknown game 'nope'";
  const std::size_t most_bytes = 1024 * 1024;
  // What the pages send at most: 100 ticket ids of 256 characters, each a six-byte escape.
  std::string ids = R"({"ids":[)";
  for (int i = 0; i < 100; ++i) {
    ids += (i == 0 ? "\"" : ",\"");
    for (int c = 0; c < 256; ++c) ids += "\\u00e9";
    ids += "\"";
  }
  ids += "]}";
  ASSERT_GT(ids.size(), 150'000u);

  struct Case {
    const char* name;
    const char* command;
    std::string args;
    test::Answer answer;
  };
  const Case cases[] = {
      {"100x100x100x20 elements", "start_update", extra(lists(100, 3, "[" + lists(20, 1, "0") + "]")),
       err(call + fmt::format("arguments of more than {} bytes", most_bytes))},
      {"64x64x64x8 objects", "start_update", extra(objects(64, 3)),
       err(call + fmt::format("arguments of more than {} bytes", most_bytes))},
      {"10x10x10x10 elements", "start_update", extra(lists(10, 4, "0")),
       err(call + "more than 1000 keys and elements in all")},
      {"8x8x8x8 objects", "start_update", extra(objects(8, 4)), err(call + "more than 1000 keys and elements in all")},
      // The total is passed inside gameId's list, which alone is within every bound.
      {"9x100 elements, then 100 in gameId", "start_update",
       R"({"extra":)" + lists(9, 1, lists(100, 1, "0")) + R"(,"gameId":)" + lists(100, 1, "0") + "}",
       err(call + "more than 1000 keys and elements in all")},
      {"17 levels", "start_update", extra(std::string(16, '[') + "0" + std::string(16, ']')),
       err(call + "values nested more than 16 deep")},
      {"17 levels in gameId", "start_update", R"({"gameId":)" + std::string(16, '[') + "0" + std::string(16, ']') + "}",
       err(game_id + "values nested more than 16 deep")},
      {"16 levels", "start_update", extra(std::string(15, '[') + "0" + std::string(15, ']')), err(unknown_game)},
      {"one byte past the length", "start_update", extra("0") + std::string(most_bytes - extra("0").size() + 1, ' '),
       err(call + fmt::format("arguments of more than {} bytes", most_bytes))},
      {"at the length", "start_update", extra("0") + std::string(most_bytes - extra("0").size(), ' '), err(unknown_game)},
      {"a number too large for any type in an unknown key", "start_update", extra("[1e400,-1e400]"), err(unknown_game)},
      {"the largest list the pages send", "mark_tickets_seen", ids, test::Answer{true, "[]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(layer_.call(c.command, c.args), c.answer) << c.name;
  EXPECT_EQ(launcher_->settings(), Settings{});
}

TEST_F(Dispatch, TheFirstFailingArgumentStopsTheCallBeforeTheBody) {
  const Settings before = launcher_->settings();
  // `path` fails first; `start`, also wrong, is never read, and nothing is stored.
  EXPECT_EQ(layer_.call("choose_install_dir", R"({"gameId":"mirandel","path":7,"start":"no"})"),
            err("invalid argument `path` of command choose_install_dir: invalid type: integer `7`, expected a string"));
  EXPECT_EQ(layer_.call("complete_setup", R"({"startWithWindows":"yes"})"),
            err("invalid argument `startWithWindows` of command complete_setup: invalid type: string \"yes\", "
                "expected a boolean"));
  EXPECT_EQ(layer_.call("pet_hitbox", R"({"x":1,"y":2,"w":"3","h":null})"),
            err("invalid argument `w` of command pet_hitbox: invalid type: string \"3\", expected f64"));
  EXPECT_EQ(launcher_->settings(), before);
  EXPECT_FALSE(layer_.pet.with([](PetFields& f) { return f.hitbox; }));
}

TEST_F(Dispatch, TheSettingsPatchReadsBothFormsStrictly) {
  const std::string patch = "invalid argument `patch` of command update_settings: ";
  struct Case {
    const char* args;
    test::Answer answer;
  };
  const Case cases[] = {
      {R"({"patch":{"connections":0,"connections":3}})", err(patch + "duplicate field `connections`")},
      {R"({"patch":{"connections":-1}})", err(patch + "invalid value: integer `-1`, expected u64")},
      {R"({"patch":{"connections":2.5}})", err(patch + "invalid type: floating point `2.5`, expected u64")},
      {R"({"patch":"fast"})", err(patch + R"(invalid type: string "fast", expected struct SettingsPatch)")},
      {R"({"patch":null})", err(patch + "invalid type: null, expected struct SettingsPatch")},
      {"{}", err(patch + "missing required key `patch`")},
      {R"({"patch":{"onGameStart":"Tray","startWithWindows":true}})", err("onGameStart must be tray, close or keep")},
  };
  for (const Case& c : cases) EXPECT_EQ(layer_.call("update_settings", c.args), c.answer) << c.args;
  EXPECT_EQ(launcher_->settings(), Settings{});

  const test::Answer object = layer_.call("update_settings", R"({"patch":{"connections":64,"language":null,"x":1}})");
  ASSERT_TRUE(object.resolved) << object.text;
  EXPECT_NE(object.text.find(R"("connections":32,)"), std::string::npos) << object.text;
  const test::Answer array = layer_.call("update_settings", R"({"patch":[512,0,"keep",false,null,""]})");
  ASSERT_TRUE(array.resolved) << array.text;
  EXPECT_EQ(array.text, launcher_->settings().serialize());
  const Settings after = launcher_->settings();
  EXPECT_EQ(after.download_limit_kbps, 512u);
  EXPECT_EQ(after.connections, 1u);
  EXPECT_EQ(after.on_game_start, "keep");
  EXPECT_FALSE(after.close_to_tray);
  EXPECT_EQ(after.language, "");
}

TEST(DispatchState, AMissingSharedObjectAnswersBeforeTheArguments) {
  test::LauncherFixture fixture;
  test::CommandLayer layer(fixture.app);
  EXPECT_EQ(layer.call("bootstrap"), err("state `l` not available for command bootstrap"));
  EXPECT_EQ(layer.call("start_install", "{}"), err("state `l` not available for command start_install"));
  EXPECT_EQ(layer.call("report_tickets"), err("state `tickets` not available for command report_tickets"));
  EXPECT_EQ(layer.call("open_logs_folder"), err("state `paths` not available for command open_logs_folder"));
  // `l` is looked up before `tickets`.
  EXPECT_EQ(layer.call("refresh_tickets", "{}"), err("state `l` not available for command refresh_tickets"));
  // Commands that need only the application answer.
  EXPECT_EQ(layer.call("open_url", R"({"url":"mailto:a@b"})"), err("Only web links can be opened."));
}

TEST(Permissions, EachWindowMayCallItsOwnTable) {
  std::vector<std::string_view> all;
  for (const CommandRow& row : command_table()) all.push_back(row.name);
  for (const std::string_view builtin : kBuiltinCalls) all.push_back(builtin);
  for (const std::string_view name : all) {
    EXPECT_TRUE(window_may_call("main", name)) << name;
    // The labels the bridge and the printed table give agree with the answer the dispatcher asks.
    const auto windows = windows_for(name);
    EXPECT_EQ(windows.front(), "main") << name;
    EXPECT_EQ(window_may_call("pet", name), std::ranges::find(windows, "pet") != windows.end()) << name;
    EXPECT_FALSE(window_may_call("other", name)) << name;
    EXPECT_FALSE(window_may_call("Main", name)) << name;
  }
  // The pet page may read its start-up record, and none of the main window's actions.
  EXPECT_TRUE(window_may_call("pet", "bootstrap"));
  for (const std::string_view main_only : {"start_install", "start_dragging", "update_settings", "open_url"}) {
    EXPECT_FALSE(window_may_call("pet", main_only)) << main_only;
  }
  EXPECT_EQ(permission_refusal("pet", "start_install"), "command start_install not allowed for window pet");
  EXPECT_EQ(permission_refusal("other", "bootstrap"), "command bootstrap not allowed for window other");
  EXPECT_EQ(permission_refusal("pet", "start_dragging"), "command start_dragging not allowed for window pet");
  EXPECT_EQ(permission_refusal("main", "nope"), "command nope not found");
  EXPECT_EQ(permission_refusal("pet", "pet_hitbox"), std::nullopt);
}

TEST_F(Dispatch, ThePetCommandsWorkFromThePetWindow) {
  EXPECT_EQ(layer_.call("pet_layout", "{}", "pet"), ok("null"));
  layer_.pet.with([](PetFields& f) { f.layout = PetLayout{1280, 190, 150, false}; });
  EXPECT_EQ(layer_.call("pet_layout", "{}", "pet"), ok(R"({"width":1280.0,"height":190.0,"ground":150.0,"inside":false})"));
  EXPECT_EQ(layer_.call("pet_hitbox", R"({"x":1,"y":2,"w":0,"h":4.5})", "pet"), ok("null"));
  EXPECT_EQ(layer_.pet.with([](PetFields& f) { return f.hitbox; }), (PetHitbox{1, 2, 0, 4.5}));
  EXPECT_EQ(layer_.call("pet_dragging", R"({"on":true})", "pet"), ok("null"));
  EXPECT_TRUE(layer_.pet.with([](PetFields& f) { return f.dragging; }));
  const test::Answer boot = layer_.call("bootstrap", "{}", "pet");
  EXPECT_TRUE(boot.resolved) << boot.text;
  EXPECT_EQ(layer_.call("start_install", R"({"gameId":"mirandel"})", "pet"),
            err("command start_install not allowed for window pet"));
  EXPECT_EQ(layer_.call("bootstrap", "{}", "other"), err("command bootstrap not allowed for window other"));
}

}  // namespace
}  // namespace tarvo::launcher::commands
