#pragma once
// ifupdown's interfaces(5) files as stanzas that keep their source bytes,
// so that a file can be edited stanza by stanza and every other byte kept.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::network::ifupdown {

struct Stanza {
  // Trivia: comments and blank lines between stanzas. Unknown: a line that
  // is neither a stanza's head nor an option of one.
  enum class Kind { Trivia, Auto, Allow, Iface, Mapping, Source, SourceDirectory, NoAutoDown, NoScripts, Unknown };
  Kind kind = Kind::Trivia;
  std::string text;  // exact source bytes, line feeds included
  // The interfaces an auto, allow-*, no-auto-down or no-scripts line names;
  // an iface's or mapping's one name; the path or pattern of a source line.
  std::vector<std::string> names;
  std::string allowClass;      // "hotplug" of allow-hotplug
  std::string family, method;  // iface only
  // Option lines of an iface or mapping, continuation lines joined.
  std::vector<std::pair<std::string, std::string>> options;
};

struct File {
  std::vector<Stanza> stanzas;
};

// Never fails: what cannot be read as a stanza is kept as Unknown.
File parse(std::string_view text);
// The file's text again; emit(parse(x)) == x for any x.
std::string emit(const File& file);
// "iface NAME FAMILY METHOD" and one four-space indented line per option.
std::string renderIface(std::string_view name, std::string_view family, std::string_view method,
                        const std::vector<std::pair<std::string, std::string>>& options);

}  // namespace corvane::network::ifupdown
