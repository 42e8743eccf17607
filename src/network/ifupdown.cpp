/*
 * Turns interfaces text into stanzas and back without losing a byte. parse takes logical lines one
 * at a time: a keyword line starts a stanza, other lines join the open iface or mapping, and
 * comments wait until it is known where they belong. Each raw line ends up in exactly one stanza's
 * text, in source order, which is what lets emit rebuild the file by concatenation. The parsed
 * names, family, method and options are for reading only: changing them does not alter what emit
 * writes.
 */
#include "network/ifupdown.hpp"

#include <cstdint>
#include <optional>

namespace corvane::network::ifupdown {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// One logical line: its raw bytes (continuations and line feeds included)
// and its content with continuations joined, as ifupdown reads it.
struct Line {
  std::string raw;
  std::string joined;
};

std::vector<Line> logicalLines(std::string_view text) {
  std::vector<Line> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Line line;
    for (;;) {
      std::size_t end = text.find('\n', pos);
      std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      std::string_view physical = text.substr(pos, stop - pos);
      line.raw += physical;
      pos = stop;
      std::string_view content = physical;
      if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
      if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
      // A backslash on the text's last line has nothing to join, so it stays part of the content
      // and the loop ends.
      if (!content.empty() && content.back() == '\\' && pos < text.size()) {
        content.remove_suffix(1);
        line.joined += content;
        continue;
      }
      line.joined += content;
      break;
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::optional<Stanza::Kind> headKind(std::string_view word) {
  using K = Stanza::Kind;
  if (word == "auto") return K::Auto;
  if (word.starts_with("allow-")) return K::Allow;
  if (word == "iface") return K::Iface;
  if (word == "mapping") return K::Mapping;
  if (word == "source") return K::Source;
  if (word == "source-directory") return K::SourceDirectory;
  if (word == "no-auto-down") return K::NoAutoDown;
  if (word == "no-scripts") return K::NoScripts;
  return std::nullopt;
}

}  // namespace

File parse(std::string_view text) {
  File file;
  std::string pendingTrivia;  // comments or blank lines not yet placed
  constexpr std::size_t kNone = SIZE_MAX;
  // Kept as an index because push_back may move the stanzas and leave a pointer or reference
  // dangling.
  std::size_t open = kNone;  // the iface or mapping that option lines join
  const auto flushTrivia = [&] {
    if (pendingTrivia.empty()) return;
    Stanza trivia;
    trivia.text = std::move(pendingTrivia);
    file.stanzas.push_back(std::move(trivia));
    // A moved-from string has no specified content, so it is cleared before it gathers more lines.
    pendingTrivia.clear();
  };
  for (Line& line : logicalLines(text)) {
    std::string_view content = trim(line.joined);
    if (content.empty() || content.front() == '#') {
      pendingTrivia += line.raw;
      continue;
    }
    // The content is not empty after trimming, so there is at least one word and w.front() exists.
    auto w = words(content);
    auto kind = headKind(w.front());
    if (!kind) {
      if (open != kNone) {
        // A comment between two options stays inside the stanza.
        Stanza& s = file.stanzas[open];
        s.text += pendingTrivia;
        pendingTrivia.clear();
        s.text += line.raw;
        std::string_view rest = trim(content.substr(w.front().size()));
        // Only the first word is split off, and spacing inside the value stays. Repeated keys,
        // such as several "up" lines, remain separate entries in source order.
        s.options.emplace_back(w.front(), std::string(rest));
        continue;
      }
      // With no iface or mapping open, the line has no owner. The comments before it are placed
      // first, or emit would change their order.
      flushTrivia();
      Stanza unknown;
      unknown.kind = Stanza::Kind::Unknown;
      unknown.text = std::move(line.raw);
      file.stanzas.push_back(std::move(unknown));
      continue;
    }
    flushTrivia();
    Stanza s;
    s.kind = *kind;
    s.text = std::move(line.raw);
    if (*kind == Stanza::Kind::Allow) s.allowClass = w.front().substr(6);
    if (*kind == Stanza::Kind::Source || *kind == Stanza::Kind::SourceDirectory) {
      // The rest of the line is one path or pattern even if it holds spaces. Without an argument,
      // names holds one empty string.
      s.names.emplace_back(trim(content.substr(w.front().size())));
    } else {
      s.names.assign(w.begin() + 1, w.end());
    }
    if (*kind == Stanza::Kind::Iface) {
      // "iface eth0 inet static" gives the name eth0, family inet and method static. Both are
      // copied before names is cut to one; later words survive only in text. A short line leaves
      // the missing fields empty.
      if (s.names.size() >= 2) s.family = s.names[1];
      if (s.names.size() >= 3) s.method = s.names[2];
      if (s.names.size() > 1) s.names.resize(1);
    }
    if (*kind == Stanza::Kind::Mapping && s.names.size() > 1) s.names.resize(1);
    file.stanzas.push_back(std::move(s));
    // Any keyword line ends the open stanza, so an option line after "auto" or "source" becomes
    // Unknown instead of joining an earlier iface.
    open = kNone;
    if (*kind == Stanza::Kind::Iface || *kind == Stanza::Kind::Mapping) open = file.stanzas.size() - 1;
  }
  flushTrivia();
  return file;
}

std::string emit(const File& file) {
  std::string out;
  for (const auto& s : file.stanzas) out += s.text;
  return out;
}

std::string renderIface(std::string_view name, std::string_view family, std::string_view method,
                        const std::vector<std::pair<std::string, std::string>>& options) {
  std::string out = "iface ";
  out.append(name).append(" ").append(family).append(" ").append(method).append("\n");
  for (const auto& [key, value] : options) {
    out.append("    ").append(key);
    if (!value.empty()) out.append(" ").append(value);
    out += '\n';
  }
  return out;
}

}  // namespace corvane::network::ifupdown
