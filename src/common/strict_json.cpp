/*
 * Parses a JSON text and lets a caller's function read it through Value and Object, which carry a
 * node, its path and a pointer to one shared Failure. A failing reader stores its message there,
 * and the later readers see it and return empty values. decode owns both the parsed document and
 * the Failure, refuses bad syntax and duplicate keys before any reading starts, and turns a
 * recorded failure into its result. Object also notes which keys were asked for, so finish has to
 * come after the last of them.
 */
#include "common/strict_json.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace corvane::strict {
namespace {

using json = nlohmann::json;

std::string_view kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    // 5 is "an integer" but 5.0 is "a number", so integer() refuses 5.0 even though its value is
    // whole.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    default: return "a value";
  }
}

void record(Failure* f, const std::string& path, std::string_view reason) {
  // The first failure wins; later ones are often mere results of it.
  if (f->error) return;
  std::string text = path;
  if (!text.empty()) text += ": ";
  text += reason;
  f->error = Error{std::move(text), 0};
}

}  // namespace

bool Value::isNull() const { return node_ && node_->is_null(); }

void Value::fail(std::string_view reason) const { record(failure_, path_, reason); }

// The gate in front of every typed reader. A missing node or an earlier failure gives false
// without a new message, so callers may touch node_ only after it returns true.
bool Value::expect(bool isKind, std::string_view kind) const {
  if (!node_ || !ok()) return false;
  if (isKind) return true;
  std::string reason = "expected ";
  reason += kind;
  reason += ", got ";
  reason += kindOf(*node_);
  fail(reason);
  return false;
}

std::string Value::string() const {
  if (!expect(node_ && node_->is_string(), "a string")) return {};
  return node_->get_ref<const std::string&>();
}

bool Value::boolean() const {
  if (!expect(node_ && node_->is_boolean(), "a boolean")) return false;
  return node_->get<bool>();
}

std::int64_t Value::integer(std::int64_t min, std::int64_t max) const {
  if (!expect(node_ && (node_->is_number_integer()), "an integer")) return 0;
  bool inRange;
  std::int64_t v = 0;
  // nlohmann stores a literal without a minus sign as unsigned. Comparing it with max before the
  // cast keeps a huge value from wrapping: with a max of 65535, 18446744073709551615 is refused
  // instead of becoming -1.
  if (node_->is_number_unsigned()) {
    const auto u = node_->get<std::uint64_t>();
    inRange = u <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(u) >= min;
    if (inRange) v = static_cast<std::int64_t>(u);
  } else {
    v = node_->get<std::int64_t>();
    inRange = v >= min && v <= max;
  }
  if (!inRange) {
    fail("must be between " + std::to_string(min) + " and " + std::to_string(max));
    return 0;
  }
  return v;
}

// The elements point into the parsed document rather than copying it, and each gets its index in
// its path, such as "port_forwards[2]".
std::vector<Value> Value::array() const {
  std::vector<Value> out;
  if (!expect(node_ && node_->is_array(), "an array")) return out;
  out.reserve(node_->size());
  for (std::size_t i = 0; i < node_->size(); ++i)
    out.emplace_back(&(*node_)[i], path_ + "[" + std::to_string(i) + "]", failure_);
  return out;
}

Object Value::object() const {
  // An Object without a node still answers every call: required gives an empty Value, optional
  // gives nothing and finish does nothing.
  if (!expect(node_ && node_->is_object(), "an object")) return Object(nullptr, path_, failure_);
  return Object(node_, path_, failure_);
}

std::optional<std::size_t> Value::oneOf(std::span<const std::string_view> choices) const {
  const std::string text = string();
  // Without this check, the empty text of a failed read could match an empty choice and return an
  // index.
  if (!node_ || !ok()) return std::nullopt;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == text) return i;
  std::string reason = "must be one of ";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i) reason += ", ";
    reason += choices[i];
  }
  fail(reason);
  return std::nullopt;
}

std::string Value::text() const {
  if (!node_ || !ok()) return {};
  return node_->dump();
}

