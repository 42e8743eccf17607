#pragma once
// Log lines on standard error. Under systemd, whose journal stamps each line
// itself, lines carry a syslog priority prefix instead of our own stamp.
#include <ctime>
#include <string>
#include <string_view>

namespace corvane {

enum class Priority { error = 3, warning = 4, info = 6 };

// One line as written: "<4>message\n" for the journal, else
// "2026/12/15 16:03:21 message\n" in local time.
std::string formatLogLine(Priority priority, std::string_view message, bool journal, std::time_t now);

// Whether JOURNAL_STREAM's "DEVICE:INODE" names the file behind a descriptor.
bool isJournalStream(std::string_view journalStream, int fd);

class Logger {
 public:
  // Journal style when standard error is the stream systemd gave us.
  Logger();
  explicit Logger(bool journal) : journal_(journal) {}

  void log(Priority priority, std::string_view message) const;
  void error(std::string_view message) const { log(Priority::error, message); }
  void warning(std::string_view message) const { log(Priority::warning, message); }
  void info(std::string_view message) const { log(Priority::info, message); }

 private:
  bool journal_;
};

}  // namespace corvane
