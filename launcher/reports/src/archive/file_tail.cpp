#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "collect.hpp"
#include "plain_file.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace report_detail {

std::optional<std::string> read_span(int fd, std::uint64_t offset, std::uint64_t count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<std::string> read_text_tail(int fd, std::uint64_t size, const TextForm& form) {
  std::uint64_t from = size - kReportTailBytes;
  // A UTF-16 or UTF-32 tail starts at a unit, counted from the end of any mark.
  const std::uint64_t unit = unit_bytes(form.encoding);
  from += (unit - (from - form.mark_bytes) % unit) % unit;
  std::optional<TextEncoding> marked;
  if (form.mark_bytes > 0) marked = form.encoding;
  auto tail = read_span(fd, from, size - from);
  if (!tail) return std::nullopt;
  // The tail is judged on its own: the head's form need not hold at the end of a large log.
  std::string text = decode_report_text(*tail, marked);
  tail.reset();  // one copy of a text at a time
  // The cut usually falls inside a line; start at the next whole one.
  std::size_t from_line = 0;
  if (const std::size_t lf = text.find('\n'); lf != std::string::npos) from_line = lf + 1;
  text.replace(0, from_line, fmt::format("[only the last 8 MB of {} MB are included]\n", size >> 20));
  return text;
}

}  // namespace report_detail

std::optional<std::string> read_file_tail(const std::filesystem::path& path) {
  // A link is not followed, and a pipe of that name must not block the report.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size <= kReportTailBytes) {
    auto whole = report_detail::read_span(fd.get(), 0, size);
    if (!whole) return std::nullopt;
    return decode_report_text(*whole);
  }
  // The start says how the file is written; a byte-order mark is only there.
  auto head = report_detail::read_span(fd.get(), 0, report_detail::kTextHeadBytes);
  if (!head) return std::nullopt;
  return report_detail::read_text_tail(fd.get(), size, text_form(*head));
}

}  // namespace tarvo::launcher
