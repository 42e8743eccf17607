#include "network/metadata.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"

namespace corvane::network {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8SequenceAt(std::string_view s, std::size_t i, unsigned* codePoint) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  unsigned cp;
  unsigned min;
  if (b0 < 0x80) {
    *codePoint = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return len;
}

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// A JSON string as the file has always carried it: standard escapes, the
// HTML-sensitive "<", ">" and "&" and the two line separators as \u escapes,
// each byte of invalid UTF-8 as U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const bool plain = b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
    if (plain) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s, run, i - run);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendEscape(out, b); break;
      }
      run = ++i;
      continue;
    }
    unsigned cp = 0;
    std::size_t len = utf8SequenceAt(s, i, &cp);
    if (len != 0 && cp != 0x2028 && cp != 0x2029) {
      i += len;
      continue;
    }
    out.append(s, run, i - run);
    appendEscape(out, len != 0 ? cp : 0xFFFDu);
    i += len != 0 ? len : 1;
    run = i;
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

// The parser refuses invalid UTF-8 outright; the file's readers have always
// taken such bytes inside strings as U+FFFD, so mend them before parsing.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned cp = 0;
    std::size_t len = utf8SequenceAt(s, i, &cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

using Json = nlohmann::ordered_json;

// One entry: string members fill their field; any other kind leaves it empty.
InterfaceMetadata entryFrom(const Json& value) {
  InterfaceMetadata md;
  if (!value.is_object()) return md;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) continue;
    if (equalFoldASCII(key, "role")) {
      md.Role = member.get<std::string>();
    } else if (equalFoldASCII(key, "description")) {
      md.Description = member.get<std::string>();
    }
  }
  return md;
}

}  // namespace

std::string serializeMetadata(const MetadataStore& store) {
  std::string out = "{\n  \"interfaces\": ";
  if (store.Interfaces.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [name, md] : store.Interfaces) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      appendString(out, name);
      out += ": {\n      \"role\": ";
      appendString(out, md.Role);
      out += ",\n      \"description\": ";
      appendString(out, md.Description);
      out += "\n    }";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

MetadataStore parseMetadata(std::string_view text) {
  MetadataStore store;
  Json doc = Json::parse(replaceInvalidUTF8(text), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return store;
  // Members are visited in document order, so a later "interfaces" (in any
  // letter case) adds to or, when null, clears what an earlier one gave.
  for (const auto& [key, value] : doc.items()) {
    if (!equalFoldASCII(key, "interfaces")) continue;
    if (value.is_null()) {
      store.Interfaces.clear();
    } else if (value.is_object()) {
      for (const auto& [name, entry] : value.items()) store.Interfaces[name] = entryFrom(entry);
    }
  }
  return store;
}

MetadataManager::MetadataManager(std::string_view customPath)
    : filePath_(customPath.empty() ? std::string(defaultMetadataPath) : std::string(customPath)) {
  load();
}

void MetadataManager::load() {
  std::unique_lock lock(mu_);
  auto text = readFile(filePath_);
  if (!text) return;  // no file yet, or unreadable: start empty
  store_ = parseMetadata(*text);
}

Result<void> MetadataManager::save() {
  if (std::string dir = directoryOf(filePath_); !dir.empty()) {
    if (auto r = makeDirectories(dir); !r) return r;
  }
  return writeFileAtomic(filePath_, serializeMetadata(store_));
}

InterfaceMetadata MetadataManager::Get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = store_.Interfaces.find(std::string(name));
  if (it == store_.Interfaces.end()) return {};
  return it->second;
}

Result<void> MetadataManager::Set(std::string_view name, std::string_view role, std::string_view description) {
  std::unique_lock lock(mu_);
  store_.Interfaces[std::string(name)] = InterfaceMetadata{std::string(role), std::string(description)};
  // The change stays in memory even when the file cannot be written; the
  // next successful save carries it.
  return save();
}

Result<void> MetadataManager::Delete(std::string_view name) {
  std::unique_lock lock(mu_);
  store_.Interfaces.erase(std::string(name));
  return save();
}

}  // namespace corvane::network
