#include "network/ifupdown.hpp"

#include <cstddef>

namespace corvane::network::ifupdown {
namespace {

using Kind = Stanza::Kind;

// isspace() in the C locale, which ifupdown splits and trims with.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The source split into physical lines, each with its line feed.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  std::string_view peek() const {
    std::size_t nl = text_.find('\n', pos_);
    return text_.substr(pos_, nl == std::string_view::npos ? std::string_view::npos : nl - pos_ + 1);
  }
  void skip(std::size_t n) { pos_ += n; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view withoutLineFeed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// One line as ifupdown reads it: its source bytes, and its text with
// continuations joined.
struct Logical {
  std::string source;
  std::string joined;
  bool trivia = false;  // blank or a comment
};

Logical readLogical(Lines& lines) {
  Logical l;
  std::string_view first = lines.peek();
  lines.skip(first.size());
  l.source = first;
  std::string_view content = trim(first);
  if (content.empty() || content.front() == '#') {
    l.trivia = true;
    return l;
  }
  std::string_view body = withoutLineFeed(first);
  // Only a backslash that is the last byte before the line feed continues
  // the line; the last line of a file has none to continue into.
  while (!body.empty() && body.back() == '\\') {
    l.joined.append(body.substr(0, body.size() - 1));
    if (lines.done()) {
      body = {};
      break;
    }
    std::string_view next = lines.peek();
    lines.skip(next.size());
    l.source += next;
    body = withoutLineFeed(next);
  }
  l.joined.append(body);
  return l;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether a first word starts a stanza; options are every other word.
bool stanzaWord(std::string_view w) {
  return w == "iface" || w == "mapping" || w == "auto" || (startsWith(w, "allow-") && w.size() > 6) ||
         w == "rename" || w == "source" || startsWith(w, "source-dir") || w == "no-auto-down" ||
         w == "no-scripts";
}

// iface NAME FAMILY METHOD [inherits TEMPLATE], or iface NAME inherits
// TEMPLATE; ifupdown warns of and ignores words beyond these.
void readIface(Stanza& s, const std::vector<std::string>& w) {
  s.kind = Kind::Unknown;
  if (w.size() < 2) return;
  s.names = {w[1]};
  std::size_t i = 2;
  if (i < w.size() && w[i] != "inherits") {
    if (i + 1 >= w.size()) return;
    s.family = w[i];
    s.method = w[i + 1];
    i += 2;
  }
  if (i < w.size() && w[i] == "inherits") {
    if (i + 1 >= w.size()) return;
    s.inherits = w[i + 1];
  } else if (s.family.empty()) {
    return;
  }
  s.kind = Kind::Iface;
}

// Fills a stanza from its first line's words; opens a block for iface and
// mapping (and for an iface line ifupdown refuses, whose options are its own).
bool readHead(Stanza& s, const std::vector<std::string>& w) {
  const std::string& first = w.front();
  std::vector<std::string> rest(w.begin() + 1, w.end());
  if (first == "iface") {
    readIface(s, w);
    return true;
  }
  if (first == "mapping") {
    s.kind = rest.empty() ? Kind::Unknown : Kind::Mapping;
    s.names = std::move(rest);
    return true;
  }
  if (first == "auto") {
    s.kind = Kind::Auto;
  } else if (startsWith(first, "allow-")) {
    s.kind = Kind::Allow;
    s.allowClass = first.substr(6);
  } else if (first == "rename") {
    s.kind = Kind::Rename;
  } else if (first == "source") {
    s.kind = Kind::Source;
  } else if (startsWith(first, "source-dir")) {
    s.kind = Kind::SourceDirectory;
  } else if (first == "no-auto-down") {
    s.kind = Kind::NoAutoDown;
  } else {
    s.kind = Kind::NoScripts;
  }
  s.names = std::move(rest);
  return false;
}

std::pair<std::string, std::string> readOption(std::string_view joined) {
  std::string_view line = trim(joined);
  std::size_t end = 0;
  while (end < line.size() && !blank(line[end])) ++end;
  return {std::string(line.substr(0, end)), std::string(trim(line.substr(end)))};
}

}  // namespace

File parse(std::string_view text) {
  File file;
  Lines lines(text);
  // The stanza whose block is open (iface or mapping), and the blank lines
  // and comments read since its last line: they join it only if another
  // option follows.
  std::ptrdiff_t block = -1;
  std::string pendingTrivia;

  auto flushTrivia = [&] {
    if (pendingTrivia.empty()) return;
    Stanza t;
    t.text = std::move(pendingTrivia);
    file.stanzas.push_back(std::move(t));
    pendingTrivia.clear();
  };

  while (!lines.done()) {
    Logical l = readLogical(lines);
    if (l.trivia) {
      pendingTrivia += l.source;
      continue;
    }
    const std::vector<std::string> w = words(l.joined);
    if (w.empty()) {
      // A continued line that joins into nothing but blanks: ifupdown skips it.
      pendingTrivia += l.source;
      continue;
    }
    if (!stanzaWord(w.front()) && block >= 0) {
      Stanza& owner = file.stanzas[static_cast<std::size_t>(block)];
      owner.text += pendingTrivia;
      pendingTrivia.clear();
      owner.text += l.source;
      owner.options.push_back(readOption(l.joined));
      continue;
    }
    flushTrivia();
    Stanza s;
    s.text = std::move(l.source);
    block = -1;
    if (stanzaWord(w.front())) {
      if (readHead(s, w)) block = static_cast<std::ptrdiff_t>(file.stanzas.size());
    } else {
      s.kind = Kind::Unknown;  // an option outside any block
    }
    file.stanzas.push_back(std::move(s));
  }
  flushTrivia();
  return file;
}

std::string emit(const File& file) {
  std::size_t size = 0;
  for (const auto& s : file.stanzas) size += s.text.size();
  std::string out;
  out.reserve(size);
  for (const auto& s : file.stanzas) out += s.text;
  return out;
}

std::string renderIface(std::string_view name, std::string_view family, std::string_view method,
                        const std::vector<std::pair<std::string, std::string>>& options) {
  // A backslash that ends a line would join the next one to it; a blank
  // after it stops that and is trimmed away when read.
  auto endLine = [](std::string& out) {
    if (out.back() == '\\') out += ' ';
    out += '\n';
  };
  std::string out = "iface ";
  out.append(name).append(" ").append(family).append(" ").append(method);
  endLine(out);
  for (const auto& [key, value] : options) {
    out.append("    ").append(key).append(" ");
    std::size_t start = out.size();
    out.append(value);
    for (std::size_t i = start; i < out.size(); ++i)
      if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    endLine(out);
  }
  return out;
}

}  // namespace corvane::network::ifupdown
