// The ticket store: reading tickets.json (never failing), the retention rules of every save,
// the owner-only file, the kept damaged file, and the store's operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;

// 2026-12-12T08:30:00Z
constexpr std::int64_t kNow = 1797064200;

// Builds a ticket with fixed game and category fields, so each test varies only the id, creation
// time, status and last-change time. The defaults give a new ticket with no recorded change.
Ticket ticket(std::string id, std::string created_at, std::string status = "new", std::string updated_at = "") {
  Ticket t;
  t.id = std::move(id);
  t.game_id = "mirandel";
  t.category = "crash";
  t.category_label = "The game crashes";
  t.created_at = std::move(created_at);
  t.status = std::move(status);
  t.updated_at = std::move(updated_at);
  return t;
}

// Reduces tickets to their ids in order, so order checks compare plain string lists.
std::vector<std::string> ids_of(const std::vector<Ticket>& tickets) {
  std::vector<std::string> ids;
  for (const auto& t : tickets) ids.push_back(t.id);
  return ids;
}

// Each test gets a fresh temporary folder in which data/tickets.json does not exist yet. Its store
// always reads kNow with zero nanoseconds as the current time, so retention outcomes repeat
// exactly.
class TicketStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "data" / "tickets.json"; }
  // Writes the serialized text straight to disk, bypassing the store and its retention rules, so a
  // test can set up files that a save would never produce.
  void write(const TicketFile& content) { test::write_file(file(), ticket_file_text(content)); }
  TicketStore& store() { return store_; }

  test::TempDir dir_;
  // dir_ is declared before store_, so it is built first and file() has a valid base when this
  // initializer runs; swapping the two members would read an unbuilt path.
  TicketStore store_{file(), core::Clock::system(), [] { return platform::SystemTime{kNow, 0}; }};
};

// A missing file is the normal first state. Listing must return nothing, log nothing, and create
// neither the file nor its data folder.
TEST_F(TicketStoreTest, NoFileListsNothingLogsNothingAndCreatesNothing) {
  Capture capture;
  EXPECT_TRUE(tickets_list(store()).empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

// Every case is written to the same path and read directly. Whatever the text, the read gives no
// tickets and no keys, and only unreadable text sets damaged and logs exactly one warning.
TEST_F(TicketStoreTest, ReadingNeverFails) {
  struct Case {
    const char* name;
    std::string_view text;
    bool warns;
  };
  // Only the first two texts are well formed. Trailing text, a ticket missing createdAt, a
  // repeated key and zero bytes each make the whole file unreadable, not just the offending entry.
  const Case cases[] = {
      {"an empty object", "{}", false},
      {"blanks around", " \n{\"tickets\": [], \"keys\": {}}\n", false},
      {"text after the closing brace", "{} x", true},
      {"a ticket without createdAt", R"({"tickets":[{"id":"R-1","gameId":"g","category":"c","categoryLabel":"l"}]})", true},
      {"tickets given twice", R"({"tickets":[],"tickets":[]})", true},
      {"empty file", "", true},
  };
  for (const auto& c : cases) {
    test::write_file(file(), c.text);
    // A fresh capture per case keeps warnings from earlier iterations out of the count.
    Capture capture;
    const TicketFile content = tickets_store(file());
    EXPECT_TRUE(content.tickets.empty() && content.keys.empty()) << c.name;
    EXPECT_EQ(content.damaged, c.warns) << c.name;
    const auto warnings = capture.messages(Level::Warn);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      // The warning must name the path, give a reason in parentheses (whose wording is not
      // checked) and announce a new file; its log target is checked as well.
      EXPECT_TRUE(warnings[0].starts_with(file().string() + " unreadable (")) << warnings[0];
      EXPECT_TRUE(warnings[0].ends_with("), starting a new one")) << warnings[0];
      EXPECT_EQ(capture.lines()[0].target, "tarvo_launcher::tickets");
    } else {
      EXPECT_TRUE(capture.lines().empty()) << c.name;
    }
  }
}

// Pins the exact saved text: two-space indentation, a fixed key order, every field written even
// when empty, and no trailing newline. It also checks that the file mode is 0600 after the save.
TEST_F(TicketStoreTest, TheFileFormIsPrettyAndOwnerOnly) {
  TicketFile content;
  content.tickets.push_back(ticket("R-1", "2026-12-01T00:00:00Z"));
  // Non-ASCII letters and quotes together show that UTF-8 bytes are written as they are, while
  // each quote gets a backslash.
  content.tickets[0].description = "Grüße \"quoted\"";
  content.tickets[0].messages.push_back({"Support", "Ana", "Hi", "2026-12-02T00:00:00Z"});
  content.keys["R-1"] = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(save_tickets_file(file(), content, {kNow, 0}));
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"tickets\": [\n"
            "    {\n"
            "      \"id\": \"R-1\",\n"
            "      \"gameId\": \"mirandel\",\n"
            "      \"category\": \"crash\",\n"
            "      \"categoryLabel\": \"The game crashes\",\n"
            "      \"description\": \"Grüße \\\"quoted\\\"\",\n"
            "      \"createdAt\": \"2026-12-01T00:00:00Z\",\n"
            "      \"status\": \"new\",\n"
            "      \"fixedIn\": \"\",\n"
            "      \"updatedAt\": \"\",\n"
            "      \"messages\": [\n"
            "        {\n"
            "          \"from\": \"Support\",\n"
            "          \"name\": \"Ana\",\n"
            "          \"text\": \"Hi\",\n"
            "          \"at\": \"2026-12-02T00:00:00Z\"\n"
            "        }\n"
            "      ],\n"
            "      \"unread\": false\n"
            "    }\n"
            "  ],\n"
            "  \"keys\": {\n"
            "    \"R-1\": \"0123456789abcdef0123456789abcdef\"\n"
            "  }\n"
            "}");
  // Only the permission bits are compared; 0600 leaves reading and writing of the stored keys to
  // the owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Even an empty content writes both keys, as an empty array and an empty object.
  TicketFile empty;
  ASSERT_TRUE(save_tickets_file(file(), empty, {kNow, 0}));
  EXPECT_EQ(test::read_file(file()), "{\n  \"tickets\": [],\n  \"keys\": {}\n}");
}

