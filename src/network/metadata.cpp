#include "network/metadata.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/json_escape.hpp"
#include "common/utf8.hpp"

namespace corvane::network {
namespace {

// The parser refuses invalid UTF-8 outright; the file's readers have always
// taken such bytes inside strings as U+FFFD, so mend them before parsing.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Rune r = utf8::decode(s, i);
    if (r.valid) {
      out.append(s, i, r.size);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += r.size;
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
      appendJSONString(out, name);
      out += ": {\n      \"role\": ";
      appendJSONString(out, md.Role);
      out += ",\n      \"description\": ";
      appendJSONString(out, md.Description);
      out += "\n    }";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

MetadataStore parseMetadata(std::string_view text) { return decodeMetadata(text).value_or(MetadataStore{}); }

Result<MetadataStore> decodeMetadata(std::string_view text) {
  MetadataStore store;
  Json doc = Json::parse(replaceInvalidUTF8(text), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("invalid JSON");
  if (!doc.is_object()) return fail("not a JSON object");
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
  (void)removeStaleTemporaries(filePath_);
  load();
}

void MetadataManager::load() {
  std::unique_lock lock(mu_);
  auto text = readFile(filePath_);
  if (!text) {
    if (text.error().code == ENOENT || text.error().code == ENOTDIR) return;  // no file yet
    loadProblem_ = text.error();
    keepPending_ = true;
    return;
  }
  auto store = decodeMetadata(*text);
  if (!store) {
    loadProblem_ = store.error();
    keepPending_ = true;
    corruptText_ = std::move(*text);
    return;
  }
  store_ = std::move(*store);
}

// A copy when the bytes were read, else the file itself moves aside; a
// symlinked file is copied through, since moving would take the link.
Result<void> MetadataManager::keepCorrupt() {
  if (corruptText_) {
    if (auto r = writeFileAtomic(corruptPath(), *corruptText_); !r) return r;
  } else if (::rename(filePath_.c_str(), corruptPath().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error{"rename " + filePath_ + ": " + errnoText(errno), errno});
  }
  keepPending_ = false;
  corruptText_.reset();
  return {};
}

Result<void> MetadataManager::save() {
  if (keepPending_) {
    if (auto r = keepCorrupt(); !r) return r;
  }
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
  ++generation_;
  // The change stays in memory even when the file cannot be written; the
  // next successful save carries it.
  return save();
}

Result<void> MetadataManager::Delete(std::string_view name) {
  std::unique_lock lock(mu_);
  store_.Interfaces.erase(std::string(name));
  ++generation_;
  return save();
}

MetadataStore MetadataManager::All() const {
  std::shared_lock lock(mu_);
  return store_;
}

Result<void> MetadataManager::Replace(MetadataStore store) {
  std::unique_lock lock(mu_);
  store_ = std::move(store);
  ++generation_;
  return save();
}

}  // namespace corvane::network
