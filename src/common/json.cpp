#include "common/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "common/utf8.hpp"

namespace corvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out as they are; everything else needs a look.
constexpr std::array<bool, 256> kSafe = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the clean run not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (kSafe[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s, run, i - run);
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          appendUnicodeEscape(out, b);
          break;
      }
      run = ++i;
      continue;
    }
    const utf8::Rune r = utf8::decode(s, i);
    if (r.valid && r.value != 0x2028 && r.value != 0x2029) {
      i += r.size;
      continue;
    }
    out.append(s, run, i - run);
    // Browsers treat the two separators as line ends inside scripts.
    appendUnicodeEscape(out, r.valid ? static_cast<unsigned>(r.value) : 0xFFFDu);
    i += r.size;
    run = i;
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void Encoder::write(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Encoder::write(std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

// Shortest text that reads back as v: plain notation for zero and for
// 1e-6 <= |v| < 1e21, else exponent notation with the exponent's leading
// zero dropped (1e-7, 1e+21), as Go's encoder writes them.
void Encoder::write(double v) {
  if (!std::isfinite(v)) {
    ok_ = false;
    return;
  }
  char buf[400];  // fixed notation of 1e21 - 1 ulp or 1e-6 fits easily
  const double a = std::fabs(v);
  const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  if (!plain && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out_.append(buf, n);
}

void Encoder::write(const Value& v) {
  std::visit([this](const auto& x) { write(x); }, v);
}

void Encoder::write(const Object& v) {
  open();
  for (const auto& [k, val] : v) field(k, val);
  close();
}

void Encoder::key(std::string_view k) {
  if (!fresh_) out_ += ',';
  fresh_ = false;
  newline();
  appendString(out_, k);
  out_ += indent_ ? ": " : ":";
}

}  // namespace corvane::json