// A ticket is dropped only when its status is exactly closed or fixed and its updatedAt parses to
// an instant at least thirty days (2,592,000 seconds) before now.
TEST_F(TicketStoreTest, FinishedTicketsGoThirtyDaysAfterTheirLastChange) {
  // One second inside the window, so this ticket stays.
  const std::string just_kept = core::rfc3339_from_unix(kNow - 2'591'999);
  // The same instant as kNow - 2,592,000 seconds, written with a +02:00 offset.
  const std::string just_dropped = "2026-11-12T10:30:00+02:00";
  // Confirms the Z form of the boundary instant, so the +02:00 text above is known to be the same
  // moment. Being exactly thirty days old, it is dropped: the cut-off includes its end.
  ASSERT_EQ(core::rfc3339_from_unix(kNow - 2'592'000), "2026-11-12T08:30:00Z");
  TicketFile content;
  // The space-separated time with a fraction and a lower-case z still parses, so that ticket is
  // dropped. "Fixed" stays because the status match is case-sensitive, an empty or unparseable
  // updatedAt keeps a finished ticket, and an answered ticket stays however old.
  content.tickets = {
      ticket("closed-kept", "2026-12-10T00:00:01Z", "closed", just_kept),
      ticket("closed-dropped", "2026-12-10T00:00:02Z", "closed", just_dropped),
      ticket("fixed-dropped", "2026-12-10T00:00:03Z", "fixed", "2020-01-01 00:00:00.5z"),
      ticket("capital-Fixed", "2026-12-10T00:00:04Z", "Fixed", "2020-01-01T00:00:00Z"),
      ticket("fixed-empty", "2026-12-10T00:00:05Z", "fixed", ""),
      ticket("fixed-malformed", "2026-12-10T00:00:06Z", "fixed", "last year"),
      ticket("answered-old", "2026-12-10T00:00:07Z", "answered", "2020-01-01T00:00:00Z"),
  };
  // The survivors also come back newest createdAt first, which reverses the input here because
  // creation times rise by one second per ticket.
  apply_ticket_retention(content, {kNow, 0});
  EXPECT_EQ(ids_of(content.tickets), (std::vector<std::string>{"answered-old", "fixed-malformed", "fixed-empty",
                                                                "capital-Fixed", "closed-kept"}));

  // Fractions count: half a second short of thirty days keeps the ticket.
  TicketFile fraction;
  // A createdAt that is no time at all does not stop the check on updatedAt.
  fraction.tickets = {ticket("half", "t", "closed", "2026-11-12T08:30:00.5Z")};
  // At zero nanoseconds the age is thirty days minus half a second, so the ticket stays; adding
  // 500,000,000 ns makes it exactly thirty days, so it goes.
  apply_ticket_retention(fraction, {kNow, 0});
  EXPECT_EQ(fraction.tickets.size(), 1u);
  apply_ticket_retention(fraction, {kNow, 500'000'000});
  EXPECT_TRUE(fraction.tickets.empty());
}

