#include "network/metadata.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/ascii.hpp"
#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace corvane::network {
namespace {

using Json = nlohmann::ordered_json;

// The file's text, refusing what is not a regular file (a directory, a
// device, a pipe that would block) with the system's error where it has one.
Result<std::string> readRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(pathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error{"open " + path + ": not a regular file", EINVAL});
  return readFile(path);
}

// One entry: string members fill their field; any other kind leaves it empty.
InterfaceMetadata entryFrom(const Json& value) {
  InterfaceMetadata md;
  if (!value.is_object()) return md;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) continue;
    if (equalsIgnoreCase(key, "role")) {
      md.Role = member.get<std::string>();
    } else if (equalsIgnoreCase(key, "description")) {
      md.Description = member.get<std::string>();
    }
  }
  for (const auto& [key, member] : value.items())
    if (member.is_boolean() && equalsIgnoreCase(key, "managed")) md.Managed = member.get<bool>();
  return md;
}

}  // namespace

// Outside the unnamed namespace, where the writer finds them by the
// records' namespace.
static void encodeJSON(json::Encoder& e, const InterfaceMetadata& md) {
  e.open();
  e.field("role", md.Role).field("description", md.Description);
  // Only when set, so that files without managed links read as before.
  if (md.Managed) e.field("managed", true);
  e.close();
}

static void encodeJSON(json::Encoder& e, const MetadataStore& store) {
  e.open();
  e.field("interfaces", store.Interfaces);
  e.close();
}

std::string serializeMetadata(const MetadataStore& store) { return json::encode(store, 2); }

MetadataStore parseMetadata(std::string_view text) { return decodeMetadata(text).value_or(MetadataStore{}); }

Result<MetadataStore> decodeMetadata(std::string_view text) {
  MetadataStore store;
  Json doc =
      Json::parse(utf8::mendInvalid(text).value_or(std::string(text)), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("invalid JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  // Members are visited in document order, so a later "interfaces" (in any
  // letter case) adds to or, when null, clears what an earlier one gave.
  for (const auto& [key, value] : doc.items()) {
    if (!equalsIgnoreCase(key, "interfaces")) continue;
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
  auto text = readRegularFile(filePath_);
  if (!text) {
    if (text.error().code == ENOENT || text.error().code == ENOTDIR) return;  // no file yet
    // A directory or a file we may not read is not ours to replace (-meta
    // pointed at /etc/corvane-router by mistake): changes fail until it is
    // mended, and nothing there moves.
    loadProblem_ = text.error();
    unreadable_ = true;
    return;
  }
  auto store = decodeMetadata(*text);
  if (!store) {
    // Only a file whose bytes we hold is kept aside, as a copy: a symlinked
    // file is copied through, so the link stays.
    loadProblem_ = store.error();
    corruptText_ = std::move(*text);
    return;
  }
  store_ = std::move(*store);
}

Result<void> MetadataManager::save() {
  if (unreadable_) {
    // Still unreadable: the system's error, and the path stays as it is.
    // Gone or readable by now: the store replaces it as any file.
    if (auto text = readRegularFile(filePath_); !text && text.error().code != ENOENT)
      return std::unexpected(text.error());
    unreadable_ = false;
  }
  if (corruptText_) {
    if (auto r = writeFileAtomic(corruptPath(), *corruptText_); !r) return r;
    corruptText_.reset();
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
  auto& md = store_.Interfaces[std::string(name)];
  md.Role = std::string(role);
  md.Description = std::string(description);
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

Result<void> MetadataManager::SetManaged(std::string_view name, bool managed) {
  std::unique_lock lock(mu_);
  auto it = store_.Interfaces.find(std::string(name));
  if (it == store_.Interfaces.end() ? !managed : it->second.Managed == managed) return {};
  if (it == store_.Interfaces.end()) it = store_.Interfaces.emplace(std::string(name), InterfaceMetadata{}).first;
  it->second.Managed = managed;
  if (!managed && it->second.Role.empty() && it->second.Description.empty()) store_.Interfaces.erase(it);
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
