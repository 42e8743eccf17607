#include "api/lenient_json.hpp"

#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"

namespace corvane::api {
namespace {

using json = nlohmann::json;

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Case-insensitive key match with Go's simple folding: ASCII letters, and the
// two non-ASCII runes that fold onto them (U+017F long s, U+212A Kelvin sign).
bool foldEqual(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size()) {
    if (j >= name.size()) return false;
    const utf8::Rune r = utf8::decode(key, i);
    char32_t c = r.valid ? r.value : utf8::kReplacement;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == 0x017F) c = 's';
    if (c == 0x212A) c = 'k';
    char32_t n = static_cast<unsigned char>(name[j]);
    if (n >= 'A' && n <= 'Z') n += 'a' - 'A';
    if (c != n) return false;
    i += r.size;
    ++j;
  }
  return j == name.size();
}

const Field* matchKey(std::span<const Field> fields, std::string_view key) {
  for (const Field& f : fields)
    if (f.key == key) return &f;
  for (const Field& f : fields)
    if (foldEqual(key, f.key)) return &f;
  return nullptr;
}

// Fills fields from SAX events of the first JSON value; returning false stops
// the parser.
class FieldSax {
 public:
  explicit FieldSax(std::span<const Field> fields) : fields_(fields) {}

  bool topNull() const { return topNull_; }

  bool null() {
    if (depth_ == 0) {
      topNull_ = true;
      return true;
    }
    pending_ = nullptr;  // null leaves the member as it is
    return true;
  }
  bool boolean(bool v) {
    return scalar([&](const Field& f) {
      auto* p = std::get_if<bool*>(&f.target);
      if (!p) return false;
      **p = v;
      return true;
    });
  }
  bool number_integer(json::number_integer_t v) { return integer(v); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return scalar([](const Field&) { return false; });
    return integer(static_cast<std::int64_t>(v));
  }
  // A fraction, an exponent or a whole number beyond 64 bits: never an integer.
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar([](const Field&) { return false; });
  }
  bool string(json::string_t& v) {
    return scalar([&](const Field& f) {
      auto* p = std::get_if<std::string*>(&f.target);
      if (!p) return false;
      **p = std::move(v);
      return true;
    });
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // the value must be an object
    return open();
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) pending_ = matchKey(fields_, k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <class Assign>
  bool scalar(Assign assign) {
    if (depth_ == 0) return false;  // a top-level text, number or boolean
    if (depth_ > 1 || !pending_) return true;
    const Field* f = pending_;
    pending_ = nullptr;
    return assign(*f);
  }
  bool integer(std::int64_t v) {
    return scalar([&](const Field& f) {
      auto* p = std::get_if<std::int64_t*>(&f.target);
      if (!p) return false;
      **p = v;
      return true;
    });
  }
  bool open() {
    // An object or array where a member's text, number or boolean belongs.
    if (depth_ == 1 && pending_) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    pending_ = nullptr;
    return true;
  }

  std::span<const Field> fields_;
  int depth_ = 0;
  const Field* pending_ = nullptr;  // member named by the last top-level key
  bool topNull_ = false;
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<unsigned> hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (!isHex(s[k])) return std::nullopt;
    const char c = s[k];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// Brings the body to what the parser accepts where Go's decoder is lenient:
// each invalid UTF-8 byte (utf8::mendInvalid) and each unpaired surrogate
// escape reads as U+FFFD. Returns nullopt when the body needs no change.
std::optional<std::string> mend(std::string_view body) {
  std::optional<std::string> bytesMended = utf8::mendInvalid(body);
  const std::string_view s = bytesMended ? std::string_view(*bytesMended) : body;
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == 'u') {
      if (auto code = hex4(s, i + 2); code && *code >= 0xD800 && *code <= 0xDFFF) {
        bool paired = false;
        if (*code < 0xDC00 && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
          auto low = hex4(s, i + 8);
          paired = low && *low >= 0xDC00 && *low <= 0xDFFF;
        }
        if (paired) {
          i += 12;
        } else {
          if (!out) out.emplace().reserve(s.size() + 16);
          out->append(s, copied, i - copied);
          out->append("\\ufffd");
          i += 6;
          copied = i;
        }
        continue;
      }
    }
    i += 2;
  }
  if (!out) return bytesMended;
  out->append(s, copied, std::string_view::npos);
  return out;
}

}  // namespace

bool decodeFields(std::string_view body, std::span<const Field> fields) {
  // The parser skips a byte-order mark; Go's decoder refuses it.
  if (body.starts_with("\xEF\xBB\xBF")) return false;
  std::optional<std::string> mended = mend(body);
  const std::string_view text = mended ? std::string_view(*mended) : body;

  FieldSax sax(fields);
  // strict=false: stop after the first value and ignore what follows it.
  if (!json::sax_parse(text.data(), text.data() + text.size(), &sax, nlohmann::json::input_format_t::json,
                       /*strict=*/false))
    return false;
  if (sax.topNull()) {
    // A literal only ends at white space or the end: "nullx" is malformed.
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    i += 4;
    if (i < text.size() && !isSpace(text[i])) return false;
  }
  return true;
}

bool decodeBody(std::string_view body, StateRequest& req) {
  const std::array<Field, 1> fields{{{"state", &req.State}}};
  return decodeFields(body, fields);
}

bool decodeBody(std::string_view body, MTURequest& req) {
  const std::array<Field, 1> fields{{{"mtu", &req.MTU}}};
  return decodeFields(body, fields);
}

bool decodeBody(std::string_view body, MetadataRequest& req) {
  const std::array<Field, 2> fields{{{"role", &req.Role}, {"description", &req.Description}}};
  return decodeFields(body, fields);
}

bool decodeBody(std::string_view body, network::AddIPRequest& req) {
  const std::array<Field, 1> fields{{{"ip", &req.IP}}};
  return decodeFields(body, fields);
}

bool decodeBody(std::string_view body, network::CreateVLANRequest& req) {
  const std::array<Field, 8> fields{{
      {"parent_name", &req.ParentName},
      {"vlan_id", &req.VlanID},
      {"name", &req.Name},
      {"ip_address", &req.IPAddress},
      {"mtu", &req.MTU},
      {"role", &req.Role},
      {"description", &req.Description},
      {"auto_up", &req.AutoUp},
  }};
  return decodeFields(body, fields);
}

}  // namespace corvane::api