// Newer createdAt comes first. Equal texts keep their input order (a, c, e), and d, whose text is
// a prefix of theirs, counts as smaller and so sorts after them.
TEST_F(TicketStoreTest, NewestFirstStableAndPrefixesSmaller) {
  TicketFile content;
  content.tickets = {ticket("a", "2026-01-01T00:00:00Z"), ticket("b", "2026-01-02T00:00:00Z"),
                     ticket("c", "2026-01-01T00:00:00Z"), ticket("d", "2026-01-01T00:00:00"),
                     ticket("e", "2026-01-01T00:00:00Z")};
  apply_ticket_retention(content, {kNow, 0});
  EXPECT_EQ(ids_of(content.tickets), (std::vector<std::string>{"b", "a", "c", "e", "d"}));
}

TEST_F(TicketStoreTest, TwentyFiveTicketsAreListedAllAndSavedAsTheNewestTwenty) {
  TicketFile content;
  // Creation times rise by one second per index, so R-24 is the newest and R-0 the oldest, each
  // with its own key.
  for (int i = 0; i < 25; ++i) {
    const std::string id = "R-" + std::to_string(i);
    content.tickets.push_back(ticket(id, core::rfc3339_from_unix(kNow - 1000 + i)));
    content.keys[id] = "k" + std::to_string(i);
  }
  // A key with no ticket and a ticket with no key check that the saved keys follow the kept
  // tickets.
  content.keys["stray"] = "k";
  content.tickets.push_back(ticket("no-key", core::rfc3339_from_unix(kNow)));
  // Written without retention, so the file really holds 26 tickets and 26 keys.
  write(content);
  // Listing returns all 26 untrimmed: the twenty-ticket limit is applied only by a save.
  EXPECT_EQ(tickets_list(store()).size(), 26u);

  // Marking no ids still runs a save cycle, which sorts, keeps the newest twenty and writes them.
  const auto saved = mark_tickets_seen(store(), {});
  ASSERT_TRUE(saved) << saved.error();
  // The newest twenty are no-key (at kNow), then R-24 down to R-6, so R-5 and older are dropped
  // together with their keys.
  ASSERT_EQ(saved->size(), 20u);
  EXPECT_EQ(saved->front().id, "no-key");
  EXPECT_EQ(saved->back().id, "R-6");
  const TicketFile reread = tickets_store(file());
  EXPECT_EQ(ids_of(reread.tickets), ids_of(*saved));
  // Nineteen keys remain, those of R-6 to R-24: no-key never had one, and the stray key matches no
  // kept ticket.
  EXPECT_EQ(reread.keys.size(), 19u);
  EXPECT_FALSE(reread.keys.contains("R-5"));
  EXPECT_FALSE(reread.keys.contains("stray"));
  EXPECT_EQ(reread.keys.at("R-24"), "k24");
}

