#include "common/flags.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace corvane::flags {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Code points Go's strconv.IsPrint rejects beyond the ASCII controls: other
// spaces, format characters (Cf), separators and private use. Unassigned
// code points are not tracked; they are rare in flag defaults.
constexpr std::array<std::pair<char32_t, char32_t>, 20> kNotPrintable{{
    {0x80, 0xa0},       {0xad, 0xad},       {0x61c, 0x61c},     {0x6dd, 0x6dd},
    {0x70f, 0x70f},     {0x180e, 0x180e},   {0x1680, 0x1680},   {0x2000, 0x200f},
    {0x2028, 0x202f},   {0x205f, 0x206f},   {0x3000, 0x3000},   {0xe000, 0xf8ff},
    {0xfeff, 0xfeff},   {0xfff0, 0xfffb},   {0xfffe, 0xffff},   {0x110bd, 0x110bd},
    {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe00ff}, {0xf0000, 0x10ffff},
}};

bool printable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7f;
  for (auto [lo, hi] : kNotPrintable)
    if (r >= lo && r <= hi) return false;
  return true;
}

// One UTF-8 sequence at the front of s: the code point and its length, or
// length 0 when the first byte does not start a valid, shortest encoding.
std::pair<char32_t, std::size_t> decodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t r;
  char32_t min;
  if ((c & 0xe0) == 0xc0) {
    len = 2, r = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, r = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return {0, 0};
    r = (r << 6) | (b(i) & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {0, 0};
  return {r, len};
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

// Go's UnquoteUsage: a name in back quotes in the usage text names the
// value; otherwise a text flag's value is called "string".
std::pair<std::string, std::string> unquoteUsage(const std::string& usage) {
  auto open = usage.find('`');
  if (open != std::string::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, text};
    }
  }
  return {"string", usage};
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto [r, len] = decodeRune(text);
    if (len == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (printable(r)) {
      out.append(text.substr(0, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7f) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string ParseResult::value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string{} : it->second;
}

void FlagSet::String(std::string name, std::string defaultValue, std::string usage) {
  Flag f{name, std::move(defaultValue), std::move(usage)};
  flags_.insert_or_assign(std::move(name), std::move(f));
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    auto [valueName, usage] = unquoteUsage(flag.usage);
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter flag without a value name keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(usage, "\n", "\n    \t");
    if (!flag.defaultValue.empty()) line += " (default " + quote(flag.defaultValue) + ")";
    out += line + "\n";
  }
  return out;
}

ParseResult FlagSet::Parse(std::span<const std::string> args) const {
  ParseResult result;
  for (const auto& [name, flag] : flags_) result.values[name] = flag.defaultValue;

  auto failWith = [&](std::string message) {
    result.outcome = ParseResult::Outcome::error;
    result.error = std::move(message);
    result.output = result.error + "\n" + Usage();
    return result;
  };

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
    ++i;

    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    if (!flags_.contains(name)) {
      if (name == "h" || name == "help") {
        result.outcome = ParseResult::Outcome::help;
        result.output = Usage();
        return result;
      }
      return failWith("flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      if (i == args.size()) return failWith("flag needs an argument: -" + name);
      value = args[i++];
    }
    result.values[name] = std::move(value);
  }
  result.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

}  // namespace corvane::flags
