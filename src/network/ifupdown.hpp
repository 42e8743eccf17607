#pragma once
// Debian's ifupdown files (/etc/network/interfaces and what it sources) read
// into stanzas that keep their exact source text, so a file can be changed
// one stanza at a time and every other byte written back as it was. Pure:
// no file is opened here.
//
// The grammar is ifupdown 0.8's as interfaces(5) gives it, with the corners
// checked against ifquery 0.8.41:
// - A line whose first non-blank character is '#' is a comment, and a
//   backslash at its end continues nothing.
// - Any other line whose very last byte before its line feed is '\' goes on
//   with the next line, whatever that holds (a '#' there is text): the
//   backslash goes and the next line is appended as it is. A blank or
//   carriage return after the backslash ends the line there.
// - The first word names the stanza: iface, mapping, auto, allow-CLASS,
//   rename, source, source-dir* (source-directory and its short forms),
//   no-auto-down, no-scripts; exact and case-sensitive.
// - Under an iface or mapping line, any other line is an option: its first
//   word is the key, the rest (blanks trimmed at both ends) the value. The
//   block ends at the next stanza word.
//
// Blank lines and comments between two options of a block belong to the
// block. Those after its last option belong to the Trivia stanza that
// follows: a comment there usually introduces the next stanza, and a writer
// that replaces a whole iface stanza must not take it away with it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::network::ifupdown {

struct Stanza {
  enum class Kind {
    Trivia /* blank lines and comments */,
    Auto,
    Allow,
    Iface,
    Mapping,
    Source,
    SourceDirectory,
    NoAutoDown,
    NoScripts,
    Unknown,
    Rename,
  };
  Kind kind = Kind::Trivia;
  std::string text;  // the exact source bytes of the stanza, newlines and `\` continuations included
  // auto/allow-*/no-*/rename: its words; iface: [name]; mapping: its
  // patterns; source*: its patterns (the words ifupdown expands as a shell
  // would). Unknown: [name] for an iface line ifupdown refuses.
  std::vector<std::string> names;
  std::string allowClass;      // allow-hotplug -> "hotplug" (allow-auto is ifupdown's synonym of auto)
  std::string family, method;  // iface: inet/inet6/..., static/dhcp/manual/...; empty with "inherits" alone
  std::string inherits;        // iface ... inherits TEMPLATE
  // iface/mapping options in order (key, value as written, continuation
  // joined); also those under an iface line ifupdown refuses (Unknown).
  std::vector<std::pair<std::string, std::string>> options;
};

struct File {
  std::vector<Stanza> stanzas;
};

// Never fails: what it cannot read (a misplaced option, an iface line
// without family or method) becomes Unknown, kept byte for byte.
File parse(std::string_view text);
// The concatenation of every stanza's text: emit(parse(x)) == x for every x.
std::string emit(const File& file);

// Text of one iface stanza as ifupdown reads it back:
// "iface NAME FAMILY METHOD\n    key value\n...". Names, family, method and
// keys are single words (the caller's to check). A line break in a value
// becomes a blank, and a line ending in '\' gets a blank after it, so that
// no line runs into the next one.
std::string renderIface(std::string_view name, std::string_view family, std::string_view method,
                        const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace corvane::network::ifupdown