TEST_F(TicketStoreTest, MarkTicketsSeenClearsOnlyTheNamedOnes) {
  TicketFile content;
  content.tickets = {ticket("R-1", "2026-01-01T00:00:00Z"), ticket("R-2", "2026-01-02T00:00:00Z")};
  content.tickets[0].unread = content.tickets[1].unread = true;
  write(content);
  // Ids must match exactly: R-9 names no ticket and is ignored, and r-2 differs from R-2 in case,
  // so R-2 stays unread.
  const auto saved = mark_tickets_seen(store(), {"R-1", "R-9", "r-2"});
  ASSERT_TRUE(saved) << saved.error();
  // The save also sorts newest first, so R-2 precedes R-1.
  ASSERT_EQ(ids_of(*saved), (std::vector<std::string>{"R-2", "R-1"}));
  EXPECT_TRUE((*saved)[0].unread);
  EXPECT_FALSE((*saved)[1].unread);
  // The returned list equals what a later listing reads back from the file.
  EXPECT_EQ(tickets_list(store()), *saved);
}

TEST_F(TicketStoreTest, KeepTicketReplacesATicketOfTheSameNumber) {
  TicketFile content;
  content.tickets = {ticket("R-1", "2026-01-01T00:00:00Z"), ticket("R-2", "2026-01-02T00:00:00Z")};
  content.tickets[0].messages.push_back({"Support", "Ana", "old", "x"});
  content.keys = {{"R-1", "old-key"}, {"R-2", "key-2"}};
  write(content);

  // Keeping R-1 again replaces the stored ticket whole, losing its old message, and replaces its
  // key. Its new createdAt is later than R-2's, so R-1 now sorts first.
  ASSERT_TRUE(keep_ticket(store(), ticket("R-1", "2026-12-12T08:29:00Z"), "new-key"));
  const TicketFile after = tickets_store(file());
  EXPECT_EQ(ids_of(after.tickets), (std::vector<std::string>{"R-1", "R-2"}));
  EXPECT_TRUE(after.tickets[0].messages.empty());
  EXPECT_EQ(after.keys, (std::map<std::string, std::string>{{"R-1", "new-key"}, {"R-2", "key-2"}}));
}

// Four threads keep five tickets each through the one store. Overlapping read-modify-write cycles
// would let one write erase another's ticket, leaving fewer than twenty; twenty fit within the
// limit.
TEST_F(TicketStoreTest, CyclesDoNotInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string id = "R-" + std::to_string(t) + "-" + std::to_string(i);
        // t*5+i runs over 0 to 19, so every ticket has a distinct creation time.
        EXPECT_TRUE(keep_ticket(store(), ticket(id, core::rfc3339_from_unix(kNow - 100 + t * 5 + i)), "k"));
      }
    });
  }
  for (auto& th : threads) th.join();
  const TicketFile after = tickets_store(file());
  EXPECT_EQ(after.tickets.size(), 20u);
  EXPECT_EQ(after.keys.size(), 20u);
}

// With a folder at the file's path, listing warns once and gives nothing, and a save fails with a
// text naming the path. The folder is neither removed nor renamed to .damaged.
TEST_F(TicketStoreTest, AFolderAtTheFileFailsTheSave) {
  fs::create_directories(file());
  Capture capture;
  EXPECT_TRUE(tickets_list(store()).empty());
  EXPECT_EQ(capture.messages(Level::Warn),
            std::vector<std::string>{file().string() + " is a folder; no ticket can be kept until it is moved away"});
  const auto saved = mark_tickets_seen(store(), {});
  ASSERT_FALSE(saved);
  // Only the prefix and the closing parenthesis of the error are fixed; the reason between them is
  // not checked.
  EXPECT_TRUE(saved.error().starts_with("Can't save " + file().string() + ": ")) << saved.error();
  EXPECT_TRUE(saved.error().ends_with(")")) << saved.error();
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(file().string() + ".damaged"));
}

