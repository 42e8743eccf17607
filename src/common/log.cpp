/*
 * Builds one line per message and writes it to standard error in one of two styles. The default
 * Logger constructor settles the style once, by holding JOURNAL_STREAM against the file behind
 * standard error; log then passes that choice to formatLogLine and writes the finished line
 * straight to the descriptor.
 */
#include "common/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace corvane {

std::string formatLogLine(Priority priority, std::string_view message, bool journal, std::time_t now) {
  std::string line;
  line.reserve(message.size() + 24);
  if (journal) {
    line += '<';
    // This works because each priority value is a single digit: warning is 4, so '0' + 4 gives
    // "<4>".
    line += static_cast<char>('0' + static_cast<int>(priority));
    line += '>';
  } else {
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    line.append(stamp, std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm));
  }
  line.append(message);
  line += '\n';
  return line;
}

bool isJournalStream(std::string_view journalStream, int fd) {
  const auto colon = journalStream.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0, ino = 0;
  const auto parse = [](std::string_view s, unsigned long long& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must fill its whole part, so "8:12x" is refused rather than read as inode 12.
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  if (!parse(journalStream.substr(0, colon), dev) || !parse(journalStream.substr(colon + 1), ino)) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

Logger::Logger() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  journal_ = stream != nullptr && isJournalStream(stream, STDERR_FILENO);
}

void Logger::log(Priority priority, std::string_view message) const {
  // One write per line, so lines from concurrent requests never interleave.
  const std::string line = formatLogLine(priority, message, journal_, std::time(nullptr));
  std::string_view rest = line;
  // write may take only part of the line, so the loop carries on with what is left and gives up on
  // an error.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace corvane
