#pragma once
// The one JSON writer: compact text with our output rules (records in the
// order their encoder writes them, map keys in byte order, HTML-safe
// strings, Go's shortest float form, null for absent lists). API answers,
// saved files and snapshots all go through it; a record type gets its JSON
// form by an encodeJSON(json::Encoder&, const T&) next to the type, found by
// argument-dependent lookup.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::json {

// A member of a body built from a map (error, success and config bodies).
using Value = std::variant<bool, std::int64_t, std::string, std::nullptr_t>;
// std::less<std::string> compares as unsigned bytes: keys come out in byte order.
using Object = std::map<std::string, Value, std::less<>>;

// Appends s as a quoted JSON string: backslash escapes, "<" ">" "&" as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, each byte of invalid UTF-8
// as \ufffd.
void appendString(std::string& out, std::string_view s);

class Encoder;

template <class T>
concept Encodable = requires(Encoder& e, const T& v) {
  encodeJSON(e, v);
};

// Appends JSON text; an encoding failure (a non-finite float) clears ok.
// Compact, or with indent spaces per level, one member or element per line
// and a space after each colon, as Go's MarshalIndent lays out files.
class Encoder {
 public:
  explicit Encoder(std::string& out, int indent = 0) : out_(out), indent_(indent) {}
  bool ok() const { return ok_; }

  void write(bool v) { out_ += v ? "true" : "false"; }
  void write(std::nullptr_t) { out_ += "null"; }
  void write(std::int64_t v);
  void write(std::uint64_t v);
  void write(int v) { write(static_cast<std::int64_t>(v)); }
  void write(double v);
  void write(std::string_view v) { appendString(out_, v); }
  void write(const std::string& v) { write(std::string_view(v)); }
  void write(const char* v) { write(std::string_view(v)); }
  void write(const Value& v);
  void write(const Object& v);
  // Any map from text: members in the map's order, byte order for std::less.
  template <class T, class Less>
  void write(const std::map<std::string, T, Less>& map) {
    open();
    for (const auto& [k, v] : map) field(k, v);
    close();
  }

  template <Encodable T>
  void write(const T& v) {
    encodeJSON(*this, v);
  }
  template <class T>
  void write(const std::vector<T>& list) {
    writeEach(list, [](Encoder& e, const T& v) { e.write(v); });
  }
  // A list whose elements each writes, for an answer's own view of records.
  template <class Range, class Each>
  void writeEach(const Range& items, Each each) {
    out_ += '[';
    ++depth_;
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      newline();
      each(*this, item);
    }
    --depth_;
    if (!first) newline();
    out_ += ']';
  }
  template <class T>
  void write(const std::optional<T>& v) {
    if (v) {
      write(*v);
    } else {
      out_ += "null";
    }
  }

  // A record, member by member: open, then field (or key and a value) for
  // each member, then close. Records nest.
  void open() {
    out_ += '{';
    fresh_ = true;
    ++depth_;
  }
  void key(std::string_view k);
  template <class T>
  Encoder& field(std::string_view k, const T& value) {
    key(k);
    write(value);
    return *this;
  }
  // A member whose value is JSON text already.
  Encoder& rawField(std::string_view k, std::string_view json) {
    key(k);
    out_ += json;
    return *this;
  }
  void close() {
    --depth_;
    if (!fresh_) newline();  // an empty record stays {}
    out_ += '}';
    fresh_ = false;
  }

 private:
  void newline() {
    if (indent_ == 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_ * indent_), ' ');
  }

  std::string& out_;
  int indent_ = 0;
  int depth_ = 0;
  bool ok_ = true;
  bool fresh_ = false;  // inside a record with no member yet
};

// The JSON text of a value, indented as Encoder says; empty when it cannot
// be encoded.
template <class T>
std::string encode(const T& value, int indent = 0) {
  std::string out;
  Encoder enc(out, indent);
  enc.write(value);
  if (!enc.ok()) return {};
  return out;
}

// A record written member by member in the order given: for texts put
// together from parts, some of which are JSON text already.
class Members {
 public:
  Members() : enc_(out_) { enc_.open(); }
  // The encoder writes into out_: a copy would write into the original.
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;
  template <class T>
  Members& add(std::string_view key, const T& value) {
    enc_.field(key, value);
    return *this;
  }
  // json is JSON text already.
  Members& raw(std::string_view key, std::string_view json) {
    enc_.rawField(key, json);
    return *this;
  }
  // The record's text; "{}" when no member was added.
  std::string done() {
    enc_.close();
    return std::move(out_);
  }

 private:
  std::string out_;
  Encoder enc_;
};

}  // namespace corvane::json