// One long description would make a file the next reading refuses, and with it every ticket:
// the save is refused and the file keeps the earlier tickets.
TEST_F(TicketStoreTest, ASaveBeyondTheReadLimitKeepsTheEarlierTickets) {
  ASSERT_TRUE(keep_ticket(store(), ticket("R-1", "2026-12-12T08:00:00Z"), "k1"));
  const std::string before = test::read_file(file());
  Ticket long_one = ticket("R-2", "2026-12-12T08:29:00Z");
  // A description of exactly the read limit pushes the serialized file past that limit once the
  // surrounding JSON is added.
  long_one.description = std::string(core::kRecordFileLimit, 'x');
  const auto saved = keep_ticket(store(), long_one, "k2");
  ASSERT_FALSE(saved);
  // The save is checked against the same limit reads use, so it is refused before writing, and the
  // earlier file stays byte for byte.
  EXPECT_EQ(saved.error(),
            "Can't save " + file().string() + ": larger than 4194304 bytes, the most it is read back with");
  EXPECT_EQ(test::read_file(file()), before);
  EXPECT_EQ(ids_of(tickets_list(store())), (std::vector<std::string>{"R-1"}));
}

// An unreadable file is moved aside by the next save. Because .damaged already exists, the next
// free name, .damaged.2, is used and the older copy is left untouched.
TEST_F(TicketStoreTest, ARefusedFileIsKeptAsDamagedByTheNextSave) {
  // The ticket lacks its required fields, so the whole file, key included, reads as unreadable.
  const std::string damaged_text = R"({"tickets":[{"id":"R-1"}],"keys":{"R-1":"precious"}})";
  test::write_file(file(), damaged_text);
  test::write_file(file().string() + ".damaged", "older");
  const std::string kept = file().string() + ".damaged.2";
  Capture capture;
  EXPECT_TRUE(tickets_list(store()).empty());
  ASSERT_TRUE(keep_ticket(store(), ticket("R-2", "2026-12-12T08:29:00Z"), "k2"));
  EXPECT_EQ(test::read_file(kept), damaged_text);
  EXPECT_EQ(test::read_file(file().string() + ".damaged"), "older");
  EXPECT_EQ(ids_of(tickets_store(file()).tickets), (std::vector<std::string>{"R-2"}));
  const auto warnings = capture.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 3u);  // the listing's, the keeping cycle's, and the kept file
  EXPECT_EQ(warnings[2], "kept the unreadable " + file().string() + " as " + kept);
  // A good file is never kept aside.
  ASSERT_TRUE(mark_tickets_seen(store(), {}));
  // This save found a readable file, so .damaged.2 still holds the first damaged text.
  EXPECT_EQ(test::read_file(kept), damaged_text);
}

// A FIFO or a link to an endless device at the file's path must not hang a read or a save. The
// save must still succeed, keep the special entry aside as .damaged, and leave a normal file
// holding the new ticket.
TEST_F(TicketStoreTest, ASpecialFileNeitherBlocksTheStoreNorIsLost) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean: the data folder exists, and the previous case's entry and its
    // .damaged copy are removed.
    fs::create_directories(file().parent_path());
    fs::remove(file());
    fs::remove(file().string() + ".damaged");
    c.make(file());
    // The store's lock is held while it reads: a read that waited for a writer would hold every
    // ticket command with it.
    auto saving = std::async(std::launch::async, [&] {
      // Listing and saving run on another thread, so a hang shows up as the time-out below instead
      // of stopping the test run.
      EXPECT_TRUE(tickets_list(store()).empty());
      return keep_ticket(store(), ticket("R-2", "2026-12-12T08:29:00Z"), "k2");
    });
    // On a hang, opening the FIFO for writing without blocking gives a reader waiting on it a
    // writer, so the pending call can return and get() below does not wait forever.
    if (saving.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the store blocked";
      const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(saving.get());
    struct stat st {};
    // lstat checks the kept entry itself, even when it is a symbolic link.
    EXPECT_EQ(::lstat((file().string() + ".damaged").c_str(), &st), 0) << "kept aside";
    EXPECT_EQ(ids_of(tickets_store(file()).tickets), (std::vector<std::string>{"R-2"}));
  }
}

}  // namespace
}  // namespace tarvo::launcher
