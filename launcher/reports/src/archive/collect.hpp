#pragma once
// What the problem-report builder collects from the disk, each piece on its own: log tails,
// the game's boot marker, the game's crash folders, the newest-first order and the dump
// budget. Everything here is best effort: what cannot be read is left out without a message.
// They run on the builder's blocking-pool thread; any thread may call them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_entry.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {

// The most of one text file a report takes.
inline constexpr std::uint64_t kReportTailBytes = 8'388'608;

// How the bytes of a collected file are text.
enum class TextEncoding : std::uint8_t { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

// The bytes of one code unit: 1, 2 or 4.
std::size_t unit_bytes(TextEncoding encoding);

struct TextForm {
  TextEncoding encoding = TextEncoding::Utf8;
  std::size_t mark_bytes = 0;  // the byte-order mark of a UTF-16 or UTF-32 text, left out of its text
  bool text = false;           // the content says text
};

// What the start of a file (`head`, its first bytes; 64 KiB of them after any leading NULs are
// looked at) says of it: UTF-8 after EF BB BF (the mark stays in the text), UTF-32LE after
// FF FE 00 00, UTF-32BE after 00 00 FE FF, UTF-16LE after FF FE, UTF-16BE after FE FF; without
// a mark (text_form_of_part), UTF-32 of either order when nearly every four bytes are a
// character a text holds with blanks or line feeds among them; UTF-16 of either order when
// nearly every unit is a Latin character beside a zero byte in the same half; else UTF-8, which
// is text when the head holds no NUL and is valid UTF-8 with hardly a control, or when the
// bytes around its NULs (a log padded by a power cut, a stray NUL after a record) are; else
// UTF-16 of another script, when hardly a unit (one in 64) is a control or a cut surrogate
// pair and blanks or line feeds stand among them (a text without a NUL byte needs none). A head
// without NULs is text. A dump is none of these.
TextForm text_form(std::string_view head);

// The same judgement of a part of a text, without marks: its form, or none when the part says
// no text. `cut` tells that the text goes on after `part`.
std::optional<TextEncoding> text_form_of_part(std::string_view part, bool cut);

// `bytes` (after any byte-order mark) as UTF-8 text: invalid UTF-8 sequences, unpaired
// surrogates and UTF-32 units that are no character become U+FFFD, a last unit cut short is
// dropped, NULs stay.
std::string decode_text(std::string_view bytes, TextEncoding encoding);

// The bytes of a collected text file as the UTF-8 text the archive carries, ready for the
// scrubber. The form is judged along the whole text, part by part (16 KiB), so a text whose
// form changes (UTF-8 with UTF-16 appended, a marked UTF-16 text with UTF-8 appended) is
// decoded in runs, each in its own form. Because a judgement can be wrong, the bytes are also
// read in every other form (UTF-8, UTF-16 and UTF-32 of either order at every alignment) and
// scrubbed that way: what any reading shows as a secret is left out of the text, a "[removed]"
// in its place, so no secret survives the decoding in any form. `marked` is the form a
// byte-order mark at the start of the whole file gave, for a tail that no longer holds it.
// Linear in the size of `bytes`. Any thread.
std::string decode_report_text(std::string_view bytes, std::optional<TextEncoding> marked = std::nullopt);

// Whether a file's name says it holds text: the extension (after the last dot, unless that
// dot starts the name) log, txt, ips or json, in any case.
bool name_says_text(std::string_view name);

// The text of the file at `path` as UTF-8 (decode_report_text; a log is taken as text whatever
// its bytes). A file of more than kReportTailBytes gives only its last
// kReportTailBytes (a text marked UTF-16 or UTF-32 from a unit's start), from after the first line feed in them
// (all of them when they hold none), behind the line
// "[only the last 8 MB of {size in whole MiB} MB are included]". None when the path is not a
// plain file (links are not followed) or cannot be opened, measured or read.
std::optional<std::string> read_file_tail(const std::filesystem::path& path);

// The last boot stage the game wrote into its player log: the stage is never empty; `t` is
// empty when the line had no "t=" word.
struct BootMarker {
  std::string stage;
  std::string t;
  bool operator==(const BootMarker&) const = default;
};

// The boot marker of a "Player.log" text: walking its lines from the last, the first line that
// holds "[TarvoBoot]" and, among the words after it (split at Unicode white space), a
// "stage=" word whose value is not empty; later words of a kind win over earlier ones. None
// when no line has one.
std::optional<BootMarker> read_boot_marker(std::string_view player_log_text);

// Last-write times newer than this before the report are crash folders worth sending.
inline constexpr std::int64_t kCrashFolderMaxAgeSeconds = 72 * 3600;
inline constexpr std::uint64_t kCrashFileMaxBytes = 33'554'432;

// <temporary folder>/<company>/<product>/Crashes, where the game's engine leaves a folder per
// crash; none unless company and product are each one plain path component.
std::optional<std::filesystem::path> game_crash_root(const PlayerLog& player_log);

// Whether the crash root below `temp_folder` may be collected. The walk opens <company>,
// <product> and "Crashes" one below the other without following a link; each must be a real
// folder owned by this user (the effective user id) that neither group nor others may write.
// Then no other account can change what lies below, nor (the shared temporary folder being
// sticky) take the first level away, so the crash root's path can be collected afterwards.
// True: usable. False: names that are not plain, or a level that does not exist (no crash to
// send). An error: the warning sentence naming the folder that stopped the walk.
std::expected<bool, std::string> check_crash_root(const std::filesystem::path& temp_folder,
                                                  const PlayerLog& player_log);

// A file's or folder's name as a part of an archive member's name. Valid UTF-8 stays as it is;
// each byte that is no part of valid UTF-8, each control character and each "%" becomes "%"
// and its two hex digits in upper case ("a\xff.txt" gives "a%FF.txt", "100%" gives "100%25").
// Names that differ in any byte so stay apart, the bytes can be read back, and no name that
// already spells an escape can meet an escaped one.
std::string member_name_part(std::string_view name);

// The most crash files a report considers, the newest of both folders together; the others are
// only counted.
inline constexpr std::size_t kCrashFilesMaxCount = 500;

// What the files of the crash folders take of a report together: the bytes read of each, a
// text's tail (kReportTailBytes at most, as read_file_tail takes it) or another file whole.
inline constexpr std::uint64_t kCrashFilesBudget = 33'554'432;

// Takes each member as soon as it is made, so the collection holds one at a time.
using EntrySink = std::function<void(std::string_view name, std::string_view data)>;

// What collect_crash_files gave its sink.
struct CrashFiles {
  std::vector<std::string> included;  // members that hold their file, in the order given
  std::vector<std::string> left_out;  // members that only say their file did not fit the budget
  std::uint64_t not_listed = 0;       // files past the kCrashFilesMaxCount newest, neither read nor named
};

// The members "crashes/{folder}/{file}" (each name through member_name_part) of the two newest
// folders of `crash_root` (not links) written less than 72 hours before `now` or after it: of
// their plain files of at most kCrashFileMaxBytes, the kCrashFilesMaxCount newest (by last-write
// time; equal times in folder order, then name order), in folder and then name order, given to
// `sink` one by one as each is read; the others are counted in `not_listed`. A file whose
// name or content says text (name_says_text, text_form) becomes scrubbed UTF-8 text
// (decode_report_text; a text of more than kReportTailBytes its tail, as read_file_tail takes
// it); others, such as dumps, stay as read. Together they take at most `budget` bytes, the
// newest files first (by last-write time; equal times in the order above) and a smaller older
// one where a larger newer one did not fit; a file that does not fit becomes a member of one
// line that says so, and is named in the result's left_out.
CrashFiles collect_crash_files(const std::filesystem::path& crash_root, platform::SystemTime now,
                               const ScrubText& scrub, const EntrySink& sink,
                               std::uint64_t budget = kCrashFilesBudget);

// `paths` newest first by last-write time (links not followed); a path whose time cannot be
// read counts as written at 1970-01-01T00:00:00Z. Stable: equal times keep their order.
std::vector<std::filesystem::path> sort_paths_by_modified_time(std::vector<std::filesystem::path> paths);

// The plain files (no folders, no links) of `folder` in name order; empty when it cannot be
// listed.
std::vector<std::filesystem::path> plain_files_in(const std::filesystem::path& folder);

// The dumps together never exceed this.
inline constexpr std::uint64_t kReportDumpBudget = 36'700'160;

struct DumpSelection {
  std::vector<ReportEntry> dumps;     // kept, in candidate order
  std::vector<std::string> left_out;  // names of the others, in candidate order
};

// Goes through `candidates` in order with a running total: a dump that cannot be measured, is
// empty, would bring the total above `budget`, or cannot be read goes to the left-out list;
// a later, smaller one may still fit.
DumpSelection select_dumps(const std::vector<DumpCandidate>& candidates, std::uint64_t budget = kReportDumpBudget);

}  // namespace tarvo::launcher