std::string Object::memberPath(std::string_view key) const {
  std::string p = path_;
  if (!p.empty()) p += '.';
  p += key;
  return p;
}

Value Object::required(std::string_view key) {
  // The key is noted before the lookup, so that finish knows it as a member the reader
  // understands.
  read_.emplace_back(key);
  if (!node_ || failure_->error) return Value(nullptr, memberPath(key), failure_);
  auto it = node_->find(key);
  if (it == node_->end()) {
    record(failure_, memberPath(key), "required member is missing");
    return Value(nullptr, memberPath(key), failure_);
  }
  return Value(&*it, memberPath(key), failure_);
}

std::optional<Value> Object::optional(std::string_view key) {
  read_.emplace_back(key);
  if (!node_ || failure_->error) return std::nullopt;
  auto it = node_->find(key);
  if (it == node_->end()) return std::nullopt;
  return Value(&*it, memberPath(key), failure_);
}

std::vector<std::pair<std::string, Value>> Object::members() {
  // The caller takes every key here, so none can be unknown and finish has nothing left to check.
  all_ = true;
  std::vector<std::pair<std::string, Value>> out;
  if (!node_ || failure_->error) return out;
  // nlohmann keeps object members sorted by key; the document order only
  // matters for which failure comes first, and key order is as stable.
  for (auto it = node_->begin(); it != node_->end(); ++it)
    out.emplace_back(it.key(), Value(&it.value(), memberPath(it.key()), failure_));
  return out;
}

void Object::finish() {
  if (!node_ || failure_->error || all_) return;
  for (auto it = node_->begin(); it != node_->end(); ++it) {
    if (std::find(read_.begin(), read_.end(), it.key()) == read_.end()) {
      record(failure_, memberPath(it.key()), "unknown member");
      return;
    }
  }
}

// The Values handed to read point at the local doc and failure, so neither they nor anything
// derived from them may be kept after read returns.
Result<void> decode(std::string_view text, const std::function<void(Value)>& read) {
  // nlohmann keeps the last of duplicate keys silently; a configuration
  // with two values for one member is ambiguous, so it is refused, named by
  // its path as the readers name members ("zones.WAN.services[1].port").
  struct Container {
    bool array = false;
    std::string path;
    std::set<std::string> keys;  // objects: the keys seen
    std::string key;             // objects: the member being read
    std::size_t next = 0;        // arrays: the index of the next element
  };
  std::vector<Container> stack;
  std::optional<std::string> duplicate;
  const auto memberPath = [](const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
  };
  // The path of the value that starts now, as an element or member of the
  // innermost open container.
  const auto startValue = [&]() -> std::string {
    if (stack.empty()) return {};
    Container& c = stack.back();
    // The index is used and then advanced, so the second container in "services" gets
    // "services[1]".
    if (c.array) return c.path + "[" + std::to_string(c.next++) + "]";
    return memberPath(c.path, c.key);
  };
  // Follows the parser with a stack of open containers, each with its own set of keys, so equal
  // names in different objects do not clash. Only the first duplicate is kept for the message.
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        std::string path = startValue();
        stack.push_back({event == json::parse_event_t::array_start, std::move(path), {}, {}, 0});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case json::parse_event_t::key:
        if (!stack.empty()) {
          Container& c = stack.back();
          c.key = parsed.get<std::string>();
          if (!c.keys.insert(c.key).second && !duplicate) duplicate = memberPath(c.path, c.key);
        }
        break;
      case json::parse_event_t::value:
        // A scalar element never passes through startValue, so it is counted here; otherwise in
        // [1, {}] the object would be named [0].
        if (!stack.empty() && stack.back().array) ++stack.back().next;
        break;
    }
    // Returning true keeps every value; false would make nlohmann drop it from the document.
    return true;
  };
  const json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("invalid JSON");
  if (duplicate) return fail(*duplicate + ": duplicate member");
  Failure failure;
  read(Value(&doc, "", &failure));
  if (failure.error) return std::unexpected(*failure.error);
  return {};
}

}  // namespace corvane::strict
